#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_test_zip.h"
#include "orbel/schema/archive_reader.h"

namespace {

using namespace orbel::schema;
namespace tz = orbel::testzip;

const std::string kManifest = R"({"manifestVersion":7,"orbelRuntimeVersion":"0.72.0","scene":{}})";
const std::string kGltf = R"({"asset":{"version":"2.0"}})";

// A deflated entry's declared size sizes its first buffer (up to a cap), but
// only the bytes it really unpacks to may stay held. Otherwise a 6 KB archive
// of 120 directory entries, all naming one empty deflated payload that claims
// 0xFFFFFFF0 bytes, keeps 120 first buffers: several GB held before the
// reader gets to refuse it for its missing manifest.
TEST(SceneArchiveReader, EntriesThatOverstateTheirSizeKeepOnlyWhatTheyUnpackTo) {
  std::vector<tz::Entry> entries = {{"manifest.json", kManifest, 8}, {"scene.gltf", kGltf, 8}};
  struct Claim {
    std::string name;
    std::string data;
    std::uint64_t declared;
    bool zip64;
  };
  const std::vector<Claim> claims = {
      {"assets/empty.bin", "", 0xFFFFFFF0, false},
      {"assets/small.bin", "abcd", 0xFFFFFFF0, false},
      {"assets/zip64.bin", "wxyz", 1ULL << 40, true},
      {"assets/near-cap.bin", std::string(1000, 'q'), kFirstAllocationCap - 1, false},
  };
  for (const auto& c : claims) {
    tz::Entry e(c.name, c.data, 8);
    e.usize = c.declared;
    e.zip64 = c.zip64;
    entries.push_back(e);
  }

  const SceneArchive scene = readSceneArchive(asBytes(tz::build(entries)));
  ASSERT_EQ(scene.assets.size(), claims.size());
  for (const auto& c : claims) {
    const Bytes& held = scene.assets.at(c.name);
    EXPECT_EQ(std::string(held.begin(), held.end()), c.data) << c.name;
    EXPECT_EQ(held.capacity(), held.size()) << c.name << " keeps the buffer its declared size reserved";
  }
}

}  // namespace
