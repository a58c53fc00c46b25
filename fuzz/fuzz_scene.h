#pragma once

// Records the runtime-handle fuzz targets build their scenes from.

#include <cstdio>
#include <string>

#include "orbel/runtime_api/handle.h"

namespace orbel::fuzz {

using orbel::runtime_api::OJson;

// A lowercase version-4 UUID that differs with n.
inline std::string uuid(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d%04x", n);
  return buf;
}

// One `bindings` record; `extra` adds fields such as min / max / options.
inline OJson input(const char* id, const char* kind, OJson value, unsigned n, OJson extra = OJson::object()) {
  OJson def = {{"kind", kind}};
  if (!value.is_null()) def["value"] = std::move(value);
  OJson record = {{"id", id}, {"uuid", uuid(n)}, {"kind", kind}, {"default", def}};
  record.update(extra);
  return record;
}

}  // namespace orbel::fuzz
