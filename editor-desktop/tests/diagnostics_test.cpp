/*
 * Exercises the shell's diagnostics layer: finding the app data folder, deriving the telemetry and
 * crash-report settings from the environment and a preferences file, the commands registered on a
 * CommandTable, build staleness against a git tree, and the crash reporter. Each test builds a
 * Rig, which supplies a throwaway home folder, an Environment lookup built from a map, and a
 * stream that collects warnings so they can be compared exactly. Rig::start() constructs
 * Diagnostics and calls startUp() before handing it out. Tests that save preferences or reports
 * then look for the files under Rig::folder().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/command_table.h"
#include "diagnostics/diagnostics.h"
#include "lib/shell_log.h"
#include "sidetools/child_process.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace orbel::shell;

namespace {

using test_files::readFile;

// A fixed 40-character hex commit used as the build commit. Tests expect it back in the telemetry
// tags, the build info and the crash reports.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// A private home folder and environment for one test.
struct Rig {
  // The constructor removes and recreates this folder, and the destructor removes it, so each test
  // starts from an empty home.
  fs::path home;
  // Starts with HOME at the rig folder and a short PATH. Tests may edit it before start(), because
  // env() copies the map each time it is called.
  std::map<std::string, std::string> vars;
  // Collects the warning lines Diagnostics prints. Tests compare it to an exact line, or to the
  // empty string on a clean start.
  std::ostringstream err;

  // The folder is named after the test alone, so a death test's child process finds it too.
  explicit Rig(std::map<std::string, std::string> extra = {}) {
    home = fs::temp_directory_path() / (std::string("orbel-diag-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes anything left by an earlier run that ended before the destructor ran.
    fs::remove_all(home);
    fs::create_directories(home);
    vars = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
    // Extra entries are applied after the defaults, so they can also replace HOME or PATH.
    for (auto& [k, v] : extra) vars[k] = v;
  }
  ~Rig() { fs::remove_all(home); }

  Environment env() const {
    // Captures a copy of vars, so an Environment already handed out does not change when the rig
    // is edited later. An unknown name gives nullopt, which is not the same as an empty value:
    // ORBEL_TELEMETRY_OFF set to "" still counts as set.
    return [vars = vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  // The data folder expected when XDG_CONFIG_HOME is unset: HOME/.config/<app id>. This matches
  // the fallback checked in AppDataFolder.
  fs::path folder() const { return home / ".config" / "app.orbel.test"; }
  DiagnosticsSettings settings() const {
    // Tests copy this value and overwrite single fields such as crashReportAddress, sourceDir or
    // buildCommit.
    return {"app.orbel.test", "0.13.0", "0.72.0", kCommit, "", std::nullopt};
  }
  std::unique_ptr<Diagnostics> start() {
    // Tests that need a Diagnostics without startUp() construct one directly, as the
    // BuildStaleness tests do.
    auto d = std::make_unique<Diagnostics>(settings(), env(), err);
    d->startUp();
    return d;
  }
  void writePreferences(const std::string& text) {
    fs::create_directories(folder());
    // Writes the text as given, without checking it, so tests can plant malformed JSON.
    std::ofstream(folder() / "preferences.json") << text;
  }
};

// dispatch validates the args of each command, so tests can pass wrongly typed JSON here to see
// the refusal message.
CommandCall call(std::string name, Json args = Json::object()) {
  CommandCall c;
  c.name = std::move(name);
  c.args = std::move(args);
  return c;
}

std::string errorOf(const CommandResult& r) {
  // Any result that is not a CommandError becomes a marker string. EXPECT_EQ on messages then
  // shows what came back, instead of failing on a bad variant access.
  if (auto* e = std::get_if<CommandError>(&r)) return e->message;
  return "(no error)";
}

TEST(AppDataFolder, FollowsXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;  // empty: refused
  };
  // An absolute XDG_CONFIG_HOME wins and gets the app id appended. A relative or empty value falls
  // back to HOME/.config. With neither variable set, the call throws.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/a"}}, "/cfg/app.orbel.editor"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/a"}}, "/home/a/.config/app.orbel.editor"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/a"}}, "/home/a/.config/app.orbel.editor"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    Environment env = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.vars.find(n);
      return it == c.vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (c.expected.empty()) {
      EXPECT_THROW(appDataFolder("app.orbel.editor", env), std::runtime_error);
    } else {
      EXPECT_EQ(appDataFolder("app.orbel.editor", env), fs::path(c.expected));
    }
  }
}

TEST(TelemetryConfig, FirstStartIsOnUnlessTheEnvironmentTurnsItOff) {
  struct Case {
    std::map<std::string, std::string> extra;
    bool enabled;
  };
  // The cases are: no variable, the variable set but empty, and the variable set to "1". Any value
  // at all turns enabled and automatic off.
  const Case cases[] = {{{}, true}, {{{"ORBEL_TELEMETRY_OFF", ""}}, false}, {{{"ORBEL_TELEMETRY_OFF", "1"}}, false}};
  for (const auto& c : cases) {
    Rig rig(c.extra);
    auto settings = rig.settings();
    // With an address set, the test can check that dsn carries it only while telemetry is enabled
    // and is empty otherwise.
    settings.crashReportAddress = "https://key@reports.invalid/7";
    Diagnostics d(settings, rig.env(), rig.err);
    d.startUp();
    const Json config = toJson(d.telemetryConfig());
    // crashReports stays true in every case. The environment switch affects enabled, automatic and
    // dsn, not the stored choice.
    EXPECT_EQ(config["crashReports"], true);
    EXPECT_EQ(config["enabled"], c.enabled);
    EXPECT_EQ(config["automatic"], c.enabled);
    EXPECT_EQ(config["dsn"], c.enabled ? "https://key@reports.invalid/7" : "");
    EXPECT_EQ(config["release"], "orbel-editor@0.13.0");
    EXPECT_EQ(config["environment"], "production");
    // The os and arch tags are expected to be linux and x86_64, so this case assumes such a host.
    EXPECT_EQ(config["tags"], (Json{{"commit", kCommit}, {"format", "0.72.0"}, {"os", "linux"}, {"arch", "x86_64"}}));
    EXPECT_EQ(rig.err.str(), "");
  }
}

TEST(TelemetryConfig, ABadPreferenceFileTurnsCrashReportsOffAndSaysSo) {
  // The cases are text that does not parse, a value of the wrong type, and a top-level array. Each
  // must turn crash reports and automatic sending off and print one line that names the file and
  // the reason.
  const std::pair<const char*, const char*> cases[] = {
      {"{not json", "not valid JSON"},
      {"{\"crashReports\": \"yes\"}", "expected {\"crashReports\": true or false}"},
      {"[true]", "expected {\"crashReports\": true or false}"},
  };
  for (const auto& [text, why] : cases) {
    Rig rig;
    rig.writePreferences(text);
    auto d = rig.start();
    EXPECT_FALSE(d->telemetryConfig().crashReports) << text;
    EXPECT_FALSE(d->telemetryConfig().automatic) << text;
    EXPECT_EQ(rig.err.str(), "[orbel] " + (rig.folder() / "preferences.json").string() + ": " + why +
                                 " — crash reports stay off\n");
  }
}

TEST(TelemetryConfig, NoDataFolderKeepsCrashReportsOff) {
  Rig rig;
  // Erased before start(), so the Environment snapshot has neither HOME nor XDG_CONFIG_HOME and no
  // data folder can be found.
  rig.vars.erase("HOME");
  auto d = rig.start();
  EXPECT_FALSE(d->telemetryConfig().crashReports);
  EXPECT_EQ(rig.err.str(),
            "[orbel] no app data folder (neither XDG_CONFIG_HOME nor HOME names a folder) — crash reports stay off\n");
}

TEST(SetCrashReports, StoresTheChoiceForTheNextStart) {
  Rig rig;
  auto d = rig.start();
  CommandTable table;
  // The commands are bound to *d, so dispatching them changes this same Diagnostics instance.
  registerDiagnosticsCommands(table, *d);
  auto result = table.dispatch(call("set_crash_reports", {{"on", false}}));
  ASSERT_TRUE(std::holds_alternative<Json>(result)) << errorOf(result);
  EXPECT_EQ(std::get<Json>(result)["crashReports"], false);
  EXPECT_EQ(std::get<Json>(result)["automatic"], false);
  // The file holds only the one key, indented by two spaces and ending in a newline. No .tmp file
  // may remain beside it.
  EXPECT_EQ(readFile(rig.folder() / "preferences.json"), "{\n  \"crashReports\": false\n}\n");
  EXPECT_FALSE(fs::exists(rig.folder() / "preferences.json.tmp"));
  EXPECT_EQ(std::get<Json>(table.dispatch(call("get_telemetry_config")))["crashReports"], false);

  // A second Diagnostics on the same home reads the saved choice. The empty err shows that the
  // written file parsed without a warning.
  auto again = rig.start();
  EXPECT_FALSE(again->telemetryConfig().crashReports);
  EXPECT_EQ(rig.err.str(), "");

  // Turning reports back on is also seen by a fresh start. A string for `on` is then refused with
  // a typed-argument message.
  ASSERT_TRUE(std::holds_alternative<Json>(table.dispatch(call("set_crash_reports", {{"on", true}}))));
  EXPECT_TRUE(rig.start()->telemetryConfig().crashReports);
  EXPECT_EQ(errorOf(table.dispatch(call("set_crash_reports", {{"on", "no"}}))),
            "invalid args `on` for command `set_crash_reports`: invalid type: string, expected a boolean");
}

TEST(SetCrashReports, AFailedSaveIsReportedButTheChoiceHolds) {
  Rig rig;
  // A plain file where the folder should be: nothing can be written under it.
  fs::create_directories(rig.home / ".config");
  // A plain file where the data folder should be makes every write under it fail.
  std::ofstream(rig.folder()) << "x";
  auto d = rig.start();
  CommandTable table;
  registerDiagnosticsCommands(table, *d);
  const std::string message = errorOf(table.dispatch(call("set_crash_reports", {{"on", false}})));
  // rfind(..., 0) == 0 checks that the message starts with the folder path and ": ", whatever
  // system error text follows.
  EXPECT_EQ(message.rfind(rig.folder().string() + ": ", 0), 0u) << message;
  // The save failed, but the in-memory choice has still switched off.
  EXPECT_FALSE(d->telemetryConfig().crashReports);
}

TEST(ShellLogCommand, AnswersTheLastTwoHundredOldestFirst) {
  Rig rig;
  auto d = rig.start();
  CommandTable table;
  registerDiagnosticsCommands(table, *d);
  // Writes 250 entries while only the last 200 are answered. The first answered entry is therefore
  // failure 50 (250 − 200) and the last is failure 249.
  for (int i = 0; i < 250; ++i) shellLog().write("error", "failure " + std::to_string(i));
  const Json entries = std::get<Json>(table.dispatch(call("get_shell_log")));
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front()["message"], "failure 50");
  EXPECT_EQ(entries.back()["message"], "failure 249");
  EXPECT_EQ(entries.back()["level"], "error");
  // The lower bound is passed by a millisecond wall-clock time but not by a value counted in
  // seconds.
  EXPECT_GT(entries.back()["timeMs"].get<std::uint64_t>(), 1'700'000'000'000u);
  // A copy: reading again gives the same list.
  EXPECT_EQ(std::get<Json>(table.dispatch(call("get_shell_log"))), entries);
}

TEST(BugReports, IdsAreHexDigitsAndTheFileIsReplaced) {
  Rig rig;
  auto d = rig.start();
  CommandTable table;
  registerDiagnosticsCommands(table, *d);
  // The ids are refused for non-hex letters, emptiness, 65 characters (one over the limit), path
  // characters, and a space. None of the attempts may create the bug-reports folder.
  for (const std::string& id : std::vector<std::string>{"zz", "", std::string(65, 'a'), "../a", "12 34"})
    EXPECT_EQ(errorOf(table.dispatch(call("save_bug_report", {{"id", id}, {"contents", "x"}}))),
              "a report id is 1–64 hex digits, not " + id);
  EXPECT_FALSE(fs::exists(rig.folder() / "bug-reports"));

  // 32 digits in mixed case are accepted.
  const std::string id = "0123456789abcdefABCDEF0123456789";
  const fs::path expected = rig.folder() / "bug-reports" / ("bug-report-" + id + ".txt");
  // The second save, with non-ASCII text, replaces the first file. Both saves answer the file's
  // path as a JSON string.
  for (const std::string& text : {std::string("first report\n"), std::string("Überarbeitet — second\n")}) {
    auto result = table.dispatch(call("save_bug_report", {{"id", id}, {"contents", text}}));
    ASSERT_TRUE(std::holds_alternative<Json>(result)) << errorOf(result);
    EXPECT_EQ(std::get<Json>(result), expected.string());
    EXPECT_EQ(readFile(expected), text);
  }
}

TEST(BugReports, AnUnwritableFolderGivesTheWritingMessage) {
  Rig rig;
  fs::create_directories(rig.folder());
  // A file named bug-reports blocks creating the folder. The error must start with "writing
  // <path>: ".
  std::ofstream(rig.folder() / "bug-reports") << "a file in the way";
  auto d = rig.start();
  CommandTable table;
  registerDiagnosticsCommands(table, *d);
  const std::string message = errorOf(table.dispatch(call("save_bug_report", {{"id", "ab"}, {"contents", "x"}})));
  const std::string path = (rig.folder() / "bug-reports" / "bug-report-ab.txt").string();
  EXPECT_EQ(message.rfind("writing " + path + ": ", 0), 0u) << message;
}

TEST(BuildValues, InfoAndVersion) {
  Rig rig;
  auto d = rig.start();
  CommandTable table;
  registerDiagnosticsCommands(table, *d);
  EXPECT_EQ(std::get<Json>(table.dispatch(call("get_build_info"))),
            (Json{{"appVersion", "0.13.0"}, {"formatVersion", "0.72.0"}, {"commit", kCommit}}));
  // All five diagnostics commands are registered as Sync in the table.
  for (const char* quick : {"get_shell_log", "get_telemetry_config", "set_crash_reports", "save_bug_report",
                            "get_build_info"})
    EXPECT_EQ(table.mode(quick), CommandMode::Sync) << quick;
}

// Runs git in a folder, failing the test when it fails.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  // -C runs git inside dir. The -c options give an identity, so commits work without any user
  // configuration.
  std::vector<std::string> argv = {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildOutcome out = runChild("/usr/bin/git", argv, std::chrono::seconds(30));
  // The thrown exception surfaces as a failure of the calling test.
  if (!exitedWithSuccess(out.waitStatus)) throw std::runtime_error("git failed: " + out.err);
  return out.out;
}

TEST(BuildStaleness, NullForAReleasedBuildOrAnUnknownCommit) {
  Rig rig;
  auto released = rig.start();
  // The default settings have an empty source dir and give null. So do a folder that is not a git
  // tree and an unknown commit in the real source tree.
  EXPECT_TRUE(released->buildStaleness().is_null());
  auto settings = rig.settings();
  settings.sourceDir = rig.home.string();  // not a git tree
  // Constructed without startUp(); buildStaleness is called on it directly.
  EXPECT_TRUE(Diagnostics(settings, rig.env(), rig.err).buildStaleness().is_null());
  settings.sourceDir = ORBEL_SOURCE_DIR;
  settings.buildCommit = std::string(40, '0');
  EXPECT_TRUE(Diagnostics(settings, rig.env(), rig.err).buildStaleness().is_null());
}

TEST(BuildStaleness, CountsCommitsSinceTheBuildAndNoticesASchemaChange) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "git is not installed";
  Rig rig;
  const fs::path src = rig.home / "src";
  // The manifest file is the one whose changes the later assertions expect to set formatChanged.
  fs::create_directories(src / "orbel-schema/schema");
  git(src, {"init", "-q"});
  std::ofstream(src / "orbel-schema/schema/manifest.v1.json") << "{}\n";
  std::ofstream(src / "README.md") << "a\n";
  git(src, {"add", "."});
  git(src, {"commit", "-q", "-m", "build"});
  auto settings = rig.settings();
  settings.sourceDir = src.string();
  // rev-parse prints the hash followed by a newline; substr(0, 40) keeps only the hash.
  settings.buildCommit = git(src, {"rev-parse", "HEAD"}).substr(0, 40);

  // At the build commit itself the record shows 0 commits behind and no format change.
  EXPECT_EQ(Diagnostics(settings, rig.env(), rig.err).buildStaleness(),
            (Json{{"commitsBehind", 0}, {"formatChanged", false}, {"buildCommit", settings.buildCommit}}));

  // Two commits that touch only README.md: 2 behind, formatChanged still false.
  for (int i = 0; i < 2; ++i) {
    std::ofstream(src / "README.md", std::ios::app) << i << "\n";
    git(src, {"commit", "-q", "-am", "docs"});
  }
  Json record = Diagnostics(settings, rig.env(), rig.err).buildStaleness();
  EXPECT_EQ(record["commitsBehind"], 2);
  EXPECT_EQ(record["formatChanged"], false);

  // A third commit changes the manifest: 3 behind and formatChanged true.
  std::ofstream(src / "orbel-schema/schema/manifest.v1.json") << "{\"x\": 1}\n";
  git(src, {"commit", "-q", "-am", "schema"});
  record = Diagnostics(settings, rig.env(), rig.err).buildStaleness();
  EXPECT_EQ(record["commitsBehind"], 3);
  EXPECT_EQ(record["formatChanged"], true);
}

TEST(CrashReporter, KeepsAPanicOnlyWhenAutomaticAndWritesItOnFlush) {
  for (bool automatic : {true, false}) {
    // Automatic sending is on by default and off when ORBEL_TELEMETRY_OFF is present.
    Rig rig(automatic ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{"ORBEL_TELEMETRY_OFF", ""}});
    auto d = rig.start();
    shellLog().write("error", "before the crash");
    // The panic is logged to shellLog in both cases, but it is queued as pending only when
    // automatic is on.
    d->reporter().capturePanic("worker exploded");
    const auto entries = shellLog().entries();
    EXPECT_EQ(entries.back().level, "panic");
    EXPECT_EQ(entries.back().message, "worker exploded");
    EXPECT_EQ(d->reporter().pending(), automatic ? 1u : 0u);
    // flush succeeds in both cases. With nothing pending, no crash-reports folder is created.
    EXPECT_TRUE(d->reporter().flush(std::chrono::seconds(2)));
    const fs::path dir = rig.folder() / "crash-reports";
    if (!automatic) {
      EXPECT_FALSE(fs::exists(dir));
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const Json report = Json::parse(readFile(files[0]));
    EXPECT_EQ(report["message"], "worker exploded");
    EXPECT_EQ(report["release"], "orbel-editor@0.13.0");
    EXPECT_EQ(report["tags"]["layer"], "shell");
    EXPECT_EQ(report["tags"]["commit"], kCommit);
    // size() - 2 skips the final breadcrumb, so the error logged before the panic must sit just
    // before it.
    EXPECT_EQ(report["breadcrumbs"][report["breadcrumbs"].size() - 2]["message"], "before the crash");
  }
}

TEST(CrashReporter, TurningReportsOffDropsWhatWasPending) {
  Rig rig;
  auto d = rig.start();
  d->reporter().capturePanic("one");
  std::optional<std::string> saveError;
  // The error of saving the choice goes into saveError; this test checks only that the pending
  // report is dropped.
  d->setCrashReports(false, saveError);
  EXPECT_EQ(d->reporter().pending(), 0u);
}

TEST(CrashReporterDeathTest, AnUncaughtExceptionLeavesAReport) {
  // The threadsafe style re-runs the test from its start in a child process. The child's Rig
  // therefore recreates the same folder, which is why the folder is named after the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Rig rig;
  // An exception escaping the worker thread ends the child. The installed handler must write a
  // report before it dies. The empty pattern accepts any stderr output.
  EXPECT_DEATH(
      {
        auto d = rig.start();
        installCrashHandlers(d->reporter());
        std::thread([] { throw std::runtime_error("boom in a worker"); }).join();
      },
      "");
  // The child dies without running Rig's destructor, so its report is still there for the parent
  // to read.
  const fs::path dir = rig.folder() / "crash-reports";
  ASSERT_TRUE(fs::exists(dir));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Json::parse(readFile(files[0]))["message"], "uncaught exception: boom in a worker");
}

}  // namespace
