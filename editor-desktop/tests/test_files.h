/*
 * readFile returns a file's bytes unchanged in binary mode, and writeFile replaces a file's
 * content, optionally setting mode 0755 so that a shell script written with it can be run as a
 * program.
 */
#pragma once

// Whole-file reads and writes for the shell's tests.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orbel::shell::test_files {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& text, bool executable = false) {
  // The temporary stream is flushed and closed at the end of this statement, so chmod acts on the
  // finished file.
  std::ofstream(p, std::ios::binary) << text;
  if (executable) ::chmod(p.c_str(), 0755);
}

}  // namespace orbel::shell::test_files
