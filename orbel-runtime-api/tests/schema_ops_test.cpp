/*
 * Exercises the schema operations that cross the runtime API boundary as JSON text or byte
 * buffers: manifest parsing, validation, pruning, slugs, expression scopes, state machine checks,
 * morph rest weights, stored ZIP archives, scene archive opening and project authoring files.
 * Every refusal surfaces as a BoundaryError, which the raised helper catches so a test can check
 * its kind, message and, for archive opening, its reason. Archives are built with
 * writeStoredArchive, often through sceneArchive, and read back by the operation under test, so
 * the writer and the readers are checked together. Messages and orders are compared exactly, so
 * rewording one breaks these tests.
 */
#include "orbel/runtime_api/schema_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;
using orbel::runtime_api::BoundaryError;
using orbel::runtime_api::Bytes;
using orbel::runtime_api::NamedBytes;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace api = orbel::runtime_api;

namespace {

// Used as the uid or uuid in manifests that need one; the tests only compare it back, never
// interpret it.
constexpr const char* kUuid = "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42";

// The smallest manifest the parser accepts: version 7, a runtime version and an empty scene
// object; the tests copy it and add the one field under test.
json minimal() { return json{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", json::object()}}; }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs call and returns the BoundaryError it throws; any other exception type is not caught here
// and propagates out of the test.
BoundaryError raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const BoundaryError& e) {
    return e;
  }
  // Reached only when call returned normally: the test is marked failed and a BoundaryError built
  // from "none" is returned, so the caller's own kind and message checks fail too instead of the
  // test crashing.
  ADD_FAILURE() << "expected a BoundaryError";
  return BoundaryError("none", "none");
}

// A scene archive with the given manifest, a glTF whose one buffer is scene.bin,
// and the extra entries after them.
Bytes sceneArchive(const std::string& manifestText, std::vector<NamedBytes> extra = {}) {
  // The one buffer declares byteLength 4 to match the four bytes stored as scene.bin below.
  const json gltf = {{"asset", {{"version", "2.0"}}}, {"buffers", json::array({{{"uri", "scene.bin"}, {"byteLength", 4}}})}};
  std::vector<NamedBytes> entries = {{"manifest.json", bytesOf(manifestText)},
                                     {"scene.gltf", bytesOf(gltf.dump())},
                                     {"scene.bin", Bytes{1, 2, 3, 4}}};
  // Extras go after the three fixed entries, so the entries order checked by the archive tests is
  // manifest, glTF, bin, then extras.
  for (auto& e : extra) entries.push_back(std::move(e));
  return api::writeStoredArchive(entries);
}

}  // namespace

// --- manifest text -----------------------------------------------------------

TEST(SchemaOpsManifest, ParseFillsDefaultsAndCarriesMigrationWarnings) {
  // Two empty outputs produce one warning that counts them, and the missing gltfPath is filled
  // with ./scene.gltf.
  json m = minimal();
  m["outputs"] = json::array({json::object(), json::object()});
  // Unknown root keys survive parsing, but an unknown key inside renderSettings is refused in the
  // next test, so leniency depends on where the key sits.
  m["timeline"] = "kept";  // an unknown root key stays
  const json out = json::parse(api::parseManifestJson(m.dump()));
  EXPECT_EQ(out["manifest"]["scene"]["gltfPath"], "./scene.gltf");
  EXPECT_EQ(out["manifest"]["timeline"], "kept");
  EXPECT_EQ(out["warnings"],
            json::array({"manifest.outputs[] has 2 entries \u2014 outputs are retired: report an events[] row from a "
                         "state / transition action instead. Entries are ignored."}));
}

