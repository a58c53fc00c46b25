// The runtime module's JavaScript surface. Records cross as JSON text; each
// handle added later gets an explicit dispose so the editor frees what it replaces.
#include <emscripten/bind.h>

#include "orbel/runtime_api/core_info.h"

namespace {
std::string formatVersion() { return orbel::runtime_api::coreInfo().formatVersion; }
}  // namespace

EMSCRIPTEN_BINDINGS(orbel_runtime) {
  emscripten::function("coreInfoJson", &orbel::runtime_api::coreInfoJson);
  emscripten::function("formatVersion", &formatVersion);
}
