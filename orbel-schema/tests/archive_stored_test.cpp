/*
 * Tests writeStoredArchive and readStoredArchive, the ZIP pair that handles only the stored
 * method. Writer tests read header fields at fixed ZIP offsets and compare them with the constants
 * the writer emits. Reader tests patch a good archive at computed offsets, so that each refusal
 * the reader makes is reached and its exact StoredZipError message is checked. Reader tests also
 * cover later-wins duplicates, exact-name lookup and overlapping payloads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive_test_zip.h"
#include "orbel/schema/archive.h"
#include "orbel/schema/crc32.h"

namespace {

using namespace orbel::schema;
namespace tz = orbel::testzip;

std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string write(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<StoredEntryView> views;
  for (const auto& [n, d] : entries) views.push_back({n, asBytes(d)});
  return toString(writeStoredArchive(views));
}

// Little-endian 16-bit read from two bytes.
std::uint32_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(const std::string& s, std::size_t at) { return tz::get32(s, at); }

// Only StoredZipError is caught. Success yields "(no error)", and other exceptions escape.
std::string readError(const std::string& bytes) {
  try {
    readStoredArchive(asBytes(bytes));
  } catch (const StoredZipError& e) {
    return e.what();
  }
  return "(no error)";
}

// ---------------------------------------------------------------------------
// Writer

TEST(StoredWriter, EmptyListIsTheEndRecordAlone) {
  // No entries gives only the 22-byte end record, with zero counts, size, offset and comment
  // length.
  const std::string z = write({});
  ASSERT_EQ(z.size(), 22u);
  EXPECT_EQ(u32(z, 0), 0x06054B50u);
  for (std::size_t at : {4u, 6u, 8u, 10u, 20u}) EXPECT_EQ(u16(z, at), 0u) << at;
  EXPECT_EQ(u32(z, 12), 0u);
  EXPECT_EQ(u32(z, 16), 0u);
}

TEST(StoredWriter, HeaderFieldsAreExactlyTheFixedValues) {
  const std::string name = "assets/datablocks/é.bin";  // two-byte UTF-8 character
  const std::string data = "hello, archive";
  const std::string z = write({{"manifest.json", "{}\n"}, {name, data}});
  // The first local header is 30 bytes, then the 13-byte name manifest.json and 3 data bytes, so
  // the second local header starts at 46.
  const std::size_t first = 30 + 13 + 3;  // second local header
  struct Field {
    std::size_t at;
    int width;
    std::uint32_t value;
  };
  // Version needed 10, no flags, method 0, time 0 and date 33. Both sizes are 14, the length of
  // "hello, archive". The name length counts UTF-8 bytes.
  const std::vector<Field> local = {
      {0, 4, 0x04034B50}, {4, 2, 10}, {6, 2, 0}, {8, 2, 0}, {10, 2, 0}, {12, 2, 33},
      {14, 4, static_cast<std::uint32_t>(crc32(data))}, {18, 4, 14}, {22, 4, 14},
      {26, 2, static_cast<std::uint32_t>(name.size())}, {28, 2, 0},
  };
  for (const auto& f : local)
    EXPECT_EQ(f.width == 2 ? u16(z, first + f.at) : u32(z, first + f.at), f.value) << "local +" << f.at;
  EXPECT_EQ(z.substr(first + 30, name.size()), name);
  EXPECT_EQ(z.substr(first + 30 + name.size(), data.size()), data);

  const std::size_t dir = first + 30 + name.size() + data.size();
  // The first central header is 46 bytes plus the 13-byte name and has no extra field.
  const std::size_t second = dir + 46 + 13;
  // +4 is version made by and +38 the external attributes. +42 points back at the second local
  // header.
  const std::vector<Field> central = {
      {0, 4, 0x02014B50}, {4, 2, 778}, {6, 2, 10}, {8, 2, 0}, {10, 2, 0}, {12, 2, 0}, {14, 2, 33},
      {16, 4, static_cast<std::uint32_t>(crc32(data))}, {20, 4, 14}, {24, 4, 14},
      {28, 2, static_cast<std::uint32_t>(name.size())}, {30, 2, 0}, {32, 2, 0}, {34, 2, 0}, {36, 2, 0},
      {38, 4, 0x81A40000U}, {42, 4, static_cast<std::uint32_t>(first)},
  };
  for (const auto& f : central)
    EXPECT_EQ(f.width == 2 ? u16(z, second + f.at) : u32(z, second + f.at), f.value) << "central +" << f.at;
  EXPECT_EQ(z.substr(second + 46, name.size()), name);

  // The end record follows the last central header. Its size field spans both central headers, and
  // its offset is where they begin.
  const std::size_t end = second + 46 + name.size();
  ASSERT_EQ(z.size(), end + 22);
  EXPECT_EQ(u32(z, end), 0x06054B50u);
  EXPECT_EQ(u16(z, end + 8), 2u);
  EXPECT_EQ(u16(z, end + 10), 2u);
  EXPECT_EQ(u32(z, end + 12), end - dir);
  EXPECT_EQ(u32(z, end + 16), dir);
  EXPECT_EQ(u16(z, end + 20), 0u);
}

TEST(StoredWriter, SameEntriesGiveSameBytesAndOrderIsKept) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"scene.bin", std::string(1000, 'x')}, {"manifest.json", "{}"}, {"a", ""}};
  // Output is deterministic, and read order follows write order, including the empty entry "a".
  const std::string a = write(entries);
  EXPECT_EQ(a, write(entries));
  const ArchiveFiles files = readStoredArchive(asBytes(a));
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(files.entries()[i].first, entries[i].first);
    EXPECT_EQ(toString(files.entries()[i].second), entries[i].second);
  }
}

TEST(StoredWriter, RefusesWhatAPlainZipCannotHold) {
  // One byte over the 16-bit name-length field.
  const std::string longName(65536, 'n');
  std::string msg;
  try {
    write({{longName, "x"}});
  } catch (const ArchiveWriteError& e) {
    msg = e.what();
  }
  EXPECT_EQ(msg, "[orb-zip] entry name too long: " + longName + " (65536 bytes; max 65535)");

  // The size check comes before any byte is read, so a view of 4 GiB over a
  // small buffer is never dereferenced.
  static const std::uint8_t one = 0;
  const StoredEntryView huge{"big.bin", ByteView(&one, 4294967296ULL)};
  msg.clear();
  try {
    writeStoredArchive(std::vector<StoredEntryView>{huge});
  } catch (const ArchiveWriteError& e) {
    msg = e.what();
  }
  EXPECT_EQ(msg, "[orb-zip] entry payload too large for plain zip: big.bin (4294967296 bytes; max 4 GiB; ZIP64 not supported)");

  // The entry count field is 16 bits wide: 65,536 entries would wrap to 0.
  std::vector<StoredEntryView> many(65536, StoredEntryView{"e", {}});
  EXPECT_THROW(writeStoredArchive(many), ArchiveWriteError);
  many.resize(65535);
  // Every entry is named "e", so later-wins collapses them to one on reading.
  EXPECT_EQ(readStoredArchive(writeStoredArchive(many)).size(), 1u);  // one name, 65,535 times
}

TEST(StoredWriter, NameOfExactlyTheLimitIsWritten) {
  const std::string name(65535, 'n');
  const ArchiveFiles files = readStoredArchive(asBytes(write({{name, "x"}})));
  ASSERT_NE(files.find(name), nullptr);
}

// ---------------------------------------------------------------------------
// Reader

TEST(StoredReader, LaterEntryOfTheSameNameWins) {
  // The later "a" supplies the data, but the name keeps its first position in entries().
  const ArchiveFiles files = readStoredArchive(asBytes(write({{"a", "first"}, {"b", "B"}, {"a", "second"}})));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(toString(*files.find("a")), "second");
  EXPECT_EQ(files.entries()[0].first, "a");
}

TEST(StoredReader, LookupIsByExactName) {
  // No separator conversion happens on lookup.
  const ArchiveFiles files = readStoredArchive(asBytes(write({{"assets\\textures\\a.png", "png"}})));
  EXPECT_EQ(files.find("assets/textures/a.png"), nullptr);
  EXPECT_NE(files.find("assets\\textures\\a.png"), nullptr);
}

TEST(StoredReader, AcceptsAnotherWritersStoredArchiveWithComment) {
  tz::Options opt;
  opt.comment = "made elsewhere";
  // The end record comes with a comment, so the reader must look further back than the last 22
  // bytes.
  const std::string z = tz::build({{"manifest.json", "{}"}, {"x/y.bin", std::string(300, '\7')}}, opt);
  const ArchiveFiles files = readStoredArchive(asBytes(z));
  EXPECT_EQ(toString(*files.find("x/y.bin")), std::string(300, '\7'));
}

TEST(StoredReader, EveryRefusalHasItsMessage) {
  const std::string good = write({{"m.json", "{}"}, {"data.bin", "0123456789"}});
  const std::size_t dir = u32(good, good.size() - 22 + 16);
  const std::size_t eocd = good.size() - 22;
  // The first central header is 46 bytes plus the 6-byte name m.json, which puts the data.bin
  // header at c1.
  const std::size_t c1 = dir + 46 + 6;  // central header of data.bin
  // The local header is 30 bytes, then the m.json name (6) and its 2-byte payload "{}".
  const std::size_t l1 = 30 + 6 + 2;    // local header of data.bin
  struct Case {
    std::string what;
    std::function<std::string()> make;
    std::string message;
  };
  auto patched = [&](std::function<void(std::string&)> f) {
    return [&good, f] {
      std::string z = good;
      f(z);
      return z;
    };
  };
  // The comment case ends with 70000 bytes after the end record, more than any 16-bit comment
  // length could cover, so the search must give up. Count 3 with two real headers makes the third
  // start at the 22-byte end record, too short for a central header. The local name length of
  // 0xFFFF shows that the payload start is taken from the local header. l1+30+8+8 is the ninth
  // payload byte, which turns 0123456789 into 01234567X9.
  const std::vector<Case> cases = {
      {"21 bytes", [] { return std::string(21, '\0'); }, "[stored-zip-read] buffer too small for a ZIP archive"},
      {"no end record", [] { return std::string(100, 'z'); },
       "[stored-zip-read] end-of-central-directory signature not found"},
      {"70,000-byte comment",
       [] {
         tz::Options opt;
         opt.comment = std::string(65535, 'c');
         std::string z = tz::build({{"a", "b"}}, opt);
         return z + std::string(70000 - 65535, 'c');
       },
       "[stored-zip-read] end-of-central-directory signature not found"},
      {"directory past end", patched([&](std::string& z) { tz::set32(z, eocd + 12, 1000); }),
       "[stored-zip-read] central directory extends past end of buffer"},
      {"count too high", patched([&](std::string& z) {
         tz::set16(z, eocd + 10, 3);
         tz::set32(z, eocd + 12, 0);
       }),
       "[stored-zip-read] truncated central header at entry 2"},
      {"bad central signature", patched([&](std::string& z) { z[c1] = 'Q'; }),
       "[stored-zip-read] bad central file header signature at entry 1"},
      {"name out of bounds", patched([&](std::string& z) { tz::set16(z, c1 + 28, 2000); }),
       "[stored-zip-read] central header name out of bounds at entry 1"},
      {"name not UTF-8", patched([&](std::string& z) { z[c1 + 46] = '\xC0'; }),
       "[stored-zip-read] entry 1: file name is not valid UTF-8"},
      {"local offset out of range", patched([&](std::string& z) { tz::set32(z, c1 + 42, 0xFFFFFF00U); }),
       "[stored-zip-read] entry 'data.bin': local header offset out of range"},
      {"local signature", patched([&](std::string& z) { z[l1] = 'Q'; }),
       "[stored-zip-read] entry 'data.bin': missing local file header signature"},
      {"payload past end", patched([&](std::string& z) {
         tz::set32(z, c1 + 20, 5000);
         tz::set32(z, c1 + 24, 5000);
       }),
       "[stored-zip-read] entry 'data.bin': payload extends past end of buffer"},
      {"local name length moves the data", patched([&](std::string& z) { tz::set16(z, l1 + 26, 0xFFFF); }),
       "[stored-zip-read] entry 'data.bin': payload extends past end of buffer"},
      {"deflated", [] { return tz::build({{"a.txt", std::string(100, 'a'), 8}}); },
       "[stored-zip-read] entry 'a.txt' uses compression method 8; only Stored (0) is supported"},
      {"sizes differ", patched([&](std::string& z) { tz::set32(z, c1 + 24, 11); }),
       "[stored-zip-read] entry 'data.bin' has compressedSize (10) !== uncompressedSize (11) for Stored method"},
      {"CRC mismatch", patched([&](std::string& z) { z[l1 + 30 + 8 + 8] = 'X'; }),
       "[stored-zip-read] entry 'data.bin': CRC mismatch (expected " + std::to_string(crc32("0123456789")) +
           ", got " + std::to_string(crc32("01234567X9")) + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(readError(c.make()), c.message) << c.what;
}

TEST(StoredReader, ChecksEveryHeaderBeforeAnyPayload) {
  // Entry 0 is deflated, entry 1 has a broken local header: the header fault wins.
  std::string z = tz::build({{"a", "aaaa", 8}, {"b", "bbbb"}});
  // The second local header follows a 30-byte header, the 1-byte name and the deflated "aaaa".
  // Entry 0's method error would come first if payloads were checked before all headers.
  const std::size_t l1 = 30 + 1 + tz::rawDeflate("aaaa").size();
  z[l1] = 'Q';
  EXPECT_EQ(readError(z), "[stored-zip-read] entry 'b': missing local file header signature");
}

TEST(StoredReader, EntriesSharingBytesCannotMultiplyTheOutput) {
  // Many directory entries all pointing at one payload: a well-formed archive
  // never does this, and copying each would blow a small file up.
  const std::string payload(4096, 'p');
  std::string z = write({{"p0", payload}});
  const std::size_t dir = u32(z, z.size() - 22 + 16);
  // The first central header plus its 2-byte name p0. Each copy keeps the same local offset.
  const std::string header = z.substr(dir, 46 + 2);
  std::string central;
  for (int i = 0; i < 50; ++i) {
    std::string h = header;
    // Two-letter names: i=0 gives aA, i=27 gives bB. So all 50 are distinct, and only the shared
    // payload can trigger the refusal.
    h[46 + 1] = static_cast<char>('A' + (i % 26));
    h[46] = static_cast<char>('a' + (i / 26));
    central += h;
  }
  // Local data is kept as written, and only the directory is replaced by the 50 copies.
  std::string out = z.substr(0, dir) + central;
  std::string end = z.substr(z.size() - 22);
  // Both counts and the directory size are set to match the new directory, so the end record
  // itself is consistent.
  tz::set16(end, 8, 50);
  tz::set16(end, 10, 50);
  tz::set32(end, 12, static_cast<std::uint32_t>(central.size()));
  out += end;
  EXPECT_EQ(readError(out).rfind("[stored-zip-read] entry '", 0), 0u);
  EXPECT_NE(readError(out).find("payload overlaps another entry"), std::string::npos);
}

TEST(StoredReader, EmptyArchiveReadsAsNoEntries) {
  EXPECT_TRUE(readStoredArchive(asBytes(write({}))).empty());
}

}  // namespace
