/*
 * Provides the byte-level ZIP helpers that readSceneArchive also uses (a UTF-8 name check and the
 * end-record search), plus a writer and a reader for archives of stored entries only.
 * writeStoredArchive lays out each local header and payload, then the central directory and the
 * end record, in one buffer reserved up front, and checksums each payload as it copies it.
 * readStoredArchive first validates the whole central directory and each local header, then copies
 * and checks every payload into an ArchiveFiles. ArchiveFiles keeps entries in insertion order
 * with a name index for lookup. Errors are thrown as ArchiveWriteError or StoredZipError.
 */
#include <cstring>
#include <string>

#include "orbel/schema/archive.h"
#include "orbel/schema/crc32.h"
#include "zip_bytes.h"

namespace orbel::schema {

namespace zipbytes {

// Strict UTF-8. Lead bytes C0, C1 and F5 to FF are refused, as are stray continuation bytes,
// overlong three- and four-byte forms, surrogates and values above U+10FFFF. Example: ED A0 80
// decodes to D800, a surrogate, and fails; E0 80 80 decodes to 0, below 0x800, and fails.
bool isValidUtf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1FU;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0FU;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07U;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string fails.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0U) != 0x80U) return false;
      cp = (cp << 6) | (p[i + k] & 0x3FU);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Scans backward from the last offset where a full end record fits, going no further back than the
// longest comment allows. Returns the signature nearest the end, or -1.
long long findEndRecord(const std::uint8_t* data, std::size_t size) noexcept {
  if (size < kEndRecordSize) return -1;
  const std::size_t start = size - kEndRecordSize;
  const std::size_t stop = start > kMaxCommentSize ? start - kMaxCommentSize : 0;
  // pos counts down and the test at the bottom stops at stop itself, so the unsigned index never
  // wraps below zero.
  for (std::size_t pos = start;; --pos) {
    if (get32(data + pos) == kEndSig) return static_cast<long long>(pos);
    if (pos == stop) break;
  }
  return -1;
}

}  // namespace zipbytes

using namespace zipbytes;