// Three refusals: an unknown nested field, a manifest version above 7 and JSON cut off mid-object;
// each must come back as validate.failed.
TEST(SchemaOpsManifest, ParseRefusalsAreValidateFailedWithThePlace) {
  json fogg = minimal();
  fogg["renderSettings"] = {{"fogg", 1}};
  json newer = minimal();
  newer["manifestVersion"] = 8;
  struct Case {
    std::string text;
    std::string fragment;
  } cases[] = {
      {fogg.dump(2), "unknown field `fogg`"},
      {newer.dump(2), "unsupported manifestVersion: expected 7, got 8"},
      {"{\"manifestVersion\": 7,", "at line 1 column"},
  };
  for (const auto& c : cases) {
    const BoundaryError e = raised([&] { api::parseManifestJson(c.text); });
    EXPECT_EQ(e.kind(), "validate.failed") << c.text;
    EXPECT_THAT(e.message(), HasSubstr(c.fragment));
    // Even the version refusal ends with a line and column, so every parse refusal carries its
    // place.
    EXPECT_THAT(e.message(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));
    // The record holds exactly kind and message; comparing the whole object shows no reason key is
    // added for this kind.
    EXPECT_EQ(json::parse(e.recordJson()), (json{{"kind", "validate.failed"}, {"message", e.message()}}));
  }
}

TEST(SchemaOpsManifest, ValidateGivesNullOrOneProblemWithItsPlace) {
  // A valid manifest yields the JSON text null rather than an empty array.
  EXPECT_EQ(api::validateManifestJson(minimal().dump()), "null");
  json m = minimal();
  // The nested machine leaves out a required field; the check only asserts that exactly one
  // problem comes back and that it names a missing field.
  m["scene"]["stateMachines"] = json::array(
      {{{"id", "main"}, {"layers", json::array({{{"id", "base"}, {"states", json::array({{{"id", "idle"}}})}}})}}});
  const json problems = json::parse(api::validateManifestJson(m.dump(2)));
  ASSERT_TRUE(problems.is_array());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0]["message"].get<std::string>(), HasSubstr("missing field `"));
  // The path is a line and column in the submitted text, not a JSON pointer.
  EXPECT_THAT(problems[0]["path"].get<std::string>(), MatchesRegex("line [0-9]+, column [0-9]+"));
}

// A datablock nothing references is dropped and reported; the patch sets datablocks to null, and
// the other dropped lists are present as empty arrays.
TEST(SchemaOpsManifest, PruneAnswersItsRecordOrAPruneError) {
  json m = minimal();
  m["datablocks"] = json::array({{{"uid", kUuid}}});
  const json out = json::parse(api::pruneUnusedRecordsJson(m.dump()));
  ASSERT_EQ(out["droppedDatablocks"].size(), 1u);
  EXPECT_EQ(out["droppedDatablocks"][0]["uid"], kUuid);
  EXPECT_TRUE(out["patch"]["datablocks"].is_null());
  for (const char* key : {"droppedImages", "droppedTextures", "droppedSamplers"}) EXPECT_EQ(out[key], json::array());

  // Truncated JSON fails the prune itself: kind prune.failed with a "manifest parse: " prefix,
  // unlike parseManifestJson's validate.failed.
  const BoundaryError e = raised([] { api::pruneUnusedRecordsJson("{\"scene\": "); });
  EXPECT_EQ(e.kind(), "prune.failed");
  EXPECT_THAT(e.message(), StartsWith("manifest parse: "));
}

