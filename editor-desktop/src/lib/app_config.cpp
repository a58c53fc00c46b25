/*
 * Copies the compiled-in build constants into an AppConfig and registers get_app_version.
 */
#include "lib/app_config.h"

#include "orbel/build_info.h"

namespace orbel::shell {

AppConfig buildAppConfig() {
  return AppConfig{build::kProductName, build::kAppVersion,    build::kFormatVersion,
                   build::kBuildCommit, build::kAppIdentifier, build::kShellPackage};
}

void registerAppCommands(CommandTable& table, const AppConfig& config) {
  // The version is copied into the lambda, so the command does not depend on config outliving the
  // table.
  table.add("get_app_version", CommandMode::Sync,
            [version = config.appVersion](const CommandCall&) -> CommandResult { return Json(version); });
}

}  // namespace orbel::shell
