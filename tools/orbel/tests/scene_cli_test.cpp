// orbel manifest, slug and archive: what scripts and hosts see on stdout,
// stderr and in the exit code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "cli_test_support.h"

namespace {

using namespace orbel::cli::testing;

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Smallest manifest these tests accept: version, runtime version and an empty scene; parsing fills
// the scene's gltfPath default.
Json minimal() {
  return Json{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", Json::object()}};
}

TEST(ManifestCli, ParseFillsDefaultsAndKeepsUnknownRootKeysInPlace) {
  Json m = minimal();
  // `timeline` must survive parsing and keep its place after the known root keys.
  m["timeline"] = Json{{"future", true}};  // a root key this build does not know
  // A non-empty `outputs` array draws a warning on stderr (checked below) without failing the
  // parse.
  m["outputs"] = Json::array({1});
  // Runs the same checks once with the manifest in a file and once on stdin.
  for (const bool fromStdin : {false, true}) {
    ScratchDir dir;
    const std::string path = fromStdin ? "-" : dir.write("m.json", m.dump());
    // When reading from a file the stdin text is empty.
    const Outcome r = runCli({"manifest", "parse", path}, fromStdin ? m.dump() : "");
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    const Json parsed = Json::parse(r.out);
    // ordered_json keeps insertion order, so stepping the iterator checks that the known keys come
    // first in their order and the unknown key follows `scene`.
    auto it = parsed.begin();
    EXPECT_EQ((it++).key(), "manifestVersion");
    EXPECT_EQ((it++).key(), "orbelRuntimeVersion");
    EXPECT_EQ((it++).key(), "scene");
    EXPECT_EQ(it.key(), "timeline");
    EXPECT_EQ(parsed["scene"]["gltfPath"], "./scene.gltf");
    // The retired-outputs warning goes to stderr; stdout stays one JSON document.
    EXPECT_NE(r.err.find("warning: manifest.outputs[] has 1 entries"), std::string::npos) << r.err;
  }
}

TEST(ManifestCli, FailuresPrintTheErrorRecordAndExitOne) {
  Json closed = minimal();
  // `fogg` is a misspelt key inside a closed object, so parsing must reject it as an unknown
  // field.
  closed["renderSettings"] = Json{{"fogg", Json::object()}};
  Json prunable = minimal();
  // A datablock with a UID that no node references; prune drops it below.
  prunable["datablocks"] = Json::array({Json{{"uid", "00000000-0000-4000-8000-000000000001"}}});

  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string kind;     // of the error record; empty: no record expected
    std::string message;  // prefix of the record's message
  };
  // Each case gives the command, stdin text, exit code, error kind and a prefix the message must
  // start with.
  const std::vector<Case> cases = {
      {{"manifest", "parse", "-"}, "{\"manifestVersion\": 7,", 1, "validate.failed", "syntax error while parsing object key"},
      {{"manifest", "parse", "-"}, closed.dump(), 1, "validate.failed", "unknown field `fogg`, expected one of"},
      {{"manifest", "parse", "-"},
       R"({"manifestVersion":8,"orbelRuntimeVersion":"0.72.0","scene":{}})",
       1,
       "validate.failed",
       "unsupported manifestVersion: expected 7, got 8 at line 1 column 20"},
      {{"manifest", "prune", "-"}, "[]", 1, "prune.failed", "manifest parse: "},
  };
  for (const auto& c : cases) {
    const Outcome r = runCli(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << c.input;
    const Json record = Json::parse(r.out);
    EXPECT_EQ(record["kind"], c.kind) << r.out;
    // `rfind(prefix, 0) == 0` is a starts-with test.
    EXPECT_EQ(record["message"].get<std::string>().rfind(c.message, 0), 0u) << r.out;
  }

  // A parse that ran prints nothing on failure but its record: no partial manifest.
  const Outcome bad = runCli({"manifest", "parse", "-"}, closed.dump());
  // A failed parse prints only the two-key error record (kind and message), never a partly parsed
  // manifest.
  EXPECT_EQ(Json::parse(bad.out).size(), 2u);

  const Outcome pruned = runCli({"manifest", "prune", "-"}, prunable.dump());
  ASSERT_EQ(pruned.code, 0) << pruned.out;
  const Json result = Json::parse(pruned.out);
  // The unreferenced datablock is reported as dropped, and the patch rewrites the `datablocks`
  // key.
  EXPECT_EQ(result["droppedDatablocks"].size(), 1u);
  EXPECT_TRUE(result["patch"].contains("datablocks"));
}

TEST(ManifestCli, ValidatePrintsNullOrTheProblemList) {
  const Outcome ok = runCli({"manifest", "validate", "-"}, minimal().dump());
  EXPECT_EQ(ok.code, 0);
  // A valid manifest prints the JSON literal null and exits 0.
  EXPECT_EQ(ok.out, "null\n");

  Json m = minimal();
  // The state machine, its layer and its state all lack a `uuid`; the check expects exactly one
  // problem, naming the missing field.
  m["scene"]["stateMachines"] = Json::array(
      {Json{{"id", "main"},
            {"layers", Json::array({Json{{"id", "base"},
                                         {"initialStateId", "idle"},
                                         {"states", Json::array({Json{{"id", "idle"}}})}}})}}});
  // Pretty-printed with dump(2) so the input spans several lines; the problem's path is expected
  // to start with `line `.
  const Outcome bad = runCli({"manifest", "validate", "-"}, m.dump(2));
  EXPECT_EQ(bad.code, 1);
  const Json problems = Json::parse(bad.out);
  ASSERT_TRUE(problems.is_array()) << bad.out;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0]["message"].get<std::string>().find("missing field `uuid`"), std::string::npos) << bad.out;
  EXPECT_EQ(problems[0]["path"].get<std::string>().rfind("line ", 0), 0u) << bad.out;
}

