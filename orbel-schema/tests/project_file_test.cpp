// The project file's editor-only manifest keys and authoring entries: what a
// reader keeps, what it drops with which warning, and what a save writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "orbel/schema/archive.h"
#include "orbel/schema/project_file.h"

namespace {

using namespace orbel::schema;
using namespace orbel::schema::project;
using ::testing::ElementsAre;

// Copies the characters of `text` one for one into a Bytes buffer, so a test can hand a file body
// to fields that take raw bytes, such as the sound files of a save.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds a stored archive from the name and content pairs in the order given and reads it back.
// Each test then sees its entries the way a reader of a real file would, with their order kept.
ArchiveFiles filesOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<StoredEntryView> views;
  // Each view points into a string of `entries`, which stays alive until the write below has
  // finished.
  for (const auto& [name, data] : entries) views.push_back({name, asBytes(data)});
  const Bytes archive = writeStoredArchive(views);
  return readStoredArchive(archive);
}

// The reverse of bytesOf: turns read or written bytes back into text so they can be compared with
// expected strings.
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The name check ignores case in the ".orbelproject" ending but needs something before the dot. An
// archive with a ".orb" name counts as a project only when it holds workspace.json beside
// manifest.json.
TEST(ProjectFile, RecognisedByNameOrWorkspaceEntry) {
  EXPECT_TRUE(isProjectFileName("scene.orbelproject"));
  EXPECT_TRUE(isProjectFileName("SCENE.OrbelProject"));
  EXPECT_FALSE(isProjectFileName("scene.orb"));
  EXPECT_FALSE(isProjectFileName("orbelproject"));
  EXPECT_TRUE(isProjectArchive("x.orb", filesOf({{"manifest.json", "{}"}, {"workspace.json", "{}"}})));
  EXPECT_FALSE(isProjectArchive("x.orb", filesOf({{"manifest.json", "{}"}})));
  // Project JSON is written with a two-space indent and ends with a newline.
  EXPECT_EQ(toProjectJsonText(Json{{"a", 1}}), "{\n  \"a\": 1\n}\n");
}

TEST(EditorManifest, SplitKeepsEditorKeysApartAndCoercesWrongTypes) {
  const Json m = Json::parse(R"({
    "manifestVersion": 7,
    "id": "4b1c6f3e-0000-4000-8000-000000000000",
    "name": 5,
    "nodes": {"n1": {"name": "Box"}},
    "scene": {},
    "activeCamera": null,
    "meta": []
  })");
  // The split moves the editor-only keys out of the manifest into editorFields and checks their
  // types. A field of the wrong type is replaced by the empty value of its expected type, and a
  // warning is added for it.
  const EditorManifest split = splitEditorManifest(m);
  // The runtime's manifest keeps its keys in order and gains the oldest stamp.
  EXPECT_EQ(split.manifest, Json::parse(R"({"manifestVersion":7,"scene":{},"orbelRuntimeVersion":"0.0.1"})"));
  // 'id' holds a string, as expected, so it passes through as written.
  EXPECT_EQ(split.editorFields["id"], "4b1c6f3e-0000-4000-8000-000000000000");
  // 'name' was the number 5. A string is expected, so it comes back as the empty string.
  EXPECT_EQ(split.editorFields["name"], "");
  EXPECT_EQ(split.editorFields["nodes"], m["nodes"]);
  // A null 'activeCamera' stays null and draws no warning.
  EXPECT_TRUE(split.editorFields["activeCamera"].is_null());
  // 'meta' was a list where an object is expected, so it becomes an empty object.
  EXPECT_EQ(split.editorFields["meta"], Json::object());
  // One general line comes first, then one line per coerced field. 'name' is reported before
  // 'meta', the order in which they stand in the input.
  EXPECT_THAT(split.warnings,
              ElementsAre("[importFile] corrupt .orbelproject: editor-only field type mismatch detected. This may "
                          "indicate file corruption. Fields with wrong types are reset to defaults.",
                          "[importFile] field 'name': expected string, got number \u2014 coerced to default",
                          "[importFile] field 'meta': expected object, got list \u2014 coerced to default"));
  // Joining the two halves puts the editor keys back, so 'nodes' comes out as it went in.
  EXPECT_EQ(joinEditorManifest(split.manifest, split.editorFields)["nodes"], m["nodes"]);
}

