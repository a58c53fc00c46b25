#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orbel::shell {

struct ChildOutcome {
  bool timedOut = false;
  int waitStatus = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Runs a program with an argument list (never through a shell), standard input closed
// and both output streams drained on their own threads, so a chatty tool never blocks on
// a full pipe. Past `limit` the child is killed and reaped. Throws std::system_error when
// the program cannot be started.
ChildOutcome runChild(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit);

// "exit status: 1" or "signal: 9".
std::string describeWaitStatus(int waitStatus);
bool exitedWithSuccess(int waitStatus);

}  // namespace orbel::shell
