// `orbel import` and `orbel bake` on the real models: the archive they write,
// the records they print, and that a refusal leaves no file behind.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_test_support.h"
#include "orbel/schema/archive_reader.h"

namespace orbel::cli {
namespace {

using testing::runCli;
using testing::ScratchDir;
using Json = nlohmann::ordered_json;

// Builds the path of a model under the shared models folder, one level above the source directory
// the build names as ORBEL_SOURCE_DIR.
std::string model(const std::string& name) { return std::string(ORBEL_SOURCE_DIR) + "/../shared/models/" + name; }

// Runs the full path on one model: import with a fixed seed and a viewport GLB, then open,
// validate and bake the archive, and check the baked files against what the archive holds.
TEST(ImportCli, ImportsAModelIntoAnArchiveThatOpensAndBakes) {
  ScratchDir dir;
  const auto r = runCli({"import", model("DamagedHelmet.glb"), dir.file("helmet.orb"), "--seed", "7",
                         "--project-name", "Helmet", "--viewport-glb", dir.file("view.glb")});
  // Stdout and stderr are streamed on failure so a broken import shows its record and warnings.
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Json summary = Json::parse(r.out);
  EXPECT_EQ(summary["sourceFormat"], "glb");
  EXPECT_EQ(summary["metadata"]["projectName"], "Helmet");
  ASSERT_EQ(summary["metadata"]["nodes"].size(), 1u);
  bool mapDropped = false;
  // The warning may sit anywhere in the list, so every entry is checked and any match sets the
  // flag.
  for (const auto& w : summary["warnings"]) mapDropped |= w["code"] == "material-map-dropped";
  EXPECT_TRUE(mapDropped);
  // The same warning is echoed to stderr with a `warning: CODE: ` prefix, while stdout carries
  // only the JSON summary.
  EXPECT_NE(r.err.find("warning: material-map-dropped: "), std::string::npos);
  // Timing phases are absent without --diagnostics, which the next test turns on.
  EXPECT_FALSE(summary.contains("phases"));

  const std::string glb = dir.read("view.glb");
  // A GLB begins with a 12-byte header whose first four bytes are the ASCII magic `glTF`, so a
  // shorter file cannot be a GLB.
  ASSERT_GE(glb.size(), 12u);
  EXPECT_EQ(glb.substr(0, 4), "glTF");

  const auto open = runCli({"archive", "open", dir.file("helmet.orb")});
  ASSERT_EQ(open.code, 0) << open.out;
  const Json opened = Json::parse(open.out);
  EXPECT_EQ(opened["manifest"]["nodes"].size(), 1u);
  EXPECT_EQ(opened["manifest"]["images"].size(), 5u);
  // The archive's first entry is the manifest.
  EXPECT_EQ(opened["entries"][0], "manifest.json");

  // The manifest read back from the archive is fed through `manifest validate` on stdin (`-`), so
  // import must write a manifest the validator accepts.
  const auto validate = runCli({"manifest", "validate", "-"}, opened["manifest"].dump());
  EXPECT_EQ(validate.code, 0) << validate.out;

  const auto bake = runCli({"bake", dir.file("helmet.orb"), dir.file("out")});
  ASSERT_EQ(bake.code, 0) << bake.out << bake.err;
  const Json baked = Json::parse(bake.out);
  // All six top-level keys must be present in the bake record; the failure message names the
  // missing key.
  for (const char* key : {"nodeMap", "meshMap", "carrierMap", "clipMap", "degrade", "status"})
    EXPECT_TRUE(baked.contains(key)) << key;
  EXPECT_EQ(baked["nodeMap"].size(), 1u);
  EXPECT_EQ(baked["meshMap"].size(), 1u);
  const Json gltf = Json::parse(dir.read("out/scene.gltf"));
  EXPECT_EQ(gltf["buffers"][0]["uri"], "scene.bin");
  // The byte length the glTF declares for its buffer must equal the size of the scene.bin written
  // beside it.
  EXPECT_EQ(gltf["buffers"][0]["byteLength"].get<std::size_t>(), dir.read("out/scene.bin").size());
  EXPECT_EQ(gltf["meshes"].size(), 1u);
  EXPECT_EQ(gltf["materials"].size(), 1u);
  EXPECT_EQ(gltf["images"].size(), 5u);
  // The pictures stand beside the glTF under the paths it names them by.
  const auto files = schema::readStoredArchive(schema::asBytes(dir.read("helmet.orb")));
  for (const auto& image : gltf["images"]) {
    const std::string uri = image["uri"];
    ASSERT_TRUE(files.contains(uri)) << uri;
    // The file under out/ at the image's URI must hold exactly the bytes the archive stores under
    // that name.
    EXPECT_EQ(dir.read("out/" + uri), std::string(files.find(uri)->begin(), files.find(uri)->end())) << uri;
  }
}

// Import must be deterministic: the same seed gives identical archives whether the model comes
// from a path or from stdin, and a different seed gives different bytes.
TEST(ImportCli, SameSeedGivesTheSameBytesAndStdinWorks) {
  ScratchDir dir;
  ASSERT_EQ(runCli({"import", model("TwoCubes.glb"), dir.file("a.orb"), "--seed", "42"}).code, 0);
  std::ifstream f(model("TwoCubes.glb"), std::ios::binary);
  // Reads the whole model in binary mode into a string so it can be piped to `import -` as stdin.
  const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  const auto r = runCli({"import", "-", dir.file("b.orb"), "--seed", "42", "--diagnostics"}, bytes);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(dir.read("a.orb"), dir.read("b.orb"));
  const Json summary = Json::parse(r.out);
  ASSERT_TRUE(summary.contains("phases"));
  // With --diagnostics the summary gains a list of three phases and a numeric totalMs.
  EXPECT_EQ(summary["phases"].size(), 3u);
  EXPECT_TRUE(summary["totalMs"].is_number());

  ASSERT_EQ(runCli({"import", model("TwoCubes.glb"), dir.file("c.orb"), "--seed", "43"}).code, 0);
  EXPECT_NE(dir.read("a.orb"), dir.read("c.orb"));
}

// Each refused model must exit 1 with a JSON error record on stdout and must not create the output
// archive.
TEST(ImportCli, RefusalsPrintTheRecordAndLeaveNoFile) {
  struct Case {
    const char* model;
    const char* kind;
  } cases[] = {
      {"BoxMeshopt.glb", "import.unsupported-extension"},
      {"DenseSphere.glb", "import.unsupported-extension"},
      {"BoxTextured/BoxTextured.gltf", "import.asset-missing"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto r = runCli({"import", model(c.model), dir.file("out.orb")});
    // Exit code 1 marks a refused input, as opposed to 2 for a malformed command line.
    EXPECT_EQ(r.code, 1) << c.model;
    const Json err = Json::parse(r.out);
    EXPECT_EQ(err["kind"], c.kind) << c.model;
    EXPECT_FALSE(err["message"].get<std::string>().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.orb"))) << c.model;
  }
  // An existing output is never touched by a failed import.
  ScratchDir dir;
  dir.write("keep.orb", "precious");
  // Empty stdin is refused as `import.empty`.
  const auto r = runCli({"import", "-", dir.file("keep.orb")}, "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Json::parse(r.out)["kind"], "import.empty");
  EXPECT_EQ(dir.read("keep.orb"), "precious");
  // The scratch directory must still hold exactly one entry, keep.orb, so the failed import left
  // no temporary file either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(dir.file(""))),
                          std::filesystem::directory_iterator{}),
            1);
}

// Each command line below is malformed: missing operands, a seed that is not a number, a negative
// seed, --seed with no value, an unknown flag, and bake with only an archive; all must exit 2 and
// print usage to stderr.
TEST(ImportCli, BadCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"import"},
      {"import", "a.glb"},
      {"import", "a.glb", "b.orb", "--seed", "x1"},
      {"import", "a.glb", "b.orb", "--seed", "-3"},
      {"import", "a.glb", "b.orb", "--seed"},
      {"import", "a.glb", "b.orb", "--colour"},
      {"bake", "a.orb"},
  };
  for (const auto& args : cases) {
    const auto r = runCli(args);
    // Failures are labelled by argument count, which is unique across these cases.
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_NE(r.err.find("usage: orbel "), std::string::npos);
  }
}

// Bake refuses an archive whose node points at an undeclared datablock, and one that is not an
// archive at all; in neither case may the output directory appear.
TEST(BakeCli, RefusalsPrintTheRecordAndWriteNothing) {
  ScratchDir dir;
  const std::string uid = "0190a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b";
  // The manifest declares no datablocks, so the node's `datablock` reference cannot resolve.
  const Json manifest = {{"manifestVersion", 7},
                         {"orbelRuntimeVersion", "0.72.0"},
                         {"scene", {{"gltfPath", "./scene.gltf"}}},
                         {"nodes", Json::array({{{"uid", uid},
                                                 {"kind", "mesh"},
                                                 {"datablock", "0190a1b2-c3d4-4e5f-8a9b-000000000000"}}})}};
  // `dir.write` returns the written file's path, which is used directly as the bake input.
  const std::string archive = dir.write("bad.orb", testing::sceneArchiveOf(manifest));
  const auto r = runCli({"bake", archive, dir.file("out")});
  EXPECT_EQ(r.code, 1);
  const Json err = Json::parse(r.out);
  EXPECT_EQ(err["kind"], "bake.unknown-datablock");
  EXPECT_EQ(err["message"], "node references unknown datablock UID `0190a1b2-c3d4-4e5f-8a9b-000000000000`");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));

  // A plain-text file is not a ZIP; only the presence of an error `kind` is checked, not its
  // value.
  const auto notArchive = runCli({"bake", dir.write("junk.orb", "not a zip"), dir.file("out")});
  EXPECT_EQ(notArchive.code, 1);
  EXPECT_TRUE(Json::parse(notArchive.out).contains("kind"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

}  // namespace
}  // namespace orbel::cli
