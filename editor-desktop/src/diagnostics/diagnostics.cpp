/*
 * Provides the shell's crash reporting, the saved crash-report preference, bug-report files and
 * build information, and registers them as bridge commands. Diagnostics owns the CrashReporter and
 * gives it a TelemetryConfig built from the settings, the environment and the person's choice.
 * startUp reads the choice, and setCrashReports restarts the reporter on each change. The reporter
 * queues panic reports under its mutex; flush hands them to a detached thread that writes JSON
 * files and signals a condition variable. installCrashHandlers points the terminate and
 * fatal-signal handlers at one reporter through file-scope globals.
 */
#include "diagnostics/diagnostics.h"

#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "files/file_commands.h"
#include "lib/shell_log.h"
#include "sidetools/child_process.h"

namespace orbel::shell {

namespace fs = std::filesystem;

namespace {

// Clamped at zero so that a clock set before the epoch cannot wrap into a huge unsigned time.
std::uint64_t nowMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void writeText(const fs::path& path, const std::string& text) {
  writeFileAtomically(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Allows 1 to 64 hex digits only, so the id cannot bring a slash or a dot into the file name it is
// placed in.
bool isHexId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The program's full path through PATH (the child runner starts programs by path only).
std::optional<std::string> findProgram(const std::string& name, const Environment& env) {
  // An unset PATH falls back to "/usr/bin:/bin", and the first executable match in order wins.
  // Empty entries are skipped: "/usr/bin:" yields "/usr/bin", then an empty entry at the end, then
  // the loop stops.
  const std::string path = env("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

}  // namespace

// getenv runs on each call, so the returned function sees the environment as it is at call time.
Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

fs::path appDataFolder(const std::string& appIdentifier, const Environment& env) {
  // XDG asks that a relative XDG_CONFIG_HOME be ignored.
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && fs::path(*config).is_absolute())
    return fs::path(*config) / appIdentifier;
  // HOME must also be absolute; empty or relative values of both variables fall through to the
  // throw.
  if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute())
    return fs::path(*home) / ".config" / appIdentifier;
  throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME names a folder");
}

Json toJson(const TelemetryConfig& config) {
  Json tags = Json::object();
  // Tags become a JSON object keyed by name, so a repeated tag name keeps its last value.
  for (const auto& [key, value] : config.tags) tags[key] = value;
  return Json{{"enabled", config.enabled},         {"crashReports", config.crashReports},
              {"automatic", config.automatic},     {"dsn", config.dsn},
              {"release", config.release},         {"environment", config.environment},
              {"tags", tags}};
}

// ---- crash reporter ----

void CrashReporter::start(const TelemetryConfig& config) {
  std::lock_guard lock(mutex_);
  config_ = config;
  // Turning automatic off discards reports that were never flushed. If the new config is still
  // automatic, the queued reports stay and are written with the new release and tags, because
  // reportRecord reads config_ at flush time.
  if (!config_.automatic) pending_.clear();
}

void CrashReporter::capturePanic(const std::string& message) {
  // The log line is written before the lock is taken and whatever the config says, so a panic is
  // always logged even when no report is kept.
  shellLog().write("panic", message);
  std::lock_guard lock(mutex_);
  if (config_.automatic) pending_.push_back({nowMs(), message});
}

std::size_t CrashReporter::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// Called only from flush, which already holds mutex_; it reads config_ without locking. The
// "layer" tag is set after the configured tags, so it overrides a configured tag of the same name.
Json CrashReporter::reportRecord(const CrashReport& report) const {
  Json tags = Json::object();
  for (const auto& [key, value] : config_.tags) tags[key] = value;
  tags["layer"] = "shell";
  // The shell log's last lines are the breadcrumbs that led to the crash.
  Json breadcrumbs = Json::array();
  for (const auto& entry : shellLog().entries())
    breadcrumbs.push_back({{"timeMs", entry.timeMs}, {"level", entry.level}, {"message", entry.message}});
  return Json{{"timeMs", report.timeMs},          {"level", "panic"}, {"message", report.message},
              {"release", config_.release},       {"environment", config_.environment},
              {"tags", tags},                     {"breadcrumbs", breadcrumbs}};
}

bool CrashReporter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (pending_.empty() && !writing_) return true;
  // Only one write runs at a time. If a write is already running, reports queued since then are
  // not started; the call waits for the running write and then returns false, because pending_ is
  // not empty.
  if (!writing_ && !pending_.empty()) {
    writing_ = true;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& report : pending_)
      files.emplace_back("crash-" + std::to_string(report.timeMs) + "-" + std::to_string(++sequence_) + ".json",
                         reportRecord(report).dump(2) + "\n");
    pending_.clear();
    // Written on a thread of its own, so a stuck disk cannot hold the exit past the limit.
    std::thread([this, files = std::move(files)] {
      try {
        const fs::path dir = folder_() / "crash-reports";
        fs::create_directories(dir);
        for (const auto& [name, text] : files) writeText(dir / name, text);
      } catch (const std::exception& e) {
        const std::string line = std::string("[orbel] crash reports not written: ") + e.what() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
      std::lock_guard done(mutex_);
      writing_ = false;
      written_.notify_all();
    }).detach();
  }
  // False on timeout. True means the write finished, which includes a write that failed and
  // reported the failure on standard error.
  return written_.wait_for(lock, limit, [this] { return !writing_; }) && pending_.empty();
}

namespace {

// Globals because neither the terminate handler nor the signal handlers take a context argument;
// installCrashHandlers sets them.
CrashReporter* gReporter = nullptr;
std::terminate_handler gPreviousTerminate = nullptr;

void onTerminate() {
  std::string message = "terminate called without an active exception";
  // The exception is rethrown only to read its message.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  if (gReporter) {
    gReporter->capturePanic(message);
    gReporter->flush(std::chrono::seconds(2));
  }
  // The abort that follows is this same crash, already reported.
  std::signal(SIGABRT, SIG_DFL);
  // Chains to the terminate handler that was installed before this one, then aborts in case that
  // handler returned.
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void onFatalSignal(int sig) {
  // Writing the report is not async-signal-safe; an alarm ends a handler that got stuck on
  // a lock the crashed code held, so the process still dies.
  alarm(3);
  if (gReporter) {
    gReporter->capturePanic(std::string("fatal signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")");
    gReporter->flush(std::chrono::seconds(2));
  }
  // Restoring the default action and raising the signal again makes the process end by the same
  // signal, as it would have without this handler.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void installCrashHandlers(CrashReporter& reporter) {
  gReporter = &reporter;
  gPreviousTerminate = std::set_terminate(&onTerminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_handler = &onFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND makes a second fault inside the handler take the default action instead of
    // re-entering it. SA_NODEFER lets the final raise be delivered while the handler is still
    // running.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &action, nullptr);
  }
}

// ---- diagnostics ----

Diagnostics::Diagnostics(DiagnosticsSettings settings, Environment env, std::ostream& err)
    : settings_(std::move(settings)),
      env_(std::move(env)),
      err_(err),
      reporter_([this] { return dataFolder(); }) {}

void Diagnostics::startUp() {
  bool choice = false;
  fs::path folder;
  try {
    folder = dataFolder();
  } catch (const std::exception& e) {
    err_ << "[orbel] no app data folder (" << e.what() << ") — crash reports stay off\n";
    folder.clear();
  }
  if (!folder.empty()) {
    const fs::path file = folder / "preferences.json";
    std::error_code ec;
    // Only a file that is confirmed absent turns crash reports on. An existing file that cannot be
    // read or parsed, or an error from exists, leaves them off.
    if (!fs::exists(file, ec) && !ec) {
      choice = true;
    } else {
      std::string why;
      try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error(std::strerror(errno));
        std::stringstream text;
        text << in.rdbuf();
        // The parse does not throw; invalid text comes back as a discarded value.
        const Json prefs = Json::parse(text.str(), nullptr, false);
        if (prefs.is_discarded())
          why = "not valid JSON";
        else if (!prefs.is_object() || !prefs.contains("crashReports") || !prefs["crashReports"].is_boolean())
          why = "expected {\"crashReports\": true or false}";
        else
          choice = prefs["crashReports"].get<bool>();
      } catch (const std::exception& e) {
        why = e.what();
      }
      if (!why.empty()) err_ << "[orbel] " << file.string() << ": " << why << " — crash reports stay off\n";
    }
  }
  crashReports_ = choice;
  // crashReports_ is stored first so that telemetryConfig sees the choice.
  reporter_.start(telemetryConfig());
}

TelemetryConfig Diagnostics::telemetryConfig() const {
  TelemetryConfig c;
  // Any value, even an empty one, turns crash reporting off in this process.
  c.enabled = !env_("ORBEL_TELEMETRY_OFF").has_value();
  c.crashReports = crashReports_.load();
  // Automatic reporting needs both the process switch and the choice. For example,
  // ORBEL_TELEMETRY_OFF set together with a saved true choice gives enabled false, crashReports
  // true, automatic false and an empty dsn.
  c.automatic = c.enabled && c.crashReports;
  c.dsn = c.enabled ? settings_.crashReportAddress : "";
  c.release = "orbel-editor@" + settings_.appVersion;
  c.tags = {{"commit", settings_.buildCommit},
            {"format", settings_.formatVersion},
            {"os", settings_.os},
            {"arch", settings_.arch}};
  return c;
}

TelemetryConfig Diagnostics::setCrashReports(bool on, std::optional<std::string>& saveError) {
  // The choice is stored and the reporter restarted before saving, so the choice holds for this
  // run even when the save below fails.
  crashReports_ = on;
  const TelemetryConfig config = telemetryConfig();
  reporter_.start(config);
  saveError.reset();
  fs::path folder;
  try {
    folder = dataFolder();
  } catch (const std::exception& e) {
    saveError = std::string("no app data folder: ") + e.what();
    return config;
  }
  // Serializes saves so that two calls do not both write the same temporary file.
  std::lock_guard lock(saveMutex_);
  const fs::path file = folder / "preferences.json";
  const fs::path temporary = folder / "preferences.json.tmp";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    saveError = folder.string() + ": " + ec.message();
    return config;
  }
  const std::string text = Json{{"crashReports", on}}.dump(2) + "\n";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      saveError = temporary.string() + ": " + std::strerror(errno);
      return config;
    }
  }
  // The text goes to a temporary file that is then renamed over the old one, so a reader never
  // sees a half-written preference file. A failed rename removes the temporary file.
  fs::rename(temporary, file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    saveError = file.string() + ": " + ec.message();
  }
  return config;
}