TEST(ManifestCli, BadCommandLinesExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"manifest"}, {"manifest", "frob", "x"}, {"manifest", "parse"}, {"manifest", "parse", "a", "b"}, {"slug"}};
  for (const auto& args : cases) {
    const Outcome r = runCli(args);
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_TRUE(r.out.empty());
    // The usage line names the command given, so `args[0]` picks the expected text.
    EXPECT_NE(r.err.find("usage: orbel " + args[0]), std::string::npos) << r.err;
  }
  // A path that does not exist is a runtime failure (exit 1) rather than a usage error, and stderr
  // names the path.
  const Outcome missing = runCli({"manifest", "parse", "/nonexistent/m.json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("/nonexistent/m.json"), std::string::npos) << missing.err;
}

TEST(SlugCli, OneSlugPerLine) {
  // Each argument yields one slug line in order; punctuation is dropped, accents fold to plain
  // letters, and even the empty name yields a slug.
  const Outcome r = runCli({"slug", "", "3D Box", "Key light!", "Don't", "__a__b", "Crème brûlée"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "b\nb_3d_box\nkey_light\ndont\na_b\ncreme_brulee\n");
}

TEST(ArchiveCli, PackListOpenRoundTrip) {
  ScratchDir dir;
  Json manifest = minimal();
  const std::string gltf =
      R"({"asset":{"version":"2.0"},"buffers":[{"uri":"scene.bin","byteLength":4}]})";
  // Each `NAME=PATH` argument stores the file at PATH under entry NAME; `dir.write` returns the
  // path it wrote.
  const std::vector<std::string> pack = {"archive",
                                         "pack",
                                         dir.file("a.orb"),
                                         "manifest.json=" + dir.write("m.json", manifest.dump(2) + "\n"),
                                         "scene.gltf=" + dir.write("g.json", gltf),
                                         "scene.bin=" + dir.write("b.bin", std::string("\0\1\2\3", 4)),
                                         "assets/clips/c.bin=" + dir.write("c.bin", "clip")};
  ASSERT_EQ(runCli(pack).code, 0);
  // The same content packs to the same bytes.
  std::vector<std::string> again = pack;
  // Only the output path (index 2) changes, so identical bytes show packing is deterministic.
  again[2] = dir.file("b.orb");
  ASSERT_EQ(runCli(again).code, 0);
  EXPECT_EQ(dir.read("a.orb"), dir.read("b.orb"));

  const Outcome list = runCli({"archive", "list", dir.file("a.orb")});
  ASSERT_EQ(list.code, 0) << list.err;
  const Json sizes = Json::parse(list.out);
  EXPECT_EQ(sizes["scene.bin"], 4);
  EXPECT_EQ(sizes["assets/clips/c.bin"], 4);
  // The list maps entry names to byte sizes, with manifest.json first.
  EXPECT_EQ(sizes.begin().key(), "manifest.json");

  const Outcome open = runCli({"archive", "open", dir.file("a.orb")});
  ASSERT_EQ(open.code, 0) << open.out;
  const Json scene = Json::parse(open.out);
  // Entries are reported in the order they were packed.
  EXPECT_EQ(scene["entries"], Json::array({"manifest.json", "scene.gltf", "scene.bin", "assets/clips/c.bin"}));
  EXPECT_EQ(scene["manifest"]["scene"]["gltfPath"], "./scene.gltf");  // parsed: defaults filled
  EXPECT_EQ(scene["warnings"], Json::array());
}

TEST(ArchiveCli, RefusalsKeepTheReadersMessages) {
  ScratchDir dir;
  // No manifest.json: the core reader's missing-entry record on stdout.
  ASSERT_EQ(runCli({"archive", "pack", dir.file("x.orb"), "scene/manifest.json=" + dir.write("m", "{}")}).code, 0);
  const Outcome open = runCli({"archive", "open", dir.file("x.orb")});
  EXPECT_EQ(open.code, 1);
  const Json record = Json::parse(open.out);
  EXPECT_EQ(record["kind"], "missing-entry");
  EXPECT_EQ(record["message"], "missing required entry in .orb archive: manifest.json");

  // Not a ZIP: the stored reader's message on stderr.
  const Outcome list = runCli({"archive", "list", dir.write("junk", std::string(40, 'x'))});
  EXPECT_EQ(list.code, 1);
  EXPECT_TRUE(list.out.empty());
  EXPECT_EQ(list.err, "[stored-zip-read] end-of-central-directory signature not found\n");

  // A name that could leave the archive root is refused before anything is written.
  const Outcome unsafe = runCli({"archive", "pack", dir.file("y.orb"), "../evil=" + dir.write("e", "e")});
  // An entry name reaching above the root is a usage error (exit 2), and the output archive is
  // never created.
  EXPECT_EQ(unsafe.code, 2);
  EXPECT_FALSE(fs::exists(dir.file("y.orb")));
}

}  // namespace