TEST(EditorManifest, ListOfNodesIsTheSceneGraphAndStays) {
  const Json m = Json::parse(
      R"({"manifestVersion":7,"orbelRuntimeVersion":"0.72.0","scene":{},"nodes":[{"uid":"a"}]})");
  // A list under "nodes" is the runtime's scene graph, so it is not taken for an editor field.
  EXPECT_FALSE(hasEditorFields(m));
  const EditorManifest split = splitEditorManifest(m);
  // orbelRuntimeVersion is already present, so the split adds no stamp and returns the manifest
  // unchanged.
  EXPECT_EQ(split.manifest, m);
  EXPECT_TRUE(split.editorFields.empty());
  EXPECT_TRUE(split.warnings.empty());
}

TEST(EditorManifest, RepackRemovesEditorKeysAndKeepsEntryOrder) {
  const ArchiveFiles files = filesOf({{"manifest.json", R"({"manifestVersion":7,"scene":{},"description":"x"})"},
                                      {"scene.gltf", "{}"},
                                      {"assets/fonts/a.ttf", "font"}});
  // Only manifest.json is rewritten: "description" is removed and the manifest gains the runtime
  // stamp.
  const RepackedArchive r = repackWithoutEditorFields(files);
  ASSERT_TRUE(r.changed);
  const ArchiveFiles back = readStoredArchive(r.archive);
  std::vector<std::string> names;
  for (const auto& [name, data] : back.entries()) names.push_back(name);
  // The rewritten archive keeps the input's entry order, with the manifest first.
  EXPECT_THAT(names, ElementsAre("manifest.json", "scene.gltf", "assets/fonts/a.ttf"));
  EXPECT_EQ(Json::parse(textOf(*back.find("manifest.json"))),
            Json::parse(R"({"manifestVersion":7,"scene":{},"orbelRuntimeVersion":"0.0.1"})"));
  // Entries other than the manifest keep their bytes.
  EXPECT_EQ(textOf(*back.find("assets/fonts/a.ttf")), "font");

  // A manifest with no editor keys reports changed == false. So does one that does not parse, and
  // it does so without throwing.
  EXPECT_FALSE(repackWithoutEditorFields(filesOf({{"manifest.json", R"({"scene":{}})"}})).changed);
  EXPECT_FALSE(repackWithoutEditorFields(filesOf({{"manifest.json", "{not json"}})).changed);
}

TEST(AuthoringEntries, ReadersDropWhatHasTheWrongShape) {
  const double inf = std::numeric_limits<double>::infinity();
  Json bindings = Json::parse(R"({
    "speed": "scroll-speed",
    "pos": {"source": "scroll-position", "from": [0, 100], "to": [1, 0]},
    "bad1": "scroll-sideways",
    "bad2": {"source": "scroll-speed", "from": [0]},
    "bad3": 7
  })");
  // Only entries with a known source and well-formed ranges survive. 'bad1' names an unknown
  // source, 'bad2' has a 'from' of one number and no 'to', and 'bad3' is a bare number.
  EXPECT_EQ(readHostInputBindings(bindings),
            Json::parse(R"({"speed":"scroll-speed","pos":{"source":"scroll-position","from":[0,100],"to":[1,0]}})"));

  // In 'mat', 'b' is dropped for its infinite x and 'c' for having no y. 'empty' loses its only
  // node, whose x is text, so the whole material goes. 'kept' shows a '__surface' entry keeping
  // its extra 'collapsed' flag.
  Json layouts = {{"mat", {{"a", {{"x", 1}, {"y", 2}}}, {"b", {{"x", inf}, {"y", 0}}}, {"c", {{"x", 0}}}}},
                  {"empty", {{"z", {{"x", "1"}, {"y", 2}}}}},
                  {"kept", {{"__surface", {{"x", 0}, {"y", 0}, {"collapsed", true}}}}}};
  EXPECT_EQ(readMaterialGraphLayouts(layouts),
            Json::parse(R"({"mat":{"a":{"x":1,"y":2}},"kept":{"__surface":{"x":0,"y":0,"collapsed":true}}})"));
}