TEST(SchemaOpsManifest, SlugsFromDisplayNames) {
  // Cases as traced: an empty name gives "b"; a leading digit gets a "b_" prefix; "!" is dropped;
  // the apostrophe vanishes without an underscore; runs of underscores collapse and leading ones
  // go; UTF-8 accented letters fold to plain ASCII.
  const std::pair<const char*, const char*> cases[] = {
      {"", "b"},          {"3D Box", "b_3d_box"}, {"Key light!", "key_light"},
      {"Don't", "dont"},  {"__a__b", "a_b"},      {"Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e", "creme_brulee"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(api::slugFromName(name), slug) << name;
}

TEST(SchemaOpsManifest, ExpressionScopeOfAScene) {
  json m = minimal();
  m["bindings"] = json::array(
      {{{"id", "phase"}, {"uuid", kUuid}, {"kind", "enum"}, {"default", {{"kind", "enum"}, {"value", "idle"}}},
        {"options", {"idle", "work"}}}});
  // The single enum binding appears as bindings.phase both among identifiers and in the enums map
  // with its two options; seeded stays false and no warnings arise.
  const json scope = json::parse(api::expressionScopeJson(m.dump()));
  EXPECT_EQ(scope["identifiers"], json::array({"bindings.phase"}));
  EXPECT_EQ(scope["enums"], (json{{"bindings.phase", {"idle", "work"}}}));
  EXPECT_EQ(scope["seeded"], false);
  EXPECT_EQ(scope["warnings"], json::array());

  // Without a scene object the manifest cannot be read, so the scope call throws validate.failed
  // instead of returning warnings.
  const BoundaryError e = raised([] { api::expressionScopeJson("{\"manifestVersion\": 7}"); });
  EXPECT_EQ(e.kind(), "validate.failed");
  EXPECT_THAT(e.message(), HasSubstr("missing field `"));
}

// A layer whose one transition asks a bool to be true and false at once.
const char* const kContradictoryMachine = R"({"manifestVersion": 7, "orbelRuntimeVersion": "0.72.0",
 "bindings": [{"id": "woo", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42", "kind": "bool",
               "default": {"kind": "bool", "value": false}}],
 "scene": {"stateMachines": [{"id": "main", "layers": [{"id": "l",
   "states": [{"id": "idle", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a43", "captureMeta": {}},
              {"id": "a", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a44", "captureMeta": {}}],
   "transitions": [{"id": "t1", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a45", "from": "idle", "to": "a", "when": [
      {"kind": "comparison", "bindingId": "woo", "op": "eq", "value": {"kind": "bool", "value": true}},
      {"kind": "comparison", "bindingId": "woo", "op": "eq", "value": {"kind": "bool", "value": false}}]}],
   "initialStateId": "idle"}]}]}})";

TEST(SchemaOpsStateMachine, ChecksReadTheManifestAsTheRuntimeDoes) {
  // The machine's structure is sound, so the structural check passes while the transition check
  // below still finds the contradiction.
  EXPECT_EQ(api::stateMachineProblemJson(kContradictoryMachine), "null");
  const json problems = json::parse(api::transitionProblemsJson(kContradictoryMachine));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0]["transition"], "t1");
  // Conditions are numbered from 1: the two comparisons of t1 are reported as 1 and 2.
  EXPECT_EQ(problems[0]["conditions"], json::array({1, 2}));
  EXPECT_EQ(problems[0]["message"], "conditions 1 and 2 (woo = true, woo = false) never hold together");
  EXPECT_EQ(json::parse(api::ruleProblemsJson(kContradictoryMachine)), json::array());
  // A missing rule node is answered as a JSON string, not thrown.
  EXPECT_EQ(api::ruleRowProblemJson(kContradictoryMachine, "main", "l", "pick", 0), "\"no rule node 'pick'\"");

  json duplicate = json::parse(kContradictoryMachine);
  // Renaming the second state "a" to "idle" gives two states with one id, which the structural
  // check now reports.
  duplicate["scene"]["stateMachines"][0]["layers"][0]["states"][1]["id"] = "idle";
  EXPECT_EQ(api::stateMachineProblemJson(duplicate.dump()), "\"state machine error: duplicate state id idle\"");

  // "{}" lacks required manifest fields, so all four checks throw validate.failed rather than
  // returning a problem.
  for (const auto& call : std::vector<std::function<void()>>{
           [] { api::stateMachineProblemJson("{}"); }, [] { api::transitionProblemsJson("{}"); },
           [] { api::ruleProblemsJson("{}"); }, [] { api::ruleRowProblemJson("{}", "m", "l", "r", 0); }}) {
    EXPECT_EQ(raised(call).kind(), "validate.failed");
  }
}