namespace {

// Payloads pass in pieces small enough to stay in the first-level cache
// between the checksum reading them and the copy.
constexpr std::size_t kCopyPiece = 16 * 1024;

// Appends `data` to `out` (whose capacity already holds it) and returns its CRC-32.
std::uint32_t copyWithCrc(ByteView data, Bytes& out) {
  // The running CRC starts at 0 and each piece extends it, so the result is the CRC-32 of all of
  // data; empty data gives 0.
  std::uint32_t crc = 0;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const std::size_t n = left < kCopyPiece ? left : kCopyPiece;
    crc = crc32Update(crc, p, n);
    out.insert(out.end(), p, p + n);
    p += n;
    left -= n;
  }
  return crc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

Bytes writeStoredArchive(std::span<const StoredEntryView> entries) {
  // Plain ZIP caps apply: at most 65535 entries, names of at most 65535 bytes, payloads below 4
  // GiB, and every offset the directory stores must fit 32 bits. This first pass computes each
  // entry's offset and the two region sizes without copying anything.
  constexpr std::uint64_t kMax32 = 0xFFFFFFFFULL;
  if (entries.size() > 0xFFFF)
    throw ArchiveWriteError("[orb-zip] too many entries for plain zip: " +
                            std::to_string(entries.size()) + " (max 65535; ZIP64 not supported)");
  std::vector<std::uint32_t> crcs(entries.size());
  std::vector<std::uint32_t> offsets(entries.size());
  std::uint64_t local = 0;
  std::uint64_t central = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.name.size() > 0xFFFF)
      throw ArchiveWriteError("[orb-zip] entry name too long: " + std::string(e.name) + " (" +
                              std::to_string(e.name.size()) + " bytes; max 65535)");
    if (e.data.size() > kMax32)
      throw ArchiveWriteError("[orb-zip] entry payload too large for plain zip: " +
                              std::string(e.name) + " (" + std::to_string(e.data.size()) +
                              " bytes; max 4 GiB; ZIP64 not supported)");
    // Every offset the directory records must fit its 32-bit field.
    if (local > kMax32)
      throw ArchiveWriteError("[orb-zip] archive too large for plain zip: entry " +
                              std::string(e.name) + " would start past 4 GiB (ZIP64 not supported)");
    offsets[i] = static_cast<std::uint32_t>(local);
    // After the loop, local is where the central directory starts and central is its length; both
    // go into the end record's 32-bit fields.
    local += kLocalHeaderSize + e.name.size() + e.data.size();
    central += kCentralHeaderSize + e.name.size();
  }
  if (local > kMax32 || central > kMax32)
    throw ArchiveWriteError(
        "[orb-zip] archive too large for plain zip: the central directory would start past 4 GiB "
        "(ZIP64 not supported)");
  const std::uint64_t total = local + central + kEndRecordSize;
  // Where size_t is 32 bits, the whole archive must also be addressable.
  if (total > static_cast<std::uint64_t>(SIZE_MAX))
    throw ArchiveWriteError("[orb-zip] archive too large for this platform's memory");

  // The output is appended to its reserved size rather than sized up front, so
  // no byte is zero-filled before it is written; each payload is checksummed
  // and copied in the same pass, its header's CRC filled in after.
  Bytes out;
  out.reserve(static_cast<std::size_t>(total));
  // Sized for the central header, the largest of the three records, so one buffer serves local
  // headers, central headers and the end record.
  std::uint8_t header[kCentralHeaderSize];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto nameLen = static_cast<std::uint16_t>(e.name.size());
    const auto dataLen = static_cast<std::uint32_t>(e.data.size());
    std::uint8_t* h = header;
    // Apart from the CRC, sizes, name length and offsets, every header field is a constant, so the
    // same entries always give the same bytes.
    put32(h + 0, kLocalSig);
    put16(h + 4, 10);
    put16(h + 6, 0);
    put16(h + 8, 0);
    put16(h + 10, 0);
    put16(h + 12, 33);
    put32(h + 14, 0);  // the CRC, once the payload has been through
    put32(h + 18, dataLen);
    put32(h + 22, dataLen);
    put16(h + 26, nameLen);
    put16(h + 28, 0);
    const std::size_t at = out.size();
    out.insert(out.end(), h, h + kLocalHeaderSize);
    out.insert(out.end(), e.name.begin(), e.name.end());
    crcs[i] = copyWithCrc(e.data, out);
    // at is a byte offset, so the CRC lands in this entry's header even though the buffer has
    // grown since.
    put32(out.data() + at + 14, crcs[i]);
  }
  // Central records follow in the same order as the local ones, and each points back at its local
  // header through offsets[i].
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto nameLen = static_cast<std::uint16_t>(e.name.size());
    const auto dataLen = static_cast<std::uint32_t>(e.data.size());
    std::uint8_t* p = header;
    put32(p + 0, kCentralSig);
    put16(p + 4, 778);
    put16(p + 6, 10);
    put16(p + 8, 0);
    put16(p + 10, 0);
    put16(p + 12, 0);
    put16(p + 14, 33);
    put32(p + 16, crcs[i]);
    put32(p + 20, dataLen);
    put32(p + 24, dataLen);
    put16(p + 28, nameLen);
    put16(p + 30, 0);
    put16(p + 32, 0);
    put16(p + 34, 0);
    put16(p + 36, 0);
    put32(p + 38, 0x81A40000U);
    put32(p + 42, offsets[i]);
    out.insert(out.end(), p, p + kCentralHeaderSize);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  std::uint8_t* p = header;
  put32(p + 0, kEndSig);
  put16(p + 4, 0);
  put16(p + 6, 0);
  // The entry count goes into both the this-disk and the total fields; the directory size and its
  // offset (the end of the last payload) come from the first pass.
  put16(p + 8, static_cast<std::uint16_t>(entries.size()));
  put16(p + 10, static_cast<std::uint16_t>(entries.size()));
  put32(p + 12, static_cast<std::uint32_t>(central));
  put32(p + 16, static_cast<std::uint32_t>(local));
  put16(p + 20, 0);
  out.insert(out.end(), p, p + kEndRecordSize);
  return out;
}

// ---------------------------------------------------------------------------
// ArchiveFiles

const Bytes* ArchiveFiles::find(std::string_view name) const {
  // Looks the name up in the index and returns the stored bytes, or nullptr when the name is
  // absent.
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// A repeated name replaces the bytes but keeps the entry's first position; a new name is appended
// and indexed by its position.
void ArchiveFiles::put(std::string name, Bytes data) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(data);
    return;
  }
  // The index takes its copy of name before name is moved into entries_; the reverse order would
  // index a moved-from string.
  index_.emplace(name, entries_.size());
  entries_.emplace_back(std::move(name), std::move(data));
}

// ---------------------------------------------------------------------------
// Stored reader

namespace {

// Bounds-checked little-endian reads over the archive; any read past the end throws StoredZipError
// naming the offset.
struct Reader {
  ByteView buf;

  // off > size is tested first so that size - off cannot wrap.
  std::uint16_t u16(std::uint64_t off) const {
    if (off > buf.size() || buf.size() - off < 2)
      throw StoredZipError("readU16LE: offset " + std::to_string(off) + " out of bounds");
    return get16(buf.data() + off);
  }
  std::uint32_t u32(std::uint64_t off) const {
    if (off > buf.size() || buf.size() - off < 4)
      throw StoredZipError("readU32LE: offset " + std::to_string(off) + " out of bounds");
    return get32(buf.data() + off);
  }
  // Whether [off, off + len) lies inside the buffer.
  bool fits(std::uint64_t off, std::uint64_t len) const {
    return off <= buf.size() && len <= buf.size() - off;
  }
};

// The fields of one central record that the stored reader needs; dataStart is worked out from the
// local header.
struct CentralEntry {
  std::string name;
  std::uint16_t method;
  std::uint32_t crc;
  std::uint32_t compressedSize;
  std::uint32_t uncompressedSize;
  std::uint64_t dataStart;
};

[[noreturn]] void fail(const std::string& message) { throw StoredZipError("[stored-zip-read] " + message); }

}  // namespace

