/*
 * Reads a .orb scene archive held in memory. The ZIP central directory is found (ZIP64 included)
 * and walked, and every entry name is screened for absolute paths and ".." escapes. Each entry is
 * then copied or inflated under one shared byte budget and checked against its CRC-32.
 * readSceneArchive next accepts manifest.json, finds the glTF entry the manifest names, and checks
 * that the glTF parses and that each of its buffers names an entry; it returns the other entries
 * as assets. Every failure is thrown as an ArchiveError, whose kind archiveErrorKindCode turns
 * into a short code.
 */
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "orbel/schema/archive_reader.h"
#include "orbel/schema/crc32.h"
#include "orbel/schema/manifest.h"
#include "zip_bytes.h"

namespace orbel::schema {

using namespace zipbytes;

// Maps each kind to a fixed lowercase code; a value outside the listed kinds falls through the
// switch to "unknown".
std::string_view archiveErrorKindCode(ArchiveErrorKind kind) noexcept {
  switch (kind) {
    case ArchiveErrorKind::Io: return "io";
    case ArchiveErrorKind::Zip: return "zip";
    case ArchiveErrorKind::MissingEntry: return "missing-entry";
    case ArchiveErrorKind::UnsafeName: return "unsafe-name";
    case ArchiveErrorKind::Manifest: return "manifest";
    case ArchiveErrorKind::NewerFormat: return "newer-format";
    case ArchiveErrorKind::Gltf: return "gltf";
    case ArchiveErrorKind::Buffer: return "buffer";
    case ArchiveErrorKind::OldFormat: return "old-format";
    case ArchiveErrorKind::TooLarge: return "too-large";
  }
  return "unknown";
}

// Strips one leading "./" or "/" and no more, so "./scene.bin" and "/scene.bin" both give
// "scene.bin" while "././a" gives "./a". The result views the caller's text.
std::string_view archiveEntryNameOf(std::string_view reference) noexcept {
  if (reference.substr(0, 2) == "./") return reference.substr(2);
  if (reference.substr(0, 1) == "/") return reference.substr(1);
  return reference;
}

// True for names that are absolute or whose ".." segments climb above their start; the empty name
// is not flagged.
bool isUnsafeEntryName(std::string_view name) noexcept {
  if (name.empty()) return false;
  if (name.find('\0') != std::string_view::npos) return true;
  if (name.front() == '/' || name.front() == '\\') return true;
  // A drive letter ("C:") is absolute on the platforms that have them.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return true;
  // Both separators count here: names are never written to disk by the core,
  // but a consumer on Windows would treat a backslash as one.
  long depth = 0;
  std::size_t start = 0;
  // Walks the segments between either separator and counts depth: "a/../b" goes 1, 0, 1 and
  // passes, while "a/../../b" reaches -1 at the second ".." and is refused. Empty and "." segments
  // leave the depth alone. The bound `start <= size` still visits the empty segment after a
  // trailing separator before start steps past the end.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view seg = name.substr(start, end - start);
    if (seg == "..") {
      if (--depth < 0) return true;
    } else if (!seg.empty() && seg != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

namespace {

// These helpers throw instead of returning, so callers use them as one-line guards; Zip marks a
// malformed container and Io a damaged or truncated entry.
[[noreturn]] void zipError(const std::string& reason) {
  throw ArchiveError(ArchiveErrorKind::Zip, "zip error: " + reason);
}
[[noreturn]] void ioError(const std::string& reason) {
  throw ArchiveError(ArchiveErrorKind::Io, "io error reading .orb: " + reason);
}

// One central-directory record, with its sizes and offset widened to 64 bits so ZIP64 values can
// replace the 32-bit ones in place.
struct DirEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localOffset = 0;
};

// Where the central directory lies in the buffer and how many records it declares.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// Checks [off, off + len) against the buffer by subtraction, so a huge off or len cannot wrap
// around and pass.
bool fits(ByteView buf, std::uint64_t off, std::uint64_t len) {
  return off <= buf.size() && len <= buf.size() - off;
}

// Reads the classic end record first; when a ZIP64 locator sits before it, the ZIP64 record's
// 64-bit counts and offsets replace the classic ones wholesale.
Directory locateDirectory(ByteView buf) {
  if (buf.size() < kEndRecordSize) zipError("the file is too small to be a ZIP archive");
  const long long found = findEndRecord(buf.data(), buf.size());
  if (found < 0) zipError("could not find the end of the central directory");
  const auto eocd = static_cast<std::uint64_t>(found);
  const std::uint8_t* e = buf.data() + eocd;
  std::uint32_t disk = get16(e + 4);
  std::uint32_t dirDisk = get16(e + 6);
  std::uint64_t onDisk = get16(e + 8);
  Directory d;
  d.count = get16(e + 10);
  d.size = get32(e + 12);
  d.offset = get32(e + 16);

  // A ZIP64 locator sits right before the classic end record.
  if (eocd >= 20 && get32(buf.data() + eocd - 20) == kZip64LocatorSig) {
    const std::uint8_t* loc = buf.data() + eocd - 20;
    const std::uint32_t locDisk = get32(loc + 4);
    const std::uint64_t recOffset = get64(loc + 8);
    const std::uint32_t totalDisks = get32(loc + 16);
    if (locDisk != 0 || totalDisks > 1) zipError("archives that span several disks are not supported");
    // The 56 bytes cover the record through its directory offset field at +48, so every read below
    // stays inside the buffer.
    if (!fits(buf, recOffset, 56) || get32(buf.data() + recOffset) != kZip64EndSig)
      zipError("the ZIP64 end of central directory record is missing or damaged");
    const std::uint8_t* z = buf.data() + recOffset;
    disk = get32(z + 16);
    dirDisk = get32(z + 20);
    onDisk = get64(z + 24);
    d.count = get64(z + 32);
    d.size = get64(z + 40);
    d.offset = get64(z + 48);
  }
  // All entries must be on disk 0; a count for this disk that differs from the total also means a
  // split archive.
  if (disk != 0 || dirDisk != 0 || onDisk != d.count)
    zipError("archives that span several disks are not supported");
  if (!fits(buf, d.offset, d.size)) zipError("the central directory lies outside the file");
  // Every record takes at least a fixed header, so a count larger than the directory could hold is
  // refused here. This also bounds the reserve in readDirectory.
  if (d.count > d.size / kCentralHeaderSize)
    zipError("the central directory is too short for its " + std::to_string(d.count) + " entries");
  return d;
}

// Reads the ZIP64 extended-information extra field for the values whose
// 32-bit (or 16-bit) fields are saturated.
void applyZip64Extra(DirEntry& e, const std::uint8_t* extra, std::size_t len, bool& diskSaturated) {
  // Walks (id, size) blocks. A tail shorter than a block header is ignored, and a block whose size
  // overruns the extra area is refused.
  std::size_t pos = 0;
  while (len - pos >= 4) {
    const std::uint16_t id = get16(extra + pos);
    const std::uint16_t size = get16(extra + pos + 2);
    pos += 4;
    if (size > len - pos) zipError("entry '" + e.name + "': extra field runs past its header");
    // In the 0x0001 block, 8-byte values appear only for saturated fields and always in this
    // order, so each take consumes the next one; a block too short for what is saturated is
    // refused.
    if (id == 0x0001) {
      const std::uint8_t* z = extra + pos;
      std::size_t left = size;
      auto take = [&](std::uint64_t& field) {
        if (left < 8) zipError("entry '" + e.name + "': ZIP64 extra field is too short");
        field = get64(z);
        z += 8;
        left -= 8;
      };
      if (e.uncompressedSize == 0xFFFFFFFFULL) take(e.uncompressedSize);
      if (e.compressedSize == 0xFFFFFFFFULL) take(e.compressedSize);
      if (e.localOffset == 0xFFFFFFFFULL) take(e.localOffset);
      // When diskSaturated goes in true, this block replaces it with whether its 4-byte disk
      // number is nonzero; with no such block it stays as it went in.
      if (diskSaturated) {
        if (left < 4) zipError("entry '" + e.name + "': ZIP64 extra field is too short");
        diskSaturated = get32(z) != 0;
      }
    }
    pos += size;
  }
}

std::vector<DirEntry> readDirectory(ByteView buf) {
  const Directory d = locateDirectory(buf);
  std::vector<DirEntry> out;
  // locateDirectory has already bounded count by the directory's length, so this reservation is no
  // larger than the directory can hold.
  out.reserve(static_cast<std::size_t>(d.count));
  const std::uint64_t end = d.offset + d.size;
  std::uint64_t pos = d.offset;
  for (std::uint64_t i = 0; i < d.count; ++i) {
    const std::string at = std::to_string(i);
    if (end - pos < kCentralHeaderSize) zipError("central directory entry " + at + " is truncated");
    const std::uint8_t* h = buf.data() + pos;
    if (get32(h) != kCentralSig) zipError("central directory entry " + at + " has a bad signature");
    DirEntry e;
    e.flags = get16(h + 8);
    e.method = get16(h + 10);
    e.crc = get32(h + 16);
    e.compressedSize = get32(h + 20);
    e.uncompressedSize = get32(h + 24);
    const std::uint16_t nameLen = get16(h + 28);
    const std::uint16_t extraLen = get16(h + 30);
    const std::uint16_t commentLen = get16(h + 32);
    const std::uint16_t diskStart = get16(h + 34);
    e.localOffset = get32(h + 42);
    // Summed in 64 bits, because three 16-bit lengths together can exceed 65535.
    const std::uint64_t varLen = static_cast<std::uint64_t>(nameLen) + extraLen + commentLen;
    if (end - pos - kCentralHeaderSize < varLen) zipError("central directory entry " + at + " is truncated");
    e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLen);
    if (!isValidUtf8(e.name)) zipError("central directory entry " + at + ": file name is not valid UTF-8");
    // A disk field of 0xFFFF is refused below as a split archive unless a ZIP64 block gives disk
    // 0.
    bool diskSaturated = diskStart == 0xFFFF;
    applyZip64Extra(e, h + kCentralHeaderSize + nameLen, extraLen, diskSaturated);
    if (diskStart != 0 && diskSaturated) zipError("archives that span several disks are not supported");
    pos += kCentralHeaderSize + varLen;
    out.push_back(std::move(e));
  }
  return out;
}

// Reports the budget in whole MiB, rounded down, so a 300 MiB budget reads "300".
[[noreturn]] void tooLarge(const std::string& name, std::uint64_t budget) {
  throw ArchiveError(ArchiveErrorKind::TooLarge,
                     "this file unpacks to more than " + std::to_string(budget / (1024 * 1024)) +
                         " MiB (at \u201C" + name + "\u201D), more than Orbel opens \u2014 it is damaged or not a scene");
}

// Grows `out` towards `limit` bytes: doubling, but never past the limit.
void grow(Bytes& out, std::uint64_t limit) {
  // From empty the first step is 64 KiB. 100 KiB doubles to 200 KiB, or stops at 150 KiB if that
  // is the limit; callers grow only while the buffer is below the limit.
  const std::uint64_t cur = out.size();
  std::uint64_t next = std::max<std::uint64_t>(cur * 2, 64 * 1024);
  next = std::min(next, limit);
  out.resize(static_cast<std::size_t>(next));
}

// Reads one entry's bytes through a limit of `remaining + 1` bytes, so that
// whatever the size fields claim, no more than the budget is ever held.
Bytes readEntry(ByteView buf, const DirEntry& e, std::uint64_t remaining, std::uint64_t budget) {
  // Only stored (0) and deflated (8) entries without the encryption flag are read.
  const std::string quoted = "'" + e.name + "'";
  if (e.flags & 0x0001U) zipError("entry " + quoted + " is encrypted, which is not supported");
  if (e.method != 0 && e.method != 8)
    zipError("entry " + quoted + " uses compression method " + std::to_string(e.method) +
             ", which is not supported");
  if (!fits(buf, e.localOffset, kLocalHeaderSize)) zipError("entry " + quoted + ": local header lies outside the file");
  const std::uint8_t* lh = buf.data() + e.localOffset;
  if (get32(lh) != kLocalSig) zipError("entry " + quoted + ": bad local header signature");
  // The payload starts after the local header's own name and extra lengths, which can differ from
  // the central record's.
  const std::uint64_t dataStart = e.localOffset + kLocalHeaderSize + get16(lh + 26) + get16(lh + 28);
  // A start past the end leaves zero bytes available, so the checks below report truncation
  // instead of reading outside the buffer.
  const std::uint64_t available = dataStart <= buf.size() ? buf.size() - dataStart : 0;
  // One byte beyond the remaining budget is allowed, so that reaching it proves the entry is too
  // large.
  const std::uint64_t limit = std::min<std::uint64_t>(remaining + 1, SIZE_MAX);

  Bytes out;
  if (e.method == 0) {
    // With remaining 10 and a declared 100-byte payload, n is 11 and TooLarge is raised before
    // anything is copied. The size check comes first, so an entry that is both oversized and
    // truncated reports TooLarge.
    const std::uint64_t n = std::min({e.compressedSize, available, limit});
    if (n > remaining) tooLarge(e.name, budget);
    if (n < e.compressedSize) ioError("unexpected end of file in entry " + quoted);
    out.assign(buf.begin() + static_cast<std::ptrdiff_t>(dataStart),
               buf.begin() + static_cast<std::ptrdiff_t>(dataStart + n));
  } else {
    // The declared size only sizes the first allocation, and that is capped.
    out.resize(static_cast<std::size_t>(std::min({e.uncompressedSize, kFirstAllocationCap, limit})));
    z_stream zs{};
    // Negative window bits select raw deflate, the form ZIP stores, with no zlib header. The Guard
    // releases zlib's state on every exit, including the throws below.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) ioError("cannot start inflating entry " + quoted);
    struct Guard {
      z_stream* s;
      ~Guard() { inflateEnd(s); }
    } guard{&zs};
    // in and inLeft are clamped to the buffer, so a declared compressed size that runs past the
    // end only leaves inflate with less input.
    const std::uint8_t* in = buf.data() + std::min<std::uint64_t>(dataStart, buf.size());
    std::uint64_t inLeft = std::min(e.compressedSize, available);
    std::uint64_t produced = 0;
    constexpr std::uint64_t kChunk = 1U << 30;  // zlib counts in 32-bit units
    for (;;) {
      // Once the output has reached the limit, decoding stops and the check after the loop
      // decides; otherwise the buffer grows.
      if (produced == out.size()) {
        if (produced >= limit) break;
        grow(out, limit);
      }
      // Input is fed in chunks of at most 1 GiB because zlib's counters are 32-bit; a new chunk is
      // given only once the last one is used up.
      if (zs.avail_in == 0 && inLeft > 0) {
        const std::uint64_t n = std::min(inLeft, kChunk);
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = static_cast<uInt>(n);
        in += n;
        inLeft -= n;
      }
      const std::uint64_t room = std::min<std::uint64_t>(out.size() - produced, kChunk);
      zs.next_out = out.data() + produced;
      zs.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&zs, Z_NO_FLUSH);
      // produced advances by the part of the offered room that inflate filled.
      produced += room - zs.avail_out;
      // Stream end ends the entry; any compressed bytes left after it are not examined.
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK) continue;
      // No progress was possible: with room left for output that means the
      // compressed data ran out before the stream ended.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0)
        ioError("unexpected end of compressed data in entry " + quoted);
      if (rc == Z_MEM_ERROR) ioError("out of memory while inflating entry " + quoted);
      // Any other return, such as Z_DATA_ERROR, or Z_BUF_ERROR with input still left, is reported
      // as corrupt data with zlib's message when it has one.
      ioError("corrupt deflate data in entry " + quoted + (zs.msg ? std::string(": ") + zs.msg : std::string()));
    }
    if (produced > remaining) tooLarge(e.name, budget);
    out.resize(static_cast<std::size_t>(produced));
    // The budget counts bytes produced, not bytes reserved: without this, each
    // entry that merely claims a large size would keep its first allocation.
    out.shrink_to_fit();
  }
  // Both paths are checked against the central record's CRC-32, over the bytes actually held.
  if (crc32(out) != e.crc) ioError("checksum mismatch in entry " + quoted);
  return out;
}