TEST(SchemaOpsManifest, MorphRestWeightsFromARequest) {
  // Node weights whose length matches targetCount win over the datablock weights.
  const json nodeWins = json::parse(
      api::morphRestWeightsJson(R"({"nodeWeights":[0.5,0.25],"datablockWeights":[1,1],"targetCount":2})"));
  EXPECT_EQ(nodeWins, (json{{"weights", {0.5, 0.25}}}));

  // With null node weights, the one datablock weight is padded with zeros up to targetCount 3, and
  // a non-empty warning is added.
  const json padded = json::parse(api::morphRestWeightsJson(R"({"nodeWeights":null,"datablockWeights":[1],"targetCount":3})"));
  EXPECT_EQ(padded["weights"], json::array({1.0, 0.0, 0.0}));
  ASSERT_TRUE(padded.contains("warning"));
  EXPECT_FALSE(padded["warning"].get<std::string>().empty());

  // Each refused request: not an object, a negative count, a fractional count, a non-number weight
  // and text that is not JSON.
  for (const char* bad : {"[]", "{\"targetCount\": -1}", "{\"targetCount\": 1.5}", "{\"nodeWeights\": [\"x\"], \"targetCount\": 1}",
                          "not json"}) {
    const BoundaryError e = raised([&] { api::morphRestWeightsJson(bad); });
    EXPECT_EQ(e.kind(), "argument.invalid") << bad;
  }
}

// --- stored archives ---------------------------------------------------------

TEST(SchemaOpsArchive, StoredRoundTripKeepsOrderBytesAndTheLaterDuplicate) {
  // manifest.json appears twice; the reader keeps one entry, with the later bytes, at the first
  // one's position, giving three entries.
  const std::vector<NamedBytes> entries = {{"manifest.json", bytesOf("{}")},
                                           {"empty.bin", {}},
                                           {"assets/textures/a.png", Bytes{0, 255, 7}},
                                           {"manifest.json", bytesOf("{\"later\":1}")}};
  const Bytes archive = api::writeStoredArchive(entries);
  // Writing the same entries twice gives identical bytes, so no time or other varying data enters
  // the archive.
  EXPECT_EQ(api::writeStoredArchive(entries), archive);  // same content, same bytes
  const auto read = api::readStoredArchive(archive);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0], (NamedBytes{"manifest.json", bytesOf("{\"later\":1}")}));
  EXPECT_EQ(read[1], (NamedBytes{"empty.bin", {}}));
  EXPECT_EQ(read[2], (NamedBytes{"assets/textures/a.png", Bytes{0, 255, 7}}));

  // An archive of no entries is just the 22-byte ZIP end-of-central-directory record.
  EXPECT_EQ(api::writeStoredArchive({}).size(), 22u);
  EXPECT_TRUE(api::readStoredArchive(api::writeStoredArchive({})).empty());
}

TEST(SchemaOpsArchive, WriterAndReaderRefusals) {
  // The ZIP name length field is 16 bits, so 65536 bytes is one past the largest name the writer
  // takes.
  const std::string longName(65536, 'a');
  const BoundaryError tooLong = raised([&] { api::writeStoredArchive({{longName, {}}}); });
  EXPECT_EQ(tooLong.kind(), "archive.write");
  EXPECT_THAT(tooLong.message(), StartsWith("[orb-zip] entry name too long: "));
  EXPECT_THAT(tooLong.message(), EndsWith("(65536 bytes; max 65535)"));

  // Ten bytes are fewer than the 22 of the smallest archive, so the reader refuses before looking
  // for entries.
  const BoundaryError small = raised([] { api::readStoredArchive(Bytes(10, 0)); });
  EXPECT_EQ(small.kind(), "archive.read");
  EXPECT_EQ(small.message(), "[stored-zip-read] buffer too small for a ZIP archive");

  // One flipped payload byte: the stored checksum no longer matches.
  Bytes archive = api::writeStoredArchive({{"a.txt", bytesOf("abc")}});
  // A local file header is 30 bytes followed by the 5-byte name "a.txt", so index 35 is the first
  // byte of the stored "abc".
  archive[30 + 5] = 'x';
  const BoundaryError crc = raised([&] { api::readStoredArchive(archive); });
  EXPECT_EQ(crc.kind(), "archive.read");
  EXPECT_THAT(crc.message(), StartsWith("[stored-zip-read] entry 'a.txt': CRC mismatch (expected 891568578, got "));
}

