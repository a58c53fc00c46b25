#pragma once

// The real models beside the project (../shared/models), read once per run.

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace orbel::bench {

inline const std::string& modelBytes(const std::string& name) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const std::string path = std::string(ORBEL_SOURCE_DIR) + "/../shared/models/" + name;
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return cache.emplace(name, std::string(std::istreambuf_iterator<char>(f), {})).first->second;
}

}  // namespace orbel::bench
