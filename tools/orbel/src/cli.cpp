/*
 * Parses the tool's command line, picks a sub-command from a fixed table by its first argument and
 * runs its handler on the remaining arguments. Help, version and usage text are all built from
 * that same table. Any std::exception a handler throws is caught in run, printed with the
 * sub-command's name, and turned into kExitFailure, so helpers here such as readInput and
 * writeFileAtomically report errors by throwing.
 */
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "orbel/build_info.h"

namespace orbel::cli {

// Built once on first call; the order of entries is the order `orbel help` lists them in, and
// findSubcommand returns the first entry whose name matches.
const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> table = {
      {"manifest", "parse|validate|prune FILE", "parse, validate or prune a manifest", cmdManifest},
      {"archive", "pack OUT NAME=PATH… | list FILE | open FILE", "write and read scene archives",
       cmdArchive},
      {"slug", "NAME…", "print the slug of each display name", cmdSlug},
      {"expr", "parse|eval|lint SOURCE [--context JSON] [--scope JSON]",
       "parse, evaluate or lint an expression", cmdExpr},
      {"session", "ARCHIVE", "drive a runtime handle with JSON requests on stdin", cmdSession},
      {"play", "ARCHIVE --script HOST_SCRIPT.json [--start-ns N]", "replay a host script headless",
       cmdPlay},
      {"import", "INPUT OUTPUT [--project-name NAME] [--seed N] [--viewport-glb FILE] [--diagnostics]",
       "import a glTF, GLB or scene archive into a canonical scene archive", cmdImport},
      {"catalogue", "ARCHIVE", "print the keyable properties of a scene as JSON", cmdCatalogue},
      {"bake", "ARCHIVE OUTDIR", "bake a scene archive to OUTDIR/scene.gltf and OUTDIR/scene.bin", cmdBake},
  };
  return table;
}

namespace {

void printHelp(std::ostream& os) {
  os << "orbel " << build::kAppVersion << " — scene archives from the command line\n\n"
     << "usage: orbel <command> [arguments]\n\n"
     << "commands:\n";
  for (const auto& sub : subcommands()) {
    std::string head = "  " + std::string(sub.name);
    // Pads each name so summaries start at column 12: "  slug" (6 chars) gets 6 spaces, "
    // catalogue" (11) gets 1, and a head of 12 or more still gets a single space.
    os << head << std::string(head.size() < 12 ? 12 - head.size() : 1, ' ') << sub.summary << '\n';
  }
  os << "  help        show this text, or `orbel help <command>` for one command\n"
     << "  --version   print the tool and scene format versions\n";
}

// Linear scan of the table; returns a pointer into the static table, which stays valid for the
// life of the program.
const Subcommand* findSubcommand(std::string_view name) {
  for (const auto& sub : subcommands())
    if (sub.name == name) return &sub;
  return nullptr;
}

}  // namespace

int usageError(Io& io, std::string_view subcommand, std::string_view message) {
  io.err << "orbel";
  if (!subcommand.empty()) io.err << ' ' << subcommand;
  io.err << ": " << message << '\n';
  // An empty or unknown sub-command matches no entry, so the generic usage line is printed instead
  // of a specific one.
  if (const Subcommand* sub = findSubcommand(subcommand))
    io.err << "usage: orbel " << sub->name << ' ' << sub->usage << '\n';
  else
    io.err << "usage: orbel <command> [arguments] (see `orbel help`)\n";
  return kExitUsage;
}

// "-" consumes io.in to its end, so stdin can be read only once per run.
std::string readInput(Io& io, const std::string& path) {
  if (path == "-")
    return std::string(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read `" + path + "`");
  std::ostringstream buf;
  buf << file.rdbuf();
  // Checks only badbit: an empty file yields an empty string, not an error.
  if (file.bad()) throw std::runtime_error("cannot read `" + path + "`");
  return buf.str();
}

// Writes beside the target first, so a failed write never leaves a torn file.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  // mkstemp replaces the trailing XXXXXX in place, so the temporary sits in the same folder as the
  // target and rename stays within one file system.
  std::string tmpl = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("cannot write `" + path + "`: " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried from the same offset; partial writes are
      // handled by advancing `done`.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      throw std::runtime_error("cannot write `" + path + "`: " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync before rename so the renamed file's bytes are on disk; on failure the temporary is
  // removed and the target is left untouched.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    throw std::runtime_error("cannot write `" + path + "`: " + std::strerror(err));
  }
  // mkstemp creates 0600; an archive is an ordinary document.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(tmpl.c_str(), 0666 & ~mask);
  // rename replaces any existing target in one step, so readers see either the old file or the
  // complete new one.
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    throw std::runtime_error("cannot write `" + path + "`: " + std::strerror(err));
  }
}

int run(const std::vector<std::string>& args, Io io) {
  // With no arguments the help goes to stderr and the exit is kExitUsage, unlike `orbel help`,
  // which writes to stdout and exits kExitOk.
  if (args.empty()) {
    printHelp(io.err);
    return kExitUsage;
  }
  const std::string& first = args.front();
  if (first == "--version" || first == "-V") {
    io.out << "orbel " << build::kAppVersion << " (scene format " << build::kFormatVersion << ")\n";
    return kExitOk;
  }
  if (first == "help" || first == "--help" || first == "-h") {
    if (args.size() > 1) {
      const Subcommand* sub = findSubcommand(args[1]);
      if (!sub) return usageError(io, "", "unknown command `" + args[1] + "`");
      io.out << "usage: orbel " << sub->name << ' ' << sub->usage << "\n  " << sub->summary << '\n';
      return kExitOk;
    }
    printHelp(io.out);
    return kExitOk;
  }
  const Subcommand* sub = findSubcommand(first);
  if (!sub) return usageError(io, "", "unknown command `" + first + "`");
  // Handlers receive only the arguments after the sub-command name, so their own action word is at
  // index 0.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Handlers signal expected failures through their return code; only thrown exceptions reach this
  // catch.
  try {
    return sub->handler(rest, io);
  } catch (const std::exception& e) {
    io.err << "orbel " << sub->name << ": " << e.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace orbel::cli
