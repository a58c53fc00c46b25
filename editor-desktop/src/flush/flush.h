#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "commands/command_table.h"

namespace orbel::shell {

// "[lifecycle] " lines on standard error, only when ORBEL_LIFECYCLE_TRACE is set.
using LifecycleTrace = std::function<void(const std::string& line)>;
LifecycleTrace environmentTrace();

// The one answer a flush waits for.
class FlushAnswer {
 public:
  enum class Outcome { Answered, Dropped, TimedOut };
  void send(bool proceed);
  void drop();
  // Waits at most `limit` (for ever without one); proceed is set when answered.
  Outcome wait(std::optional<std::chrono::milliseconds> limit, bool& proceed);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> proceed_;
  bool dropped_ = false;
};

// Flushes that wait for the page, and the ones the page asked to wait for without limit.
// The two sets have their own locks, each held for one insert, removal or lookup.
class FlushRegistry {
 public:
  std::pair<std::uint32_t, std::shared_ptr<FlushAnswer>> begin();
  void hold(std::uint32_t id);
  bool held(std::uint32_t id);
  // Delivers the page's answer; false when no flush waits under this id.
  bool complete(std::uint32_t id, bool proceed);
  void remove(std::uint32_t id);

 private:
  std::atomic<std::uint32_t> next_{0};
  std::mutex pendingMutex_;
  std::map<std::uint32_t, std::shared_ptr<FlushAnswer>> pending_;
  std::mutex holdsMutex_;
  std::set<std::uint32_t> holds_;
};

// Close and exit share one decision: once a flush said proceed, nothing asks again; while
// one runs, further requests are ignored.
struct ExitGate {
  std::atomic<bool> decided{false};
  std::atomic<bool> flushing{false};
};

struct FlushTimings {
  std::chrono::milliseconds first{2000};
  std::chrono::milliseconds again{20000};
};

// The page expression a flush evaluates.
std::string flushExpression(std::uint32_t id);

// What close and exit protection needs from the platform. Calls come from background
// tasks; the platform does window work on its main thread and waits for it.
class FlushHost {
 public:
  virtual ~FlushHost() = default;
  virtual bool windowExists(const std::string& label) = 0;
  // Evaluates a script in the window's page; the error text when it could not.
  virtual std::optional<std::string> evaluateInPage(const std::string& label, const std::string& script) = 0;
  // The not-responding question; true for "Keep Waiting".
  virtual bool askKeepWaiting(const std::string& label) = 0;
  virtual void closeWindow(const std::string& label) = 0;
  virtual void exitApp(int code) = 0;
  // Runs a flush off the event loop.
  virtual void runInBackground(std::function<void()> task) = 0;
};

// Holds close and exit requests until the page has guarded its unsaved work.
class ExitGuard {
 public:
  ExitGuard(FlushHost& host, FlushTimings timings = {}, LifecycleTrace trace = environmentTrace())
      : host_(host), timings_(timings), trace_(std::move(trace)) {}

  // Asks the page of a window and waits by the time rules; true to go ahead.
  bool flush(const std::string& label);
  // The platform's close request for a window: true lets it close now.
  bool onCloseRequested(const std::string& label);
  // The platform's exit request (menu Exit, last window, a termination signal): true
  // lets the process exit now.
  bool onExitRequested(int code);

  FlushRegistry& registry() { return registry_; }
  std::atomic<bool>& dirty() { return dirty_; }
  ExitGate& gate() { return gate_; }
  void trace(const std::string& line) const {
    if (trace_) trace_(line);
  }

 private:
  FlushHost& host_;
  FlushTimings timings_;
  LifecycleTrace trace_;
  FlushRegistry registry_;
  std::atomic<bool> dirty_{false};
  ExitGate gate_;
};

// Registers set_dirty, flush_hold and flush_complete.
void registerFlushCommands(CommandTable& table, ExitGuard& guard);

}  // namespace orbel::shell