std::string Diagnostics::saveBugReport(const std::string& id, const std::string& contents) const {
  if (!isHexId(id)) throw std::runtime_error("a report id is 1–64 hex digits, not " + id);
  fs::path dir;
  try {
    dir = dataFolder() / "bug-reports";
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("no app data folder: ") + e.what());
  }
  const fs::path file = dir / ("bug-report-" + id + ".txt");
  try {
    fs::create_directories(dir);
    writeText(file, contents);
  } catch (const std::exception& e) {
    throw std::runtime_error("writing " + file.string() + ": " + e.what());
  }
  return file.string();
}

Json Diagnostics::buildInfo() const {
  return Json{{"appVersion", settings_.appVersion},
              {"formatVersion", settings_.formatVersion},
              {"commit", settings_.buildCommit}};
}

Json Diagnostics::buildStaleness() const {
  const std::string& commit = settings_.buildCommit;
  // Requires a source tree and a full 40-character lower-case hex commit; an all-zero commit gives
  // null.
  if (!settings_.sourceDir || commit.size() != 40 || commit.find_first_not_of("0123456789abcdef") != std::string::npos ||
      commit == std::string(40, '0'))
    return nullptr;
  const auto git = findProgram("git", env_);
  if (!git) return nullptr;
  const std::chrono::milliseconds limit(5000);
  try {
    // Each git run gets 5 seconds.
    const ChildOutcome count =
        runChild(*git, {"-C", *settings_.sourceDir, "rev-list", "--count", commit + "..HEAD"}, limit);
    if (count.timedOut || !exitedWithSuccess(count.waitStatus)) return nullptr;
    // Output such as "12\n" parses as 12. Output that is not a number throws, and the catch below
    // turns that into null.
    const unsigned long behind = std::stoul(count.out);
    // The scene format is what the published schema says; a change to it since the
    // build means this build writes an older format than its source.
    const ChildOutcome diff = runChild(
        *git, {"-C", *settings_.sourceDir, "diff", "--quiet", commit, "--", "orbel-schema/schema"}, limit);
    // "git diff --quiet" exits with 0 for no change and 1 for a change. Any other status, a signal
    // or a timeout means the answer is unknown, so the result is null.
    if (diff.timedOut || !WIFEXITED(diff.waitStatus) || WEXITSTATUS(diff.waitStatus) > 1) return nullptr;
    return Json{{"commitsBehind", behind}, {"formatChanged", WEXITSTATUS(diff.waitStatus) == 1}, {"buildCommit", commit}};
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The handlers capture diagnostics by reference, so it must outlive every dispatch of these
// commands.
void registerDiagnosticsCommands(CommandTable& table, Diagnostics& diagnostics) {
  table.add("get_shell_log", CommandMode::Sync, [](const CommandCall&) -> CommandResult {
    Json out = Json::array();
    for (const auto& e : shellLog().entries())
      out.push_back({{"timeMs", e.timeMs}, {"level", e.level}, {"message", e.message}});
    return out;
  });
  table.add("get_telemetry_config", CommandMode::Sync,
            [&](const CommandCall&) -> CommandResult { return toJson(diagnostics.telemetryConfig()); });
  table.add("set_crash_reports", CommandMode::Sync, [&](const CommandCall& call) -> CommandResult {
    const bool on = argBool(call, "on");
    std::optional<std::string> saveError;
    const TelemetryConfig config = diagnostics.setCrashReports(on, saveError);
    if (saveError) {
      shellLog().write("error", *saveError);
      // The error is logged and returned even though the new choice is already in effect.
      return CommandError{*saveError};
    }
    return toJson(config);
  });
  table.add("save_bug_report", CommandMode::Sync, [&](const CommandCall& call) -> CommandResult {
    const std::string id = argString(call, "id");
    const std::string contents = argString(call, "contents");
    try {
      return Json(diagnostics.saveBugReport(id, contents));
    } catch (const std::exception& e) {
      return CommandError{e.what()};
    }
  });
  table.add("get_build_info", CommandMode::Sync,
            [&](const CommandCall&) -> CommandResult { return diagnostics.buildInfo(); });
  // Asks git about the source tree, so it runs off the main thread.
  table.add("get_build_staleness", CommandMode::Blocking,
            [&](const CommandCall&) -> CommandResult { return diagnostics.buildStaleness(); });
}

}  // namespace orbel::shell
