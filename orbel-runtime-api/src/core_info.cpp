/*
 * Reports the schema's format and structural versions together with the linked zlib version,
 * either as a CoreInfo record or as compact JSON text with keys in fixed order.
 */
#include "orbel/runtime_api/core_info.h"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "orbel/schema/version.h"

namespace orbel::runtime_api {

CoreInfo coreInfo() {
  return CoreInfo{std::string(schema::FORMAT_VERSION), schema::STRUCTURAL_VERSION, zlibVersion()};
}

std::string coreInfoJson() {
  const CoreInfo info = coreInfo();
  nlohmann::ordered_json j;
  j["formatVersion"] = info.formatVersion;
  j["structuralVersion"] = info.structuralVersion;
  j["zlibVersion"] = info.zlibVersion;
  return j.dump();
}

}  // namespace orbel::runtime_api
