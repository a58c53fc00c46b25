#pragma once

#include <string>

namespace orbel::runtime_api {

// What this build of the runtime core is: the format it reads and writes and the
// libraries it was built against. Hosts show it and tests check the module loaded.
struct CoreInfo {
  std::string formatVersion;
  int structuralVersion = 0;
  std::string zlibVersion;
};

CoreInfo coreInfo();

// The same record as JSON text with camelCase keys (the form every host boundary uses).
std::string coreInfoJson();

}  // namespace orbel::runtime_api
