#include "cli.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "orbel/build_info.h"

namespace orbel::cli {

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
      {"import", "MODEL OUT", "import a glTF or GLB model into a scene archive", cmdImport},
      {"bake", "ARCHIVE OUT_DIR", "bake a scene archive to scene.gltf and scene.bin", cmdBake},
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
    os << head << std::string(head.size() < 12 ? 12 - head.size() : 1, ' ') << sub.summary << '\n';
  }
  os << "  help        show this text, or `orbel help <command>` for one command\n"
     << "  --version   print the tool and scene format versions\n";
}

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
  if (const Subcommand* sub = findSubcommand(subcommand))
    io.err << "usage: orbel " << sub->name << ' ' << sub->usage << '\n';
  else
    io.err << "usage: orbel <command> [arguments] (see `orbel help`)\n";
  return kExitUsage;
}

std::string readInput(Io& io, const std::string& path) {
  if (path == "-")
    return std::string(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read `" + path + "`");
  std::ostringstream buf;
  buf << file.rdbuf();
  if (file.bad()) throw std::runtime_error("cannot read `" + path + "`");
  return buf.str();
}

int run(const std::vector<std::string>& args, Io io) {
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
  std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    return sub->handler(rest, io);
  } catch (const std::exception& e) {
    io.err << "orbel " << sub->name << ": " << e.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace orbel::cli
