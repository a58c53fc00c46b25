#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace orbel::shell {

// The file named on the command line (`orbel-editor FILE`), made absolute against the
// folder the shell was started in: the page only ever sees absolute paths, because the
// file commands refuse relative ones. Options (anything starting with "-") are skipped;
// only the first file counts. The path is not checked here: a file that cannot be read
// is reported by the page's open flow, on the start screen.
std::optional<std::string> startupFileFromArgs(const std::vector<std::string>& args, const std::string& cwd);

// startup_file: the path above, or null when none was named.
void registerStartupCommands(CommandTable& table, std::optional<std::string> path);

}  // namespace orbel::shell
