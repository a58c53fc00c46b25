// The stored ZIP reader on arbitrary bytes. Only StoredZipError may escape;
// whatever it accepts must survive a write and a second read unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "orbel/schema/archive.h"

using namespace orbel::schema;

namespace {

std::vector<StoredEntryView> viewsOf(const ArchiveFiles& files) {
  std::vector<StoredEntryView> views;
  views.reserve(files.size());
  for (const auto& [name, data] : files.entries()) views.push_back({name, data});
  return views;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  ArchiveFiles files;
  try {
    files = readStoredArchive(input);
  } catch (const StoredZipError& e) {
    const std::string what = e.what();
    ORBEL_FUZZ_CHECK(what.rfind("[stored-zip-read] ", 0) == 0 || what.rfind("readU16LE", 0) == 0 ||
                         what.rfind("readU32LE", 0) == 0,
                     "unexpected refusal text: %s", what.c_str());
    return 0;
  }

  // Payloads are slices of the input, and names are unique after replacement.
  std::size_t total = 0;
  for (const auto& [name, bytes] : files.entries()) {
    total += bytes.size();
    ORBEL_FUZZ_CHECK(files.find(name) == &bytes, "lookup of '%s' lands elsewhere", name.c_str());
  }
  ORBEL_FUZZ_CHECK(total <= size, "%zu payload bytes out of a %zu byte archive", total, size);

  // Anything read must be writable again (names and sizes came from 16/32-bit fields).
  const Bytes written = writeStoredArchive(viewsOf(files));
  const ArchiveFiles back = readStoredArchive(written);
  ORBEL_FUZZ_CHECK(back.entries() == files.entries(), "%zu entries read back as %zu", files.size(), back.size());

  // The writer is deterministic: the same entries give the same bytes.
  ORBEL_FUZZ_CHECK(writeStoredArchive(viewsOf(back)) == written, "second write differs");
  return 0;
}
