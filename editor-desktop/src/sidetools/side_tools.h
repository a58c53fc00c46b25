#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "commands/command_table.h"

namespace orbel::shell {

// Where the side tools are and how long they may run.
struct SideToolConfig {
  // The folder of the running executable; throws std::runtime_error when it cannot be found.
  std::function<std::filesystem::path()> toolFolder;
  std::chrono::milliseconds matcLimit{std::chrono::minutes(5)};
  std::chrono::milliseconds cmgenLimit{std::chrono::seconds(120)};
};

std::filesystem::path runningExecutableFolder();

// Registers compile_material (matc) and bake_environment (cmgen).
void registerSideToolCommands(CommandTable& table, SideToolConfig config);

}  // namespace orbel::shell
