/*
 * Drives the shell's close and exit guard against a scripted page and records what the guard asks
 * the platform to do. FakeFlushHost stands in for the platform. Each evaluation of the flush
 * script hands the request id to a page script, which answers through the registered flush
 * commands from its own thread. Questions, closes and exits are counted or recorded. The
 * CloseAndExit fixture wires one guard, one command table and a trace sink together. Each test
 * starts a close or exit, joins every thread through finish, then checks the outcome and the trace
 * lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "flush/flush.h"

using namespace orbel::shell;
using namespace std::chrono_literals;

namespace {

// A platform whose page is a script of the test's choosing. The page gets the flush id
// and answers through the shell's commands from its own thread, as the editor does.
class FakeFlushHost : public FlushHost {
 public:
  // Runs inside evaluateInPage; the scripts set by editorAnswers pass their work to later, so
  // their answers arrive from a separate thread.
  std::function<void(std::uint32_t id)> page;  // empty: a hung page
  // When set, every evaluation returns this error before the id is parsed or the page is called.
  std::optional<std::string> evalError;
  std::vector<bool> keepWaitingAnswers;  // consumed in order; then "Quit Without Saving"
  // Atomic because one page script polls it from its own thread while the guard's side increments
  // it.
  std::atomic<int> questions{0};
  std::atomic<int> evaluations{0};
  std::vector<std::string> closed;
  std::vector<int> exits;
  bool mainExists = true;
  std::mutex mutex;

  bool windowExists(const std::string& label) override { return label == "main" && mainExists; }
  std::optional<std::string> evaluateInPage(const std::string&, const std::string& script) override {
    ++evaluations;
    if (evalError) return evalError;
    // The id is read from after the last '('. For flushExpression(7) the remaining text is "7) :
    // null", and stoul stops at the ')' to give 7, which the next check turns back into the full
    // expression.
    const auto open = script.rfind('(');
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(script.substr(open + 1)));
    EXPECT_EQ(script, flushExpression(id));
    if (page) page(id);
    return std::nullopt;
  }
  bool askKeepWaiting(const std::string&) override {
    // Post-increment gives each question its own index, so answers are taken in order. With {true,
    // true}, the third question (n = 2) falls past the end and gets false.
    const int n = questions++;
    return n < static_cast<int>(keepWaitingAnswers.size()) && keepWaitingAnswers[n];
  }
  void closeWindow(const std::string& label) override {
    std::lock_guard lock(mutex);
    closed.push_back(label);
  }
  void exitApp(int code) override {
    std::lock_guard lock(mutex);
    exits.push_back(code);
  }
  // Each task starts its own std::thread at once; nothing joins it until finish.
  void runInBackground(std::function<void()> task) override { tasks.emplace_back(std::move(task)); }
  // Background tasks are joined first, so any page thread started while they ran is already in
  // pageThreads when that vector is walked. A second call, as TearDown makes after a test already
  // called finish, finds both vectors empty.
  void finish() {
    for (auto& t : tasks) t.join();
    tasks.clear();
    for (auto& t : pageThreads) t.join();
    pageThreads.clear();
  }
  // The page's own work, joined at the end of each test.
  void later(std::function<void()> work) { pageThreads.emplace_back(std::move(work)); }

 private:
  std::vector<std::thread> tasks;

 public:
  std::vector<std::thread> pageThreads;
};

class CloseAndExit : public ::testing::Test {
 protected:
  void SetUp() override { registerFlushCommands(table, guard); }
  void TearDown() override { host.finish(); }

  // Also called from page threads; a result that is not Json fails the test with the command's
  // error message.
  void command(const std::string& name, Json args) {
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    auto r = table.dispatch(c);
    ASSERT_TRUE(std::holds_alternative<Json>(r)) << name << ": " << std::get<CommandError>(r).message;
  }
  // The editor's __orbelFlush: clean answers at once; dirty holds, asks, then answers.
  void editorAnswers(bool dirty, std::optional<bool> choice, std::chrono::milliseconds thinking = 0ms) {
    host.page = [=, this](std::uint32_t id) {
      host.later([=, this] {
        if (!dirty) {
          command("flush_complete", {{"id", id}, {"proceed", true}});
          return;
        }
        command("flush_hold", {{"id", id}});
        std::this_thread::sleep_for(thinking);
        Json args{{"id", id}};
        if (choice) args["proceed"] = *choice;
        command("flush_complete", args);
      });
    };
  }
  bool traced(const std::string& line) {
    std::lock_guard lock(traceMutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::mutex traceMutex;
  std::vector<std::string> lines;
  FakeFlushHost host;
  // Declared after host because the guard is built from it. The limits are 40ms and 150ms. Trace
  // lines are appended under traceMutex because flush_hold, arriving on a page thread, is traced
  // too.
  ExitGuard guard{host, FlushTimings{40ms, 150ms}, [this](const std::string& line) {
                    std::lock_guard lock(traceMutex);
                    lines.push_back(line);
                  }};
  CommandTable table;
};

TEST_F(CloseAndExit, ACleanProjectClosesWithoutAQuestion) {
  editorAnswers(false, true);
  // false means the close is held; the window closes later through closeWindow, once the page
  // answers.
  EXPECT_FALSE(guard.onCloseRequested("main"));  // held while the page is asked
  host.finish();
  EXPECT_EQ(host.closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(guard.gate().decided);
  EXPECT_FALSE(guard.gate().flushing);
  EXPECT_TRUE(traced("flush start label=main id=0"));
  EXPECT_TRUE(traced("flush ack label=main id=0 proceed=true"));
  // The close that follows, and the exit after it, pass without another flush.
  EXPECT_TRUE(guard.onCloseRequested("main"));
  EXPECT_TRUE(guard.onExitRequested(0));
  EXPECT_TRUE(traced("ExitRequested after the decision, allow exit"));
  EXPECT_EQ(host.evaluations, 1);
}

TEST_F(CloseAndExit, CancelKeepsTheWindowAndALaterCloseAsksAgain) {
  guard.dirty() = true;
  editorAnswers(true, false);
  EXPECT_FALSE(guard.onCloseRequested("main"));
  host.finish();
  EXPECT_TRUE(host.closed.empty());
  EXPECT_FALSE(guard.gate().decided);
  EXPECT_TRUE(traced("flush_hold id=0"));
  EXPECT_TRUE(traced("CloseRequested cancelled label=main"));

  // Ids count up per flush, so this second attempt is id 1.
  editorAnswers(true, std::nullopt);  // an answer without proceed counts as proceed
  EXPECT_FALSE(guard.onCloseRequested("main"));
  host.finish();
  EXPECT_EQ(host.closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(traced("flush ack label=main id=1 proceed=true"));
  EXPECT_EQ(host.questions, 0);
}

TEST_F(CloseAndExit, APersonTakingTheirTimeIsNeverAskedByTheShell) {
  guard.dirty() = true;
  // Thinking far past both time limits: the hold makes the shell wait without one.
  editorAnswers(true, true, 600ms);
  EXPECT_FALSE(guard.onExitRequested(0));
  host.finish();
  EXPECT_EQ(host.questions, 0);
  EXPECT_EQ(host.exits, std::vector<int>{0});
  EXPECT_TRUE(traced("ExitRequested flush done, calling app.exit(0)"));
}

TEST_F(CloseAndExit, AHungPageWithUnsavedWorkAsksThePerson) {
  guard.dirty() = true;
  host.keepWaitingAnswers = {true, true};  // then "Quit Without Saving"
  EXPECT_FALSE(guard.onCloseRequested("main"));
  host.finish();
  // Two Keep Waiting answers, then the default false, make three questions before the close goes
  // ahead.
  EXPECT_EQ(host.questions, 3);
  EXPECT_EQ(host.closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(traced("flush TIMEOUT label=main id=0 (clean project or quit chosen)"));
  // A late answer finds nothing waiting.
  command("flush_complete", {{"id", 0}, {"proceed", false}});
  EXPECT_TRUE(traced("flush_complete id=0 (no pending entry)"));
}

TEST_F(CloseAndExit, KeepWaitingThenALateAnswerIsTaken) {
  guard.dirty() = true;
  host.keepWaitingAnswers = {true};
  // The page wakes up after the question was answered with Keep Waiting.
  host.page = [this](std::uint32_t id) {
    host.later([this, id] {
      while (host.questions == 0) std::this_thread::sleep_for(5ms);
      command("flush_complete", {{"id", id}, {"proceed", false}});
    });
  };
  EXPECT_FALSE(guard.onExitRequested(0));
  host.finish();
  EXPECT_EQ(host.questions, 1);
  EXPECT_TRUE(host.exits.empty());
  EXPECT_TRUE(traced("ExitRequested cancelled by the person"));
}

TEST_F(CloseAndExit, AHungPageWithACleanProjectClosesAfterTheFirstLimit) {
  EXPECT_FALSE(guard.onCloseRequested("main"));
  host.finish();
  EXPECT_EQ(host.questions, 0);
  EXPECT_EQ(host.closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(traced("flush TIMEOUT label=main id=0 (clean project or quit chosen)"));
}

TEST_F(CloseAndExit, AnUnreachablePageLetsTheCloseGoOnAtOnce) {
  guard.dirty() = true;
  // With evaluation failing, the guard goes on without any page answer or question.
  host.evalError = "the web view is gone";
  EXPECT_FALSE(guard.onCloseRequested("main"));
  host.finish();
  EXPECT_EQ(host.closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(traced("flush eval failed label=main id=0 err=the web view is gone"));
}

TEST_F(CloseAndExit, SecondRequestsWhileFlushingAreIgnored) {
  guard.dirty() = true;
  // The 100ms think keeps the flush open while the next two requests arrive, so only one
  // evaluation happens.
  editorAnswers(true, false, 100ms);
  EXPECT_FALSE(guard.onCloseRequested("main"));
  EXPECT_FALSE(guard.onCloseRequested("main"));
  EXPECT_FALSE(guard.onExitRequested(0));
  host.finish();
  EXPECT_EQ(host.evaluations, 1);
  EXPECT_TRUE(traced("CloseRequested while flushing label=main, ignored"));
  EXPECT_TRUE(traced("ExitRequested while flushing, ignored"));
  EXPECT_FALSE(guard.gate().flushing);
}

TEST_F(CloseAndExit, OtherWindowsAndAMissingMainWindow) {
  // A window other than main closes at once, without a flush.
  EXPECT_TRUE(guard.onCloseRequested("docs"));
  EXPECT_TRUE(traced("WindowEvent::CloseRequested label=docs"));
  host.mainExists = false;
  // With no main window, the exit is still deferred, yet exitApp(0) runs without any page
  // evaluation.
  EXPECT_FALSE(guard.onExitRequested(0));
  host.finish();
  EXPECT_EQ(host.exits, std::vector<int>{0});
  EXPECT_EQ(host.evaluations, 0);
}

TEST_F(CloseAndExit, CommandsDecodeTheirArguments) {
  CommandCall c;
  c.name = "flush_complete";
  // -1 is refused because id decodes as an unsigned 32-bit value.
  c.args = {{"id", -1}};
  EXPECT_EQ(std::get<CommandError>(table.dispatch(c)).message,
            "invalid args `id` for command `flush_complete`: invalid type: number, expected u32");
  c.name = "set_dirty";
  c.args = {{"dirty", "yes"}};
  EXPECT_EQ(std::get<CommandError>(table.dispatch(c)).message,
            "invalid args `dirty` for command `set_dirty`: invalid type: string, expected a boolean");
  command("set_dirty", {{"dirty", true}});
  EXPECT_TRUE(guard.dirty());
  for (const char* name : {"set_dirty", "flush_hold", "flush_complete"}) EXPECT_EQ(table.mode(name), CommandMode::Sync);
}

TEST(FlushExpression, IsTheGuardedCall) {
  EXPECT_EQ(flushExpression(7), "(typeof window.__orbelFlush === 'function') ? window.__orbelFlush(7) : null");
}

}  // namespace
