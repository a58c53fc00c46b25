#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace orbel::shell {

// Reads one environment variable; nullopt when it is not set. Tests pass a map.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment processEnvironment();

// What the diagnostics need to know about the build.
struct DiagnosticsSettings {
  std::string appIdentifier;  // names the per-user folder
  std::string appVersion;
  std::string formatVersion;
  std::string buildCommit;
  // The crash-report service's address with its key. Empty (the default) means no
  // service: reports are kept on this computer and nothing is sent anywhere.
  std::string crashReportAddress;
  // A development build's source tree, where its lag behind the source is read; none in
  // a released build.
  std::optional<std::string> sourceDir;
  std::string os = "linux";
  std::string arch = "x86_64";
};

// The per-user folder: $XDG_CONFIG_HOME/<id>, else $HOME/.config/<id>. Throws
// std::runtime_error when neither is known.
std::filesystem::path appDataFolder(const std::string& appIdentifier, const Environment& env);

struct TelemetryConfig {
  bool enabled = false;
  bool crashReports = false;
  bool automatic = false;
  std::string dsn;
  std::string release;
  std::string environment = "production";
  std::vector<std::pair<std::string, std::string>> tags;
};
Json toJson(const TelemetryConfig& config);

// A report of a crash of shell code, kept until it is flushed.
struct CrashReport {
  std::uint64_t timeMs = 0;
  std::string message;
};

// The shell's crash reporter. It only keeps reports while crash reporting is automatic
// (allowed in this process and chosen by the person), and a flush writes them to
// "crash-reports" in the per-user folder, where a person can attach them to a bug report.
// With no service address configured nothing leaves the computer.
class CrashReporter {
 public:
  explicit CrashReporter(std::function<std::filesystem::path()> folder) : folder_(std::move(folder)) {}

  // (Re)starts with a configuration; reports queued under an older one stay queued only
  // if the new one is still automatic.
  void start(const TelemetryConfig& config);
  // A crash of shell code: a "panic" entry in the shell log, and a report when automatic.
  void capturePanic(const std::string& message);
  // Writes what is pending, waiting at most `limit`; true when everything was written.
  bool flush(std::chrono::milliseconds limit);
  std::size_t pending() const;

 private:
  Json reportRecord(const CrashReport& report) const;

  std::function<std::filesystem::path()> folder_;
  mutable std::mutex mutex_;
  std::condition_variable written_;
  TelemetryConfig config_;
  std::vector<CrashReport> pending_;
  bool writing_ = false;
  std::uint64_t sequence_ = 0;
};

// Routes crashes of shell code (an uncaught exception, a fatal signal) to the reporter and
// gives it at most 2 seconds to write before the process ends as it would have.
void installCrashHandlers(CrashReporter& reporter);

class Diagnostics {
 public:
  Diagnostics(DiagnosticsSettings settings, Environment env, std::ostream& err);

  // Reads the crash-report preference (problems only turn crash reports off, with a
  // line on standard error) and starts the crash reporter.
  void startUp();

  TelemetryConfig telemetryConfig() const;
  // Stores the choice and saves it; the choice holds even when saving fails, which
  // comes back as the message.
  TelemetryConfig setCrashReports(bool on, std::optional<std::string>& saveError);
  // The written file's path; throws std::runtime_error with the command's message.
  std::string saveBugReport(const std::string& id, const std::string& contents) const;
  Json buildInfo() const;
  // How far a development build lags behind its source; null in a released build or when
  // the source cannot tell.
  Json buildStaleness() const;

  CrashReporter& reporter() { return reporter_; }
  std::filesystem::path dataFolder() const { return appDataFolder(settings_.appIdentifier, env_); }

 private:
  DiagnosticsSettings settings_;
  Environment env_;
  std::ostream& err_;
  std::atomic<bool> crashReports_{false};
  std::mutex saveMutex_;
  CrashReporter reporter_;
};

// Registers get_shell_log, get_telemetry_config, set_crash_reports, save_bug_report,
// get_build_info and get_build_staleness.
void registerDiagnosticsCommands(CommandTable& table, Diagnostics& diagnostics);

}  // namespace orbel::shell