// --- the core archive reader ---------------------------------------------------

TEST(SchemaOpsArchive, OpenSceneArchiveGivesManifestEntriesAndAssets) {
  // One empty output, so one warning counting 1 entry; the extra texture follows the three fixed
  // entries.
  json m = minimal();
  m["outputs"] = json::array({json::object()});
  const Bytes archive = sceneArchive(m.dump(), {{"assets/textures/a.png", Bytes{9, 8, 7}}});
  const auto opened = api::openSceneArchive(archive);
  const json out = json::parse(opened.json);
  EXPECT_EQ(out["manifest"]["scene"]["gltfPath"], "./scene.gltf");  // parsed with defaults
  EXPECT_EQ(out["gltf"]["asset"]["version"], "2.0");
  // entries lists every archive name in archive order, including manifest.json and scene.gltf.
  EXPECT_EQ(out["entries"], json::array({"manifest.json", "scene.gltf", "scene.bin", "assets/textures/a.png"}));
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("manifest.outputs[] has 1 entries"));
  // files leaves out manifest.json and scene.gltf and lists the texture before scene.bin, unlike
  // the archive order in entries.
  EXPECT_THAT(opened.files, ElementsAre(NamedBytes{"assets/textures/a.png", Bytes{9, 8, 7}},
                                        NamedBytes{"scene.bin", Bytes{1, 2, 3, 4}}));
}

TEST(SchemaOpsArchive, ANewerFileThatParsesOpensWithItsWarning) {
  json m = minimal();
  // A newer runtime version with the supported manifest version 7 still opens; the difference only
  // adds a warning.
  m["orbelRuntimeVersion"] = "0.99.0";
  const json out = json::parse(api::openSceneArchive(sceneArchive(m.dump())).json);
  EXPECT_EQ(out["warnings"], json::array({"this file was written by Orbel format 0.99.0; this build reads format "
                                          "0.72.0 \u2014 part of the scene may not show; update Orbel"}));
}

// Every refusal is kind load.archive with a reason that names the cause, and recordJson carries
// that reason too.
TEST(SchemaOpsArchive, OpenRefusalsCarryLoadArchiveAndTheReason) {
  json old = minimal();
  old["manifestVersion"] = 6;
  json newer = minimal();
  newer["manifestVersion"] = 8;
  newer["orbelRuntimeVersion"] = "0.80.0";
  json unknownKey = minimal();
  unknownKey["renderSettings"] = {{"fogg", 1}};
  struct Case {
    Bytes archive;
    std::string reason;
    std::string messageStart;
  } cases[] = {
      {api::writeStoredArchive({{"scene/manifest.json", bytesOf("{}")}}), "missing-entry",
       "missing required entry in .orb archive: manifest.json"},
      {sceneArchive(old.dump()), "old-format",
       "this file is in an old Orbel format (manifest v6) that this version of Orbel can no longer open; it reads "
       "manifest v7"},
      {sceneArchive(newer.dump()), "newer-format",
       "this file was written by Orbel format 0.80.0; this build reads format 0.72.0 \u2014 update Orbel "
       "(unsupported manifestVersion: expected 7, got 8"},
      {sceneArchive(unknownKey.dump()), "manifest", "manifest.json deserialisation failed: unknown field `fogg`"},
      {api::writeStoredArchive({{"../x", {}}}), "unsafe-name", "unsafe zip entry name (path traversal / absolute)"},
      {bytesOf("not a zip at all, just some text"), "zip", "zip error: "},
  };
  for (const auto& c : cases) {
    const BoundaryError e = raised([&] { api::openSceneArchive(c.archive); });
    EXPECT_EQ(e.kind(), "load.archive") << c.reason;
    EXPECT_EQ(e.reason(), c.reason);
    EXPECT_THAT(e.message(), StartsWith(c.messageStart));
    EXPECT_EQ(json::parse(e.recordJson())["reason"], c.reason);
  }
}

