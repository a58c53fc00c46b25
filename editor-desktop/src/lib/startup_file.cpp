/*
 * Picks the first non-option argument as the startup file, makes it absolute and normalised, and
 * serves it to the page through the startup_file command.
 */
#include "lib/startup_file.h"

#include <filesystem>

namespace orbel::shell {

std::optional<std::string> startupFileFromArgs(const std::vector<std::string>& args, const std::string& cwd) {
  for (const std::string& arg : args) {
    if (arg.empty() || arg[0] == '-') continue;
    std::filesystem::path path(arg);
    if (path.is_relative()) path = std::filesystem::path(cwd) / path;
    // Purely lexical, without touching the disk. Example: cwd "/home/u" and "../s/./a.orb" give
    // "/home/u/../s/./a.orb", which normalises to "/home/s/a.orb".
    return path.lexically_normal().string();
  }
  return std::nullopt;
}

void registerStartupCommands(CommandTable& table, std::optional<std::string> path) {
  table.add("startup_file", CommandMode::Sync, [path = std::move(path)](const CommandCall&) -> CommandResult {
    return path ? Json(*path) : Json(nullptr);
  });
}

}  // namespace orbel::shell
