#pragma once

// The stored ZIP container that the editor and the runtime core write, and the
// stored-only reader the editor uses for project files and the archives it
// post-processes. Every entry is stored (method 0) with a fixed time and date,
// so the same content always gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbel::schema {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Refusal of the stored writer; the message begins with "[orb-zip]".
class ArchiveWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refusal of the stored reader; the message begins with "[stored-zip-read]"
// (or names readU16LE / readU32LE for a number read outside the buffer).
class StoredZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry handed to the writer. The bytes are only borrowed: the writer
// copies each of them exactly once, into the output.
struct StoredEntryView {
  std::string_view name;  // UTF-8, "/" separated, relative to the archive root
  ByteView data;
};

// Writes the entries, in the given order, as one stored ZIP archive. Throws
// ArchiveWriteError for a name longer than 65,535 bytes, a payload of 4 GiB or
// more, more than 65,535 entries or an archive whose offsets would pass 4 GiB
// (none of these fits a plain ZIP).
Bytes writeStoredArchive(std::span<const StoredEntryView> entries);

// The files of an archive by name, in the order the names first appear. A later
// entry of the same name replaces an earlier one's bytes.
class ArchiveFiles {
 public:
  // Returns nullptr when there is no such entry. Lookup is by exact name.
  const Bytes* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Inserts or replaces.
  void put(std::string name, Bytes data);

  const std::vector<std::pair<std::string, Bytes>>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, Bytes>> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Reads a stored-only archive. Throws StoredZipError with the reader's message;
// nothing is returned on a refusal.
ArchiveFiles readStoredArchive(ByteView archive);

}  // namespace orbel::schema