TEST(AuthoringEntries, CanvasFramesColoursAndNewerVersions) {
  const Json doc = Json::parse(R"({
    "version": 1,
    "frames": {
      "frame_1": {"label": "Inputs", "colour": "blue", "x": 0, "y": 0, "w": 100, "h": 50},
      "frame_2": {"label": "Odd", "colour": "magenta", "x": 0, "y": 0, "w": 10, "h": 10, "collapsed": true},
      "frame_3": {"label": "Flat", "colour": "green", "x": 0, "y": 0, "w": 0, "h": 10}
    },
    "reroutes": [
      {"from": {"node": "a", "port": "out"}, "to": {"node": "b", "port": "in"}, "points": [{"x": 1, "y": 2}]},
      {"from": {"node": "a", "port": "out"}, "to": {"node": "b", "port": "in"}, "points": []}
    ]
  })");
  const CanvasRead read = readBindingsGraphCanvas(doc);
  // The frame and reroute dropped below draw no warning at version 1.
  EXPECT_TRUE(read.warnings.empty());
  // frame_3 has zero width and is dropped, which leaves two frames.
  EXPECT_EQ(read.canvas["frames"].size(), 2u);
  // 'magenta' is not an accepted colour, so it is read as 'grey'. The frame itself is kept.
  EXPECT_EQ(read.canvas["frames"]["frame_2"]["colour"], "grey");
  EXPECT_EQ(read.canvas["frames"]["frame_2"]["collapsed"], true);
  // The reroute with an empty point list is dropped.
  EXPECT_EQ(read.canvas["reroutes"].size(), 1u);

  // A canvas with a version above 1 yields one warning and no frames, whatever its frames hold.
  const CanvasRead newer = readBindingsGraphCanvas(Json::parse(R"({"version": 2, "frames": {"frame_1": {}}})"));
  EXPECT_THAT(newer.warnings, ElementsAre("[bindings-graph] bindings-graph-canvas.json is from a newer editor "
                                          "(version 2): its frames and reroutes are not shown"));
  EXPECT_TRUE(newer.canvas["frames"].empty());
}

TEST(AuthoringEntries, ViewSettingsNormaliseAndDropDefaults) {
  const Json doc = Json::parse(R"({
    "fields": {
      "f1": {"preview": true, "resolution": 900.4},
      "f2": {"preview": false, "axes": {"x": true, "y": true, "z": true}, "resolution": 100, "size": [1, 1, 1]},
      "f3": {"resolution": 0.2}
    },
    "effectors": {"e1": {"showTracks": true}, "e2": {"showTracks": false}}
  })");
  const Json view = readViewSettings(doc);
  ASSERT_TRUE(view["fields"].contains("f1"));
  // 900.4 comes back as 500: the resolution is held at an upper bound.
  EXPECT_EQ(view["fields"]["f1"]["resolution"], 500);
  EXPECT_FALSE(view["fields"].contains("f2"));  // equal to the defaults
  // 0.2 is raised to 1 at the lower end.
  EXPECT_EQ(view["fields"]["f3"]["resolution"], 1);
  // 'e2' only sets showTracks to false, which matches the default, so it is dropped like 'f2'.
  EXPECT_EQ(view["effectors"], Json::parse(R"({"e1":{"showTracks":true}})"));
}