// Reads only the classic end record: count, directory size and offset come from its 16- and 32-bit
// fields, and disk numbers are not consulted.
ArchiveFiles readStoredArchive(ByteView archive) {
  const Reader r{archive};
  if (archive.size() < kEndRecordSize) fail("buffer too small for a ZIP archive");
  const long long found = findEndRecord(archive.data(), archive.size());
  if (found < 0) fail("end-of-central-directory signature not found");
  const auto eocd = static_cast<std::uint64_t>(found);
  const std::uint16_t count = r.u16(eocd + 10);
  const std::uint32_t dirSize = r.u32(eocd + 12);
  const std::uint32_t dirOffset = r.u32(eocd + 16);
  if (!r.fits(dirOffset, dirSize)) fail("central directory extends past end of buffer");

  std::vector<CentralEntry> dir;
  dir.reserve(count);
  std::uint64_t pos = dirOffset;
  // Every record, its local header and its payload range are validated before any payload is
  // copied, so a bad record anywhere refuses the archive without copying anything.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string at = std::to_string(i);
    if (!r.fits(pos, kCentralHeaderSize)) fail("truncated central header at entry " + at);
    if (r.u32(pos) != kCentralSig) fail("bad central file header signature at entry " + at);
    CentralEntry e;
    e.method = r.u16(pos + 10);
    e.crc = r.u32(pos + 16);
    e.compressedSize = r.u32(pos + 20);
    e.uncompressedSize = r.u32(pos + 24);
    const std::uint16_t nameLen = r.u16(pos + 28);
    const std::uint16_t extraLen = r.u16(pos + 30);
    const std::uint16_t commentLen = r.u16(pos + 32);
    const std::uint32_t localOffset = r.u32(pos + 42);
    // The name is bounded by the buffer, not by the directory's own range.
    if (!r.fits(pos + kCentralHeaderSize, nameLen)) fail("central header name out of bounds at entry " + at);
    e.name.assign(reinterpret_cast<const char*>(archive.data() + pos + kCentralHeaderSize), nameLen);
    if (!isValidUtf8(e.name)) fail("entry " + at + ": file name is not valid UTF-8");
    const std::string quoted = "entry '" + e.name + "'";
    if (!r.fits(localOffset, kLocalHeaderSize)) fail(quoted + ": local header offset out of range");
    if (r.u32(localOffset) != kLocalSig) fail(quoted + ": missing local file header signature");
    const std::uint16_t localNameLen = r.u16(localOffset + 26);
    const std::uint16_t localExtraLen = r.u16(localOffset + 28);
    // The payload follows the local header's own name and extra lengths.
    e.dataStart = static_cast<std::uint64_t>(localOffset) + kLocalHeaderSize + localNameLen + localExtraLen;
    if (!r.fits(e.dataStart, e.compressedSize)) fail(quoted + ": payload extends past end of buffer");
    // Stepping past the extra and comment fields too puts pos on the next record, which the next
    // iteration checks for fit.
    pos += kCentralHeaderSize + static_cast<std::uint64_t>(nameLen) + extraLen + commentLen;
    dir.push_back(std::move(e));
  }

  ArchiveFiles files;
  // Payloads of a well-formed archive are disjoint slices of it, so together
  // they never exceed its size; entries that point at shared bytes could
  // otherwise make a small file expand without bound.
  std::uint64_t copied = 0;
  for (auto& e : dir) {
    const std::string quoted = "entry '" + e.name + "'";
    // Only stored entries with equal sizes are taken; compressed ones are refused, not inflated.
    if (e.method != 0)
      fail(quoted + " uses compression method " + std::to_string(e.method) +
           "; only Stored (0) is supported");
    if (e.compressedSize != e.uncompressedSize)
      fail(quoted + " has compressedSize (" + std::to_string(e.compressedSize) +
           ") !== uncompressedSize (" + std::to_string(e.uncompressedSize) + ") for Stored method");
    // Example: a 1024-byte archive with two entries that both point at one 900-byte payload totals
    // 1800 and fails at the second entry.
    copied += e.compressedSize;
    if (copied > archive.size()) fail(quoted + ": payload overlaps another entry");
    const ByteView payload = archive.subspan(static_cast<std::size_t>(e.dataStart), e.compressedSize);
    // Checked and copied in one pass; a mismatch drops the copy with the rest.
    Bytes data;
    data.reserve(payload.size());
    const std::uint32_t got = copyWithCrc(payload, data);
    if (got != e.crc)
      fail(quoted + ": CRC mismatch (expected " + std::to_string(e.crc) + ", got " + std::to_string(got) + ")");
    // Through ArchiveFiles::put, a duplicate name keeps its first position and takes the last
    // entry's bytes.
    files.put(std::move(e.name), std::move(data));
  }
  return files;
}

}  // namespace orbel::schema