// --- project file ----------------------------------------------------------

TEST(SchemaOpsProject, AuthoringEntriesRoundTripThroughAStoredArchive) {
  // Beyond a plain round trip: the binding 42 is not a string, the layout node "gone" is absent
  // from scope, and the voice track has no bytes; none of them survive.
  const json authoring = {
      {"hostScript", json::array({{{"at", 0}, {"set", {{"speed", 1}}}}})},
      {"hostInputBindings", {{"speed", "scroll-speed"}, {"bad", 42}}},
      {"bindingsGraphLayout", {{"n1", {{"x", 10}, {"y", 20}}}, {"gone", {{"x", 1}, {"y", 1}}}}},
      {"soundTracks", json::array({{{"input", "music"}, {"file", "sound/music.ogg"}, {"name", "Theme"}},
                                   {{"input", "voice"}, {"file", "sound/voice.wav"}, {"name", "Voice"}}})},
  };
  const json scope = {{"bindingsGraphNodes", {"n1"}}};
  // The bytes given cover only the music track file; the voice track's file has none.
  const auto written = api::writeProjectAuthoring(authoring.dump(), scope.dump(),
                                                  {{"sound/music.ogg", Bytes{'O', 'g', 'g', 'S'}}});
  EXPECT_EQ(json::parse(written.json)["warnings"],
            json::array({"[save-project] the track of input 'voice' has no bytes \u2014 not saved"}));
  std::vector<std::string> names;
  for (const auto& f : written.files) names.push_back(f.name);
  // Authoring files come in a fixed order, with the track bytes after sound.json.
  EXPECT_THAT(names, ElementsAre("host-script.json", "host-input-bindings.json", "bindings-graph-layout.json",
                                 "sound.json", "sound/music.ogg"));
  // Each JSON entry is written with indent 2 and a trailing newline.
  EXPECT_EQ(textOf(written.files[0].data), authoring["hostScript"].dump(2) + "\n");  // project JSON form

  std::vector<NamedBytes> entries = {{"manifest.json", bytesOf(minimal().dump())}};
  entries.insert(entries.end(), written.files.begin(), written.files.end());
  // The thumbnail is no authoring entry; the reader passes it through in files.
  entries.push_back({"thumbnail.png", Bytes{0x89, 'P', 'N', 'G'}});
  const auto read = api::readProjectAuthoring(api::writeStoredArchive(entries));
  const json back = json::parse(read.json);
  EXPECT_EQ(back["hostScript"], authoring["hostScript"]);
  // The numeric binding did not survive, only the string one.
  EXPECT_EQ(back["hostInputBindings"], (json{{"speed", "scroll-speed"}}));
  EXPECT_EQ(back["bindingsGraphLayout"], (json{{"n1", {{"x", 10}, {"y", 20}}}}));
  EXPECT_EQ(back["soundTracks"],
            json::array({{{"input", "music"}, {"file", "sound/music.ogg"}, {"name", "Theme"}}}));
  // No workspace entry was written, so workspace reads back as null.
  EXPECT_TRUE(back["workspace"].is_null());
  EXPECT_EQ(back["warnings"], json::array());
  // Non-authoring entries other than manifest.json come back as files.
  EXPECT_THAT(read.files, ElementsAre(NamedBytes{"sound/music.ogg", Bytes{'O', 'g', 'g', 'S'}},
                                      NamedBytes{"thumbnail.png", Bytes{0x89, 'P', 'N', 'G'}}));
}