// Syntax errors and numbers out of range alike (both are the library's exceptions).
std::string parseErrorText(const nlohmann::json::exception& e) {
  std::string what = e.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
    what.erase(0, close + 2);
  return what;
}

}  // namespace

// Runs acceptManifest and turns its refusals into ArchiveErrors. OldFormat and NewerFormat keep
// kinds of their own, and Invalid, like any reason not listed, becomes Manifest.
AcceptedManifest acceptSceneManifest(std::string_view text) {
  try {
    ParsedManifest parsed = acceptManifest(text);
    return {std::move(parsed.manifest), std::move(parsed.warnings)};
  } catch (const ManifestRefused& e) {
    switch (e.reason()) {
      case ManifestRefusal::OldFormat: throw ArchiveError(ArchiveErrorKind::OldFormat, e.message());
      case ManifestRefusal::NewerFormat: throw ArchiveError(ArchiveErrorKind::NewerFormat, e.message());
      case ManifestRefusal::Invalid: break;
    }
    throw ArchiveError(ArchiveErrorKind::Manifest, e.message());
  }
}

// Every name is screened before any entry is read, so one unsafe name refuses the archive before
// anything is inflated.
SceneArchive readSceneArchive(ByteView archive, const SceneArchiveOptions& options) {
  const std::vector<DirEntry> dir = readDirectory(archive);
  for (const auto& e : dir)
    if (isUnsafeEntryName(e.name))
      throw ArchiveError(ArchiveErrorKind::UnsafeName, "unsafe zip entry name (path traversal / absolute)");

  SceneArchive out;
  std::map<std::string, Bytes, std::less<>> files;
  // One budget spans all entries. readEntry refuses any entry larger than what is left, so
  // remaining never wraps below zero.
  std::uint64_t remaining = options.budget;
  for (const auto& e : dir) {
    Bytes data = readEntry(archive, e, remaining, options.budget);
    remaining -= data.size();
    // With duplicate names, the later entry's bytes replace the earlier ones and entryNames lists
    // the name once, at its first position; both copies count against the budget.
    auto [it, inserted] = files.try_emplace(e.name);
    if (inserted) out.entryNames.push_back(e.name);
    it->second = std::move(data);
  }

  // manifest.json must match exactly; unlike the glTF path, it is not normalised.
  auto manifestIt = files.find("manifest.json");
  if (manifestIt == files.end())
    throw ArchiveError(ArchiveErrorKind::MissingEntry, "missing required entry in .orb archive: manifest.json");
  const std::string_view manifestText(reinterpret_cast<const char*>(manifestIt->second.data()),
                                      manifestIt->second.size());
  AcceptedManifest accepted;
  try {
    // A caller's acceptManifest may replace the default. Its ArchiveErrors pass through unchanged,
    // and other std::exceptions become Manifest errors.
    accepted = options.acceptManifest ? options.acceptManifest(manifestText) : acceptSceneManifest(manifestText);
  } catch (const ArchiveError&) {
    throw;
  } catch (const std::exception& e) {
    throw ArchiveError(ArchiveErrorKind::Manifest, std::string("manifest.json deserialisation failed: ") + e.what());
  }

  // The glTF entry defaults to scene.gltf. When the manifest's scene.gltfPath is a string, that
  // path is used with one leading "./" or "/" stripped; any other shape of manifest keeps the
  // default.
  std::string gltfName = "scene.gltf";
  if (accepted.manifest.is_object()) {
    auto scene = accepted.manifest.find("scene");
    if (scene != accepted.manifest.end() && scene->is_object()) {
      auto path = scene->find("gltfPath");
      if (path != scene->end() && path->is_string()) gltfName = archiveEntryNameOf(path->get_ref<const std::string&>());
    }
  }
  auto gltfIt = files.find(gltfName);
  if (gltfIt == files.end())
    throw ArchiveError(ArchiveErrorKind::MissingEntry, "missing required entry in .orb archive: " + gltfName);
  nlohmann::json gltf;
  try {
    gltf = nlohmann::json::parse(gltfIt->second.begin(), gltfIt->second.end());
  } catch (const nlohmann::json::exception& e) {
    throw ArchiveError(ArchiveErrorKind::Gltf, "scene.gltf deserialisation failed: " + parseErrorText(e));
  }
  auto gltfFail = [](const std::string& why) {
    throw ArchiveError(ArchiveErrorKind::Gltf, "scene.gltf deserialisation failed: " + why);
  };
  // Only this structure is required of the glTF: an object whose asset.version is a string.
  if (!gltf.is_object()) gltfFail("invalid type: expected a glTF document object");
  auto asset = gltf.find("asset");
  if (asset == gltf.end()) gltfFail("missing field `asset`");
  if (!asset->is_object() || !asset->contains("version") || !(*asset)["version"].is_string())
    gltfFail("`asset.version` must be a string");
  // buffers is optional. When it is present, each buffer's uri, whatever its form, must name an
  // entry of this archive after the same leading "./" or "/" stripping.
  if (auto buffers = gltf.find("buffers"); buffers != gltf.end()) {
    if (!buffers->is_array()) gltfFail("`buffers` must be a list");
    for (std::size_t i = 0; i < buffers->size(); ++i) {
      const auto& b = (*buffers)[i];
      if (!b.is_object()) gltfFail("`buffers[" + std::to_string(i) + "]` must be an object");
      auto bufferFail = [i](const std::string& why) {
        throw ArchiveError(ArchiveErrorKind::Buffer, "scene.gltf buffers[" + std::to_string(i) +
                                                         "] cannot be resolved inside the .orb archive: " + why);
      };
      auto uri = b.find("uri");
      if (uri == b.end())
        bufferFail(
            "no `uri` \u2014 a uri-less buffer is only valid inside a GLB container; the archive form must name its "
            "entry (e.g. `scene.bin`)");
      if (!uri->is_string()) bufferFail("`uri` is not a string");
      const std::string_view name = archiveEntryNameOf(uri->get_ref<const std::string&>());
      if (files.find(name) == files.end())
        bufferFail("no entry named `" + std::string(name) + "` in the archive");
    }
  }

  // The manifest and glTF entries are moved out of the map, so assets holds every other entry,
  // buffers included; entryNames still lists all names.
  files.erase(std::string("manifest.json"));
  files.erase(gltfName);
  out.manifest = std::move(accepted.manifest);
  out.warnings = std::move(accepted.warnings);
  out.gltf = std::move(gltf);
  out.assets = std::move(files);
  return out;
}

}  // namespace orbel::schema
