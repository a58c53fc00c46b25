/*
 * Appends each log line to a bounded in-memory history guarded by a mutex and echoes it to
 * standard error; shellLog returns the single shared instance.
 */
#include "lib/shell_log.h"

#include <chrono>
#include <iostream>

namespace orbel::shell {

void ShellLog::write(const std::string& level, const std::string& message) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives negative milliseconds, which are stored as 0.
  const std::uint64_t now = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  const std::string whole = "[orbel] " + message + "\n";
  std::lock_guard lock(mutex_);
  entries_.push_back({now, level, message});
  while (entries_.size() > kCapacity) entries_.pop_front();
  // Written whole under the lock, so lines from several threads never run into each other.
  std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::cerr.flush();
}

std::vector<ShellLogEntry> ShellLog::entries() const {
  std::lock_guard lock(mutex_);
  // Copies under the lock, so callers get a snapshot that later writes do not change.
  return {entries_.begin(), entries_.end()};
}

ShellLog& shellLog() {
  // A function-local static is initialised once, even if several threads call this at the same
  // time.
  static ShellLog log;
  return log;
}

}  // namespace orbel::shell
