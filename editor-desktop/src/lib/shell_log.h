#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orbel::shell {

struct ShellLogEntry {
  std::uint64_t timeMs;  // since 1970-01-01 UTC; 0 for a clock set before it
  std::string level;
  std::string message;
};

// "[orbel] " lines on standard error, the last 200 kept for bug reports.
class ShellLog {
 public:
  static constexpr std::size_t kCapacity = 200;

  void write(const std::string& level, const std::string& message);
  std::vector<ShellLogEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ShellLogEntry> entries_;
};

ShellLog& shellLog();

}  // namespace orbel::shell
