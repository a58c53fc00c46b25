/*
 * build lays out each Entry as a local header, its name and its payload, collecting the matching
 * central headers in a second string. It then appends that directory, an optional ZIP64 end record
 * with its locator, and the end record with the comment. An override on an Entry replaces the
 * computed CRC or size in both headers, so tests can write archives whose fields disagree with
 * their data. Deflated payloads come from zlib.
 */
#pragma once

// A small ZIP builder for tests, written from the format itself rather than
// with the code under test, so that archives of every shape (deflated, ZIP64,
// lying size fields, damaged headers) can be made on the spot.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orbel::testzip {

struct Entry {
  // The three-argument form lets brace lists give name, data and method. Every other field keeps
  // its default.
  Entry(std::string n, std::string d, std::uint16_t m = 0) : name(std::move(n)), data(std::move(d)), method(m) {}
  std::string name;
  std::string data;         // the uncompressed content
  std::uint16_t method = 0;  // 0 stored, 8 deflated, anything else written as stored bytes
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;    // override of the computed CRC
  std::optional<std::uint64_t> usize;  // override of the declared uncompressed size
  std::optional<std::uint64_t> csize;  // override of the declared compressed size
  bool zip64 = false;                  // sizes and offset through the ZIP64 extra field
};

struct Options {
  bool zip64End = false;  // write ZIP64 end record and locator
  std::string comment;
};

// All writers are little-endian, as ZIP requires. put32 keeps only the low 32 bits of its
// argument.
inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint64_t v) {
  put16(s, static_cast<std::uint32_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, v & 0xFFFFFFFFULL);
  put32(s, v >> 32);
}
// set16 and set32 overwrite bytes in place. The caller must keep at and at+1 (or at+3) within the
// string.
inline void set16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void set32(std::string& s, std::size_t at, std::uint32_t v) {
  set16(s, at, v & 0xFFFF);
  set16(s, at + 2, v >> 16);
}
inline std::uint32_t get32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Negative window bits produce raw deflate with no zlib header or trailer, as ZIP method 8
// expects. One Z_FINISH call suffices because the output is sized by deflateBound. The result is
// then trimmed to total_out.
inline std::string rawDeflate(const std::string& data, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

inline std::uint32_t zlibCrc(const std::string& data) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string build(const std::vector<Entry>& entries, const Options& opt = {}) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    const std::string payload = e.method == 8 ? rawDeflate(e.data) : e.data;
    // The CRC covers the uncompressed data, whatever the method.
    const std::uint32_t crc = e.crc.value_or(zlibCrc(e.data));
    const std::uint64_t usize = e.usize.value_or(e.data.size());
    const std::uint64_t csize = e.csize.value_or(payload.size());
    const std::uint64_t offset = out.size();
    std::string extra;
    // ZIP64 extra field id 1 holds 64-bit uncompressed size, compressed size and local offset, 24
    // bytes in all. It is written only into the central header, since the local extra length is 0.
    if (e.zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, usize);
      put64(extra, csize);
      put64(extra, offset);
    }
    // For ZIP64 the 32-bit fields hold 0xFFFFFFFF so readers take the extra field. Otherwise the
    // values are truncated to 32 bits.
    const std::uint32_t u32 = e.zip64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(usize);
    const std::uint32_t c32 = e.zip64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(csize);
    const std::uint32_t o32 = e.zip64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(offset);
    put32(out, 0x04034B50);
    // Version needed is 45 for ZIP64 entries and 20 otherwise.
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 33);
    put32(out, crc);
    put32(out, c32);
    put32(out, u32);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += payload;

    put32(central, 0x02014B50);
    put16(central, 0x031E);
    put16(central, e.zip64 ? 45 : 20);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 33);
    put32(central, crc);
    put32(central, c32);
    put32(central, u32);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0x81A40000U);
    put32(central, o32);
    central += e.name;
    central += extra;
  }
  const std::uint64_t dirOffset = out.size();
  out += central;
  // The record's size field, 44, excludes its leading signature and size. The locator then gives
  // the record's offset and a total of one disk.
  if (opt.zip64End) {
    const std::uint64_t recOffset = out.size();
    put32(out, 0x06064B50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, dirOffset);
    put32(out, 0x07064B50);
    put32(out, 0);
    put64(out, recOffset);
    put32(out, 1);
  }
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // With a ZIP64 end the counts, size and offset are all-ones so readers use the ZIP64 record.
  // Otherwise the counts are cast to 16 bits.
  put16(out, opt.zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(out, opt.zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(out, opt.zip64End ? 0xFFFFFFFFU : static_cast<std::uint32_t>(central.size()));
  put32(out, opt.zip64End ? 0xFFFFFFFFU : static_cast<std::uint32_t>(dirOffset));
  put16(out, static_cast<std::uint32_t>(opt.comment.size()));
  out += opt.comment;
  return out;
}

}  // namespace orbel::testzip
