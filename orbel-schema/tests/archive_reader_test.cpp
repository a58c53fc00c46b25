/*
 * Runs readSceneArchive end to end on archives made by the test ZIP builder and by
 * writeStoredArchive. Most tests start from a three-entry scene (manifest, glTF, one buffer) and
 * change one thing. Each result goes through open(), which turns it into either the parsed scene
 * or the ArchiveError kind and message, and the test compares that exactly or by prefix. Error
 * messages are compared as whole strings where the wording itself is under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_test_zip.h"
#include "orbel/schema/archive.h"
#include "orbel/schema/archive_reader.h"

namespace {

using namespace orbel::schema;
namespace tz = orbel::testzip;

// The leading ./ in gltfPath means every scene also checks that references are normalised before
// lookup. The glTF's one buffer names scene.bin with byteLength 4, which matches the "abcd" entry.
const std::string kManifest = R"({"manifestVersion":7,"orbelRuntimeVersion":"0.72.0","scene":{"gltfPath":"./scene.gltf"}})";
const std::string kGltf = R"({"asset":{"version":"2.0"},"buffers":[{"uri":"scene.bin","byteLength":4}]})";

// The method applies to all three entries: 0 is stored, 8 is deflated.
std::vector<tz::Entry> sceneEntries(std::uint16_t method = 0) {
  return {{"manifest.json", kManifest, method}, {"scene.gltf", kGltf, method}, {"scene.bin", "abcd", method}};
}

// ok is true only when no ArchiveError was thrown. Any other exception type escapes open() and
// fails the test.
struct Outcome {
  bool ok = false;
  ArchiveErrorKind kind{};
  std::string message;
  SceneArchive scene;
};

Outcome open(const std::string& bytes, SceneArchiveOptions options = {}) {
  Outcome o;
  try {
    o.scene = readSceneArchive(asBytes(bytes), options);
    o.ok = true;
  } catch (const ArchiveError& e) {
    o.kind = e.kind();
    o.message = e.what();
  }
  return o;
}

std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(SceneArchiveReader, OpensStoredDeflatedAndZip64Archives) {
  struct Case {
    std::string what;
    std::string bytes;
  };
  // The ZIP64 case deflates every entry and routes its sizes and offsets through the extra field.
  std::vector<tz::Entry> z64 = sceneEntries(8);
  for (auto& e : z64) e.zip64 = true;
  // Mixed keeps manifest and glTF stored, deflates scene.bin, and adds a 5000-byte deflated
  // texture.
  std::vector<tz::Entry> mixed = sceneEntries();
  mixed[2].method = 8;
  mixed.push_back({"assets/textures/a.png", std::string(5000, 'q'), 8});
  std::vector<StoredEntryView> views = {{"manifest.json", asBytes(kManifest)},
                                        {"scene.gltf", asBytes(kGltf)},
                                        {"scene.bin", asBytes("abcd")}};
  const Bytes ours = writeStoredArchive(views);
  tz::Options zip64End;
  zip64End.zip64End = true;
  const std::vector<Case> cases = {
      {"our own writer", std::string(ours.begin(), ours.end())},
      {"stored", tz::build(sceneEntries())},
      {"deflated", tz::build(sceneEntries(8))},
      {"mixed", tz::build(mixed)},
      {"ZIP64 extra fields and end record", tz::build(z64, zip64End)},
  };
  for (const auto& c : cases) {
    const Outcome o = open(c.bytes);
    ASSERT_TRUE(o.ok) << c.what << ": " << o.message;
    EXPECT_EQ(o.scene.manifest["manifestVersion"], 7) << c.what;
    EXPECT_EQ(o.scene.gltf["asset"]["version"], "2.0") << c.what;
    ASSERT_TRUE(o.scene.assets.count("scene.bin")) << c.what;
    EXPECT_EQ(toString(o.scene.assets.at("scene.bin")), "abcd") << c.what;
    // Manifest and glTF are parsed into their own fields and never kept among the assets.
    EXPECT_EQ(o.scene.assets.count("manifest.json") + o.scene.assets.count("scene.gltf"), 0u) << c.what;
    EXPECT_EQ(o.scene.entryNames.front(), "manifest.json") << c.what;
  }
  // cases[3] is the mixed archive, so this depends on the order of the table above.
  const Outcome m = open(cases[3].bytes);
  EXPECT_EQ(toString(m.scene.assets.at("assets/textures/a.png")), std::string(5000, 'q'));
  EXPECT_EQ(m.scene.entryNames,
            (std::vector<std::string>{"manifest.json", "scene.gltf", "scene.bin", "assets/textures/a.png"}));
}

TEST(SceneArchiveReader, UnsafeNamesAreRefused) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  const std::vector<Case> cases = {
      {"../evil.bin", true},       {"assets/../../evil.bin", true}, {"/etc/passwd", true},
      {"\\evil.bin", true},        {"C:/evil.bin", true},           {"..\\evil.bin", true},
      {"a/../b.bin", false},       {"assets/textures/..a.png", false}, {"./x.bin", false},
      {"assets\\textures\\a.png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUnsafeEntryName(c.name), c.unsafe) << c.name;
    auto entries = sceneEntries();
    // Each extra entry is stored, so only the name decides the outcome.
    entries.push_back({c.name, "x"});
    const Outcome o = open(tz::build(entries));
    if (c.unsafe) {
      EXPECT_FALSE(o.ok) << c.name;
      EXPECT_EQ(o.kind, ArchiveErrorKind::UnsafeName) << c.name;
      EXPECT_EQ(o.message, "unsafe zip entry name (path traversal / absolute)") << c.name;
    } else {
      EXPECT_TRUE(o.ok) << c.name << ": " << o.message;
    }
  }
}

// The backslash name is checked for safety but kept as written. A lookup by the slash form misses.
TEST(SceneArchiveReader, BackslashNameOpensButIsNotFoundUnderTheSlashName) {
  auto entries = sceneEntries();
  entries.push_back({"assets\\textures\\a.png", "png"});
  const Outcome o = open(tz::build(entries));
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.scene.assets.count("assets/textures/a.png"), 0u);
  EXPECT_EQ(o.scene.assets.count("assets\\textures\\a.png"), 1u);
}

TEST(SceneArchiveReader, BudgetHoldsWhateverTheSizeFieldsClaim) {
  // The budget counts every unpacked byte, manifest and glTF included.
  const std::uint64_t budget = 1 << 20;
  SceneArchiveOptions options;
  options.budget = budget;
  const std::string half(budget / 2, '\0');
  struct Case {
    std::string what;
    std::vector<tz::Entry> extra;
    std::string tooLargeAt;  // empty: opens
  };
  // Declares 10 unpacked bytes while the data deflates from 2 MiB. The budget must stop it on what
  // really unpacks, not on the declared size.
  auto lying = [](tz::Entry e) {
    e.usize = 10;
    return e;
  };
  // head is the unpacked size of the three scene entries. With a.bin at 512 KiB and b.bin at 512
  // KiB minus head, the total is exactly 1048576 bytes. One more byte crosses the budget at b.bin.
  // The stored 1 MiB entry crosses it because head is already counted.
  const std::uint64_t head = kManifest.size() + kGltf.size() + 4;
  const std::vector<Case> cases = {
      {"exactly the budget", {{"a.bin", half, 8}, {"b.bin", std::string(budget / 2 - head, '\0'), 8}}, ""},
      {"one byte more", {{"a.bin", half, 8}, {"b.bin", std::string(budget / 2 - head + 1, '\0'), 8}}, "b.bin"},
      {"deflated size field lies", {lying({"bomb.bin", std::string(budget * 2, '\0'), 8})}, "bomb.bin"},
      {"stored entry past the budget", {{"big.bin", std::string(budget, 's')}}, "big.bin"},
  };
  for (const auto& c : cases) {
    auto entries = sceneEntries();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const Outcome o = open(tz::build(entries), options);
    if (c.tooLargeAt.empty()) {
      EXPECT_TRUE(o.ok) << c.what << ": " << o.message;
      continue;
    }
    // The message names the entry during which the running total first exceeded the budget.
    EXPECT_EQ(o.kind, ArchiveErrorKind::TooLarge) << c.what;
    EXPECT_EQ(o.message, "this file unpacks to more than 1 MiB (at \u201C" + c.tooLargeAt +
                             "\u201D), more than Orbel opens \u2014 it is damaged or not a scene")
        << c.what;
  }
}

TEST(SceneArchiveReader, ZipAndIoFailures) {
  // Deflated, so the manifest's local data is a deflate stream.
  const std::string good = tz::build(sceneEntries(8));
  struct Case {
    std::string what;
    std::function<std::string()> make;
    ArchiveErrorKind kind;
    std::string prefix;
  };
  auto withEntry = [](tz::Entry e) {
    return [e] {
      auto entries = sceneEntries();
      entries.push_back(e);
      return tz::build(entries);
    };
  };
  // General-purpose flag bit 0 marks an entry as encrypted.
  tz::Entry encrypted("secret.bin", "x");
  encrypted.flags = 1;
  tz::Entry badCrc("c.bin", "payload", 8);
  badCrc.crc = 1;
  // The declared 1000 bytes run past the whole file. After the 7-byte payload come only the four
  // central headers and the end record, about 250 bytes.
  tz::Entry shortStored("s.bin", "payload");
  shortStored.csize = 1000;
  shortStored.usize = 1000;
  const std::vector<Case> cases = {
      {"not a zip", [] { return std::string(200, 'x'); }, ArchiveErrorKind::Zip, "zip error: "},
      {"too short", [] { return std::string(5, 'x'); }, ArchiveErrorKind::Zip, "zip error: "},
      {"encrypted", withEntry(encrypted), ArchiveErrorKind::Zip,
       "zip error: entry 'secret.bin' is encrypted"},
      {"bzip2", withEntry({"b.bin", "x", 12}), ArchiveErrorKind::Zip,
       "zip error: entry 'b.bin' uses compression method 12"},
      {"checksum", withEntry(badCrc), ArchiveErrorKind::Io, "io error reading .orb: checksum mismatch in entry 'c.bin'"},
      {"stored data cut short", withEntry(shortStored), ArchiveErrorKind::Io,
       "io error reading .orb: unexpected end of file in entry 's.bin'"},
      {"deflate data cut short",
       [&] {
         // Truncate the deflated manifest by lowering its compressed size.
         std::string z = good;
         // With no comment the end record is the last 22 bytes, and its +16 field holds the
         // central directory offset. The first central header, the manifest's, has its compressed
         // size at +20.
         const std::size_t dir = tz::get32(z, z.size() - 22 + 16);
         tz::set32(z, dir + 20, 3);
         return z;
       },
       ArchiveErrorKind::Io, "io error reading .orb: unexpected end of compressed data in entry 'manifest.json'"},
      {"corrupt deflate data",
       [&] {
         std::string z = good;
         // The 30-byte local header plus the 13-byte name puts the first deflate byte at offset
         // 43.
         z[30 + 13] = '\xFF';  // first byte of the manifest's deflate stream: reserved block type
         return z;
       },
       ArchiveErrorKind::Io, "io error reading .orb: corrupt deflate data in entry 'manifest.json'"},
      {"several disks",
       [&] {
         std::string z = good;
         // End record +4 is the number of this disk. Nonzero means a multi-disk archive.
         tz::set16(z, z.size() - 22 + 4, 1);
         return z;
       },
       ArchiveErrorKind::Zip, "zip error: archives that span several disks are not supported"},
      {"entry count beyond the directory",
       [&] {
         std::string z = good;
         // Both entry counts claim 65535 while the directory holds three headers, so reading it
         // runs out of bytes.
         tz::set16(z, z.size() - 22 + 8, 0xFFFF);
         tz::set16(z, z.size() - 22 + 10, 0xFFFF);
         return z;
       },
       ArchiveErrorKind::Zip, "zip error: the central directory is too short"},
  };
  for (const auto& c : cases) {
    const Outcome o = open(c.make());
    EXPECT_FALSE(o.ok) << c.what;
    EXPECT_EQ(o.kind, c.kind) << c.what << ": " << o.message;
    // rfind(prefix, 0) == 0 holds only when the message starts with the prefix.
    EXPECT_EQ(o.message.rfind(c.prefix, 0), 0u) << c.what << ": " << o.message;
  }
}

TEST(SceneArchiveReader, RequiredEntriesAndBuffers) {
  struct Case {
    std::string what;
    std::vector<tz::Entry> entries;
    ArchiveErrorKind kind;
    std::string message;
  };
  // Swaps the contents of the named entry and leaves the other two as they are.
  auto replace = [](std::string name, std::string data) {
    auto entries = sceneEntries();
    for (auto& e : entries)
      if (e.name == name) e.data = std::move(data);
    return entries;
  };
  const std::string noUri =
      "scene.gltf buffers[1] cannot be resolved inside the .orb archive: no `uri` \u2014 a uri-less buffer is only "
      "valid inside a GLB container; the archive form must name its entry (e.g. `scene.bin`)";
  // The manifest must sit at the archive root. The required glTF entry is whatever gltfPath names,
  // minus its leading ./, hence sub/x.gltf. Buffer errors give the buffer's index in the glTF.
  const std::vector<Case> cases = {
      {"manifest in a folder",
       {{"scene/manifest.json", kManifest}, {"scene.gltf", kGltf}, {"scene.bin", "abcd"}},
       ArchiveErrorKind::MissingEntry, "missing required entry in .orb archive: manifest.json"},
      {"no glTF", {{"manifest.json", kManifest}, {"scene.bin", "abcd"}}, ArchiveErrorKind::MissingEntry,
       "missing required entry in .orb archive: scene.gltf"},
      {"glTF path elsewhere",
       replace("manifest.json", R"({"manifestVersion":7,"orbelRuntimeVersion":"0.72.0","scene":{"gltfPath":"./sub/x.gltf"}})"),
       ArchiveErrorKind::MissingEntry, "missing required entry in .orb archive: sub/x.gltf"},
      {"glTF not JSON", replace("scene.gltf", "{nope"), ArchiveErrorKind::Gltf, "scene.gltf deserialisation failed: "},
      {"glTF number out of range", replace("scene.gltf", R"({"asset":{"version":"2.0"},"scale":1e999})"),
       ArchiveErrorKind::Gltf, "scene.gltf deserialisation failed: number overflow parsing '1e999'"},
      {"glTF without asset", replace("scene.gltf", "{}"), ArchiveErrorKind::Gltf,
       "scene.gltf deserialisation failed: missing field `asset`"},
      {"buffer without uri",
       replace("scene.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"scene.bin","byteLength":4},{"byteLength":4}]})"),
       ArchiveErrorKind::Buffer, noUri},
      {"buffer naming no entry",
       replace("scene.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"./other.bin","byteLength":4}]})"),
       ArchiveErrorKind::Buffer,
       "scene.gltf buffers[0] cannot be resolved inside the .orb archive: no entry named `other.bin` in the archive"},
      {"manifest not JSON", replace("manifest.json", "[1,"), ArchiveErrorKind::Manifest,
       "manifest.json deserialisation failed: "},
  };
  for (const auto& c : cases) {
    const Outcome o = open(tz::build(c.entries));
    EXPECT_FALSE(o.ok) << c.what;
    EXPECT_EQ(o.kind, c.kind) << c.what << ": " << o.message;
    // Messages are compared by prefix, because the parser's own detail follows the fixed part.
    EXPECT_EQ(o.message.substr(0, c.message.size()), c.message) << c.what;
  }
}

TEST(SceneArchiveReader, ManifestStampsDecideAcceptance) {
  struct Case {
    std::string manifest;
    bool ok;
    ArchiveErrorKind kind;
    std::string message;  // the whole refusal, or the one warning when ok
  };
  // manifestVersion 6 is refused as old whatever the runtime stamp says. Version 8 with a
  // parseable newer stamp is NewerFormat and wraps the parse error. Version 8 with an unparsable
  // stamp, "x" or "0.72.0-beta", falls back to a plain Manifest error. Version 7 with a newer
  // stamp opens with one warning.
  const std::vector<Case> cases = {
      {R"({"manifestVersion":6,"orbelRuntimeVersion":"0.99.0","scene":{}})", false, ArchiveErrorKind::OldFormat,
       "this file is in an old Orbel format (manifest v6) that this version of Orbel can no longer open; it reads "
       "manifest v7"},
      {R"({"manifestVersion":8,"orbelRuntimeVersion":"0.80.0","scene":{}})", false, ArchiveErrorKind::NewerFormat,
       "this file was written by Orbel format 0.80.0; this build reads format 0.72.0 \u2014 update Orbel "
       "(unsupported manifestVersion: expected 7, got 8 at line 1 column 20)"},
      {R"({"manifestVersion":8,"orbelRuntimeVersion":"x","scene":{}})", false, ArchiveErrorKind::Manifest,
       "manifest.json deserialisation failed: unsupported manifestVersion: expected 7, got 8 at line 1 column 20"},
      {R"({"manifestVersion":8,"orbelRuntimeVersion":"0.72.0-beta","scene":{}})", false, ArchiveErrorKind::Manifest,
       "manifest.json deserialisation failed: unsupported manifestVersion: expected 7, got 8 at line 1 column 20"},
      {R"({"manifestVersion":7,"orbelRuntimeVersion":"0.99.0","scene":{}})", true, ArchiveErrorKind::Io,
       "this file was written by Orbel format 0.99.0; this build reads format 0.72.0 \u2014 part of the scene may not "
       "show; update Orbel"},
  };
  for (const auto& c : cases) {
    auto entries = sceneEntries();
    entries[0].data = c.manifest;
    const Outcome o = open(tz::build(entries));
    ASSERT_EQ(o.ok, c.ok) << c.manifest << ": " << o.message;
    if (c.ok) {
      // On success the kind field is unused, and message is the single expected warning.
      EXPECT_EQ(o.scene.warnings, std::vector<std::string>{c.message});
    } else {
      EXPECT_EQ(o.kind, c.kind) << c.manifest;
      EXPECT_EQ(o.message, c.message);
    }
  }
}

TEST(SceneArchiveReader, ManifestGoesThroughTheGivenAcceptor) {
  SceneArchiveOptions options;
  std::string seen;
  // The acceptor gets the raw manifest text. Its manifest and warnings replace the built-in parse,
  // and its gltfPath is what the reader then resolves.
  options.acceptManifest = [&seen](std::string_view text) {
    seen = std::string(text);
    AcceptedManifest m;
    m.manifest = {{"scene", {{"gltfPath", "scene.gltf"}}}, {"parsedBy", "acceptor"}};
    m.warnings.push_back("from the acceptor");
    return m;
  };
  const Outcome o = open(tz::build(sceneEntries()), options);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(seen, kManifest);
  EXPECT_EQ(o.scene.manifest["parsedBy"], "acceptor");
  EXPECT_EQ(o.scene.warnings, std::vector<std::string>{"from the acceptor"});

  // An exception thrown by the acceptor becomes a Manifest error, with the exception's text after
  // the fixed prefix.
  options.acceptManifest = [](std::string_view) -> AcceptedManifest {
    throw std::runtime_error("missing field `uuid` at line 3 column 4");
  };
  const Outcome f = open(tz::build(sceneEntries()), options);
  EXPECT_EQ(f.kind, ArchiveErrorKind::Manifest);
  EXPECT_EQ(f.message, "manifest.json deserialisation failed: missing field `uuid` at line 3 column 4");
}

TEST(SceneArchiveReader, DuplicateNamesKeepTheLaterEntry) {
  auto entries = sceneEntries();
  entries.push_back({"scene.bin", "wxyz"});
  const Outcome o = open(tz::build(entries));
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(toString(o.scene.assets.at("scene.bin")), "wxyz");
  // entryNames holds each name once, even though four entries were written.
  EXPECT_EQ(o.scene.entryNames.size(), 3u);
}

TEST(SceneArchiveReader, ReferencesLoseTheirLeadingDotSlashOrSlash) {
  // Only one leading ./ or / is removed, so .//a becomes /a. A leading ../ is left alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./scene.gltf", "scene.gltf"}, {"/scene.gltf", "scene.gltf"}, {"scene.gltf", "scene.gltf"},
      {".//a", "/a"}, {"../a", "../a"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(archiveEntryNameOf(in), out) << in;
}

}  // namespace
