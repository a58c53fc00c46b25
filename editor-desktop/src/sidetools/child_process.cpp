/*
 * Starts an external program with posix_spawn, gives it an empty standard input and collects its
 * standard output and error into a ChildOutcome while waiting for it to finish. Two reader threads
 * drain the pipes while the calling thread polls waitpid every 20 ms. When the optional limit
 * passes, it kills the child's whole process group. The readers are joined only after the child is
 * reaped. describeWaitStatus and exitedWithSuccess interpret the raw waitpid status that the
 * outcome carries.
 */
#include "sidetools/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace orbel::shell {

namespace {

// Reads until end of file or a read error, retrying reads a signal interrupted, then closes the
// descriptor it was given; end of file comes only once every holder of the write end, including
// anything the child started, has closed it.
void drain(int fd, std::string& into) {
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    into.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

ChildOutcome runChild(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these ends out of other programs this process spawns; the dup2 actions give
  // the child copies without that flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    throw std::system_error(e, std::system_category(), "pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Its own process group, so a stopped tool takes anything it started with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's group id equal its pid, which is what lets kill with -pid reach
  // the whole group.
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::system_error(spawned, std::system_category(), "spawn");
  }

  ChildOutcome outcome;
  std::thread outReader(drain, outPipe[0], std::ref(outcome.out));
  std::thread errReader(drain, errPipe[0], std::ref(outcome.err));
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    // With a 500 ms limit, the first poll at or past 500 ms kills, so the cut-off can land up to
    // one 20 ms sleep late.
    if (limit && std::chrono::steady_clock::now() - start >= *limit) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outReader.join();
  errReader.join();
  outcome.waitStatus = status;
  return outcome;
}

std::string describeWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exit status: " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "signal: " + std::to_string(WTERMSIG(waitStatus));
  // Reached for a status that is neither an exit nor a signal death, such as a stopped child;
  // prints the raw number.
  return "status " + std::to_string(waitStatus);
}

bool exitedWithSuccess(int waitStatus) { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0; }

}  // namespace orbel::shell