TEST(AuthoringEntries, SoundTracksAreSortedAndCheckedAsThePathRulesSay) {
  struct Case {
    std::string doc;
    std::vector<SoundTrack> tracks;
    std::vector<std::string> warnings;
  };
  // One message covers every track refused for its input name or its file path.
  const std::string leftOut = "[sound] sound.json: a track that names no input or file \u2014 left out";
  // Tracks come back sorted by input, and a track without 'name' takes the last part of its file
  // path ("voice.mp3"). Inputs must be lower case, and a path must lie under "sound/" with forward
  // slashes and no ".." steps. A second track for the same input is dropped after the first, and a
  // document that is not a list yields no tracks.
  const std::vector<Case> cases = {
      {R"([{"input":"voice","file":"sound/voice.mp3"},{"input":"music","file":"sound/music.wav","name":"Song"}])",
       {{"music", "sound/music.wav", "Song"}, {"voice", "sound/voice.mp3", "voice.mp3"}},
       {}},
      {R"([{"input":"Music","file":"sound/a.wav"}])", {}, {leftOut}},
      {R"([{"input":"music","file":"sound/../../etc/passwd"}])", {}, {leftOut}},
      {R"([{"input":"music","file":"sound\\a.wav"}])", {}, {leftOut}},
      {R"([{"input":"music","file":"other/a.wav"}])", {}, {leftOut}},
      {R"([{"input":"music","file":"sound/a.wav"},{"input":"music","file":"sound/b.wav"}])",
       {{"music", "sound/a.wav", "a.wav"}},
       {"[sound] sound.json: a second track for input 'music' \u2014 left out"}},
      {R"({"input":"music"})", {}, {"[sound] sound.json is not a list of tracks \u2014 no track restored"}},
  };
  for (const auto& c : cases) {
    const SoundRead read = readSoundTracks(Json::parse(c.doc));
    // Streaming the document into the failure names the case that broke.
    EXPECT_EQ(read.tracks, c.tracks) << c.doc;
    EXPECT_EQ(read.warnings, c.warnings) << c.doc;
  }
}

TEST(AuthoringEntries, AnEntryThatDoesNotParseLosesOnlyItself) {
  const ArchiveFiles files = filesOf({
      {"manifest.json", "{}"},
      {"workspace.json", "{broken"},
      {"host-script.json", R"({"not": "a list"})"},
      {"bindings-graph-layout.json", R"({"a": {"x": 1, "y": 2}})"},
      {"view-settings.json", "[1,"},
      {"sound.json", R"([{"input":"music","file":"sound/music.wav"},{"input":"voice","file":"sound/voice.ogg"}])"},
      {"sound/music.wav", "RIFF"},
  });
  // Each entry is parsed on its own, so a broken one is skipped with a warning while the others
  // still load.
  const ProjectRead read = readProjectAuthoring(files);
  // workspace.json does not parse, so no workspace is restored.
  EXPECT_FALSE(read.authoring.workspace.has_value());
  // host-script.json parses, but it is an object where a list of steps is expected, so it is
  // ignored.
  EXPECT_FALSE(read.authoring.hostScript.has_value());
  // This entry is read even though its neighbours failed.
  EXPECT_EQ(read.authoring.bindingsGraphLayout, Json::parse(R"({"a":{"x":1,"y":2}})"));
  // The 'voice' track is dropped because sound/voice.ogg is not in the archive; the 'music' track
  // stays.
  ASSERT_EQ(read.authoring.soundTracks.size(), 1u);
  // soundFiles maps each kept track's path to the bytes found in the archive.
  EXPECT_EQ(textOf(read.authoring.soundFiles.at("sound/music.wav")), "RIFF");
  // bindings-graph-layout.json draws no warning, while each lost entry or track draws one.
  EXPECT_THAT(read.warnings,
              ElementsAre("workspace.json parse failed \u2014 skipping workspace restore",
                          "[importFile] host-script.json is not a list of steps \u2014 ignored",
                          "view-settings.json parse failed \u2014 the view settings are reset",
                          "[importFile] sound/voice.ogg is missing \u2014 the track of 'voice' is gone"));
}

