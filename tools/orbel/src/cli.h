#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::cli {

// Streams a sub-command reads and writes; tests pass string streams.
struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Exit codes shared by every sub-command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the operation ran and reported a failure
inline constexpr int kExitUsage = 2;    // the command line itself was wrong

// A sub-command receives the arguments that follow its name.
using Handler = int (*)(const std::vector<std::string>& args, Io& io);

struct Subcommand {
  std::string_view name;
  std::string_view usage;    // arguments after the name, e.g. "parse FILE"
  std::string_view summary;  // one line for `orbel help`
  Handler handler;
};

const std::vector<Subcommand>& subcommands();

// Runs the tool with the arguments after the program name; returns the exit code.
int run(const std::vector<std::string>& args, Io io);

// Prints "orbel <sub>: <message>" and the sub-command's usage to stderr; returns kExitUsage.
int usageError(Io& io, std::string_view subcommand, std::string_view message);

// Reads a whole file, or stdin for "-". Throws std::runtime_error with the path on failure.
std::string readInput(Io& io, const std::string& path);

// Writes the bytes beside the target and renames them over it, so a failed
// write never leaves a torn file. Throws std::runtime_error naming the path.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

// The sub-commands, one file each (cmd_<name>.cpp).
int cmdManifest(const std::vector<std::string>& args, Io& io);
int cmdArchive(const std::vector<std::string>& args, Io& io);
int cmdSlug(const std::vector<std::string>& args, Io& io);
int cmdExpr(const std::vector<std::string>& args, Io& io);
int cmdSession(const std::vector<std::string>& args, Io& io);
int cmdPlay(const std::vector<std::string>& args, Io& io);
int cmdImport(const std::vector<std::string>& args, Io& io);
int cmdBake(const std::vector<std::string>& args, Io& io);
int cmdCatalogue(const std::vector<std::string>& args, Io& io);

}  // namespace orbel::cli