TEST(SchemaOpsProject, ADamagedEntryLosesOnlyItsOwnData) {
  // One entry is broken JSON while the next is well formed.
  const auto read = api::readProjectAuthoring(api::writeStoredArchive(
      {{"manifest.json", bytesOf("{}")},
       {"host-script.json", bytesOf("[oops")},
       {"host-input-bindings.json", bytesOf(R"({"speed": "scroll-position"})")}}));
  const json back = json::parse(read.json);
  // The damaged script becomes null with one warning; the bindings entry still reads in full.
  EXPECT_TRUE(back["hostScript"].is_null());
  EXPECT_EQ(back["hostInputBindings"], (json{{"speed", "scroll-position"}}));
  EXPECT_EQ(back["warnings"], json::array({"host-script.json parse failed \u2014 the host script is not restored"}));

  // Five bytes are not an archive at all, so the whole read fails as archive.read instead of
  // warning.
  const BoundaryError notZip = raised([] { api::readProjectAuthoring(Bytes(5, 1)); });
  EXPECT_EQ(notZip.kind(), "archive.read");
  EXPECT_THAT(notZip.message(), StartsWith("[stored-zip-read]"));
}

TEST(SchemaOpsProject, WriteRefusesArgumentsOfAnotherShape) {
  // Each pair is authoring text and scope text; the first element has the wrong shape (not an
  // object, an array map, a numeric input name, unparsable text) or the scope does.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "{}"},
      {"{\"hostInputBindings\": []}", "{}"},
      {"{\"soundTracks\": [{\"input\": 1, \"file\": \"sound/a.wav\"}]}", "{}"},
      {"{}", "{\"bindingsGraphWires\": [{\"from\": {\"node\": \"a\"}}]}"},
      {"{}", "{\"materialGraphNodes\": {\"m\": [1]}}"},
      {"{", "{}"},
  };
  for (const auto& [authoring, scope] : cases) {
    const BoundaryError e = raised([&] { api::writeProjectAuthoring(authoring, scope, {}); });
    EXPECT_EQ(e.kind(), "argument.invalid") << authoring << " / " << scope;
  }
}

TEST(SchemaOpsProject, EditorManifestSplitsAndJoins) {
  // No runtime version; name and nodes are editor fields, and description has a wrong type.
  json editor = minimal();
  editor.erase("orbelRuntimeVersion");
  editor["name"] = "Demo";
  editor["nodes"] = {{kUuid, {{"name", "Cube"}}}};
  editor["description"] = 5;  // the wrong type: reset with warnings
  // split moves editor-only fields out of the manifest and fills the missing runtime version with
  // 0.0.1.
  const json split = json::parse(api::splitEditorManifestJson(editor.dump()));
  EXPECT_FALSE(split["manifest"].contains("name"));
  EXPECT_FALSE(split["manifest"].contains("nodes"));
  EXPECT_EQ(split["manifest"]["orbelRuntimeVersion"], "0.0.1");
  EXPECT_EQ(split["editorFields"]["name"], "Demo");
  EXPECT_EQ(split["editorFields"]["nodes"], editor["nodes"]);
  // The wrong-typed description is reset to an empty string, and two warnings result.
  EXPECT_EQ(split["editorFields"]["description"], "");
  ASSERT_EQ(split["warnings"].size(), 2u);
  EXPECT_THAT(split["warnings"][0].get<std::string>(), StartsWith("[importFile] corrupt .orbelproject"));

  // join merges editor fields back into the manifest text, which ends with a closing brace and
  // newline.
  const std::string joined = api::joinEditorManifestText(split["manifest"].dump(), split["editorFields"].dump());
  EXPECT_THAT(joined, EndsWith("}\n"));
  const json back = json::parse(joined);
  EXPECT_EQ(back["name"], "Demo");
  EXPECT_EQ(back["nodes"], editor["nodes"]);
  EXPECT_EQ(back["scene"], json::object());

  // Unparsable text and a non-object manifest are both refused as argument.invalid.
  EXPECT_EQ(raised([] { api::splitEditorManifestJson("{nope"); }).kind(), "argument.invalid");
  EXPECT_EQ(raised([] { api::joinEditorManifestText("[]", "{}"); }).kind(), "argument.invalid");
}
