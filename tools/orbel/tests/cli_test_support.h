#pragma once

// What the command-line tests share: running the tool in-process on string
// streams, and a scratch folder for the files a sub-command reads or writes.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/schema/archive.h"

namespace orbel::cli::testing {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

inline Outcome runCli(std::vector<std::string> args, const std::string& stdinText = "") {
  std::istringstream in(stdinText);
  std::ostringstream out, err;
  const int code = orbel::cli::run(args, {in, out, err});
  return {code, out.str(), err.str()};
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bytes of a scene archive: the manifest and a glTF document with no
// content.
inline std::string sceneArchiveOf(const nlohmann::ordered_json& manifest) {
  const std::string m = manifest.dump(), g = R"({"asset":{"version":"2.0"}})";
  const std::vector<orbel::schema::StoredEntryView> entries = {{"manifest.json", orbel::schema::asBytes(m)},
                                                               {"scene.gltf", orbel::schema::asBytes(g)}};
  const orbel::schema::Bytes bytes = orbel::schema::writeStoredArchive(entries);
  return std::string(bytes.begin(), bytes.end());
}

// A scratch folder removed with the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orbel-cli-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream f(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace orbel::cli::testing