TEST(AuthoringEntries, SaveWritesOnlyWhatStillExistsInOrderAndReadsBack) {
  ProjectAuthoring a;
  a.hostScript = Json::parse(R"([{"tick": 1}])");
  a.hostInputBindings = Json::parse(R"({"speed": "scroll-speed"})");
  a.materialGraphLayouts = Json::parse(R"({"paint": {"n1": {"x": 1, "y": 1}, "gone": {"x": 0, "y": 0}},
                                            "deleted": {"n1": {"x": 1, "y": 1}}})");
  a.bindingsGraphLayout = Json::parse(R"({"k": {"x": 3, "y": 4}, "old": {"x": 0, "y": 0}})");
  a.bindingsGraphCanvas = Json::parse(R"({"version": 1, "frames": {},
      "reroutes": [{"from": {"node": "k", "port": "out"}, "to": {"node": "m", "port": "in"}, "points": [{"x": 0, "y": 0}]}]})");
  a.viewSettings = Json::parse(R"({"fields": {"host1": {"preview": true}, "gone": {"preview": true}}, "effectors": {}})");
  a.soundTracks = {{"music", "sound/music.wav", "Song"}, {"voice", "sound/voice.ogg", "Voice"}};
  a.soundFiles["sound/music.wav"] = bytesOf("RIFF");

  // The scope lists what still exists in the project. The save drops layouts, view settings and
  // reroutes that name anything outside it.
  ProjectScope scope;
  // Only 'n1' of material 'paint' exists, so 'gone' is dropped. 'deleted' is not in the scope at
  // all, so its whole layout goes.
  scope.materialGraphNodes["paint"] = {"n1"};
  // 'old' is dropped from the bindings graph layout, and the reroute's target 'm' is not listed.
  scope.bindingsGraphNodes = {"k"};
  // The 'gone' field host is dropped from the view settings.
  scope.fieldHosts = {"host1"};
  // The rerouted wire no longer exists, so the canvas has nothing to write.

  std::vector<std::string> warnings;
  // Returns (name, bytes) pairs and appends any warnings to `warnings`.
  const auto entries = writeProjectAuthoring(a, scope, warnings);
  std::vector<std::string> names;
  for (const auto& [name, data] : entries) names.push_back(name);
  // There is no workspace.json because none is set, no bindings-graph-canvas.json because its only
  // reroute was dropped, and no sound/voice.ogg.
  EXPECT_THAT(names, ElementsAre("host-script.json", "host-input-bindings.json", "material-graph-layouts.json",
                                 "bindings-graph-layout.json", "view-settings.json", "sound.json",
                                 "sound/music.wav"));
  // 'voice' has a track but no bytes in soundFiles, so it is left out of sound.json as well.
  EXPECT_THAT(warnings, ElementsAre("[save-project] the track of input 'voice' has no bytes \u2014 not saved"));
  // Entry 2 is material-graph-layouts.json. It holds only paint.n1, in the project JSON format.
  EXPECT_EQ(textOf(entries[2].second), "{\n  \"paint\": {\n    \"n1\": {\n      \"x\": 1,\n      \"y\": 1\n    }\n  }\n}\n");

  // What the save wrote is what the next open restores.
  std::vector<std::pair<std::string, std::string>> archive = {{"manifest.json", "{}"}};
  // The saved entries go into an archive after a minimal manifest, as the next open would see
  // them.
  for (const auto& [name, data] : entries) archive.emplace_back(name, textOf(data));
  const ProjectRead back = readProjectAuthoring(filesOf(archive));
  // No warnings here means sound.json no longer names the voice track.
  EXPECT_TRUE(back.warnings.empty());
  EXPECT_EQ(*back.authoring.hostScript, *a.hostScript);
  // 'old' is gone because the save pruned it.
  EXPECT_EQ(back.authoring.bindingsGraphLayout, Json::parse(R"({"k": {"x": 3, "y": 4}})"));
  EXPECT_EQ(back.authoring.soundTracks, (std::vector<SoundTrack>{{"music", "sound/music.wav", "Song"}}));
}

}  // namespace
