// Generator, effector, field, deformer, procedural and sound records: defaults
// filled, closed records refusing a misspelt key at its place, wrong types
// refused, and the editor's own new-object recipes accepted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "orbel/schema/manifest.h"

using orbel::schema::Json;
using orbel::schema::ManifestError;
using orbel::schema::parseManifest;
using ::testing::StartsWith;

namespace {

// The three keys every manifest needs; each test adds its own records to this.
Json minimal() {
  return Json{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", Json::object()}};
}

// A manifest with every family of record, each written as sparsely as a reader must accept.
Json recordsManifest() {
  // update() adds the record lists beside the three required keys. Every generator, effector,
  // field and deformer here shares one uuid, and the parse still succeeds. Records name each other
  // by uid: the text recipe names the font by its ULID, and the L-system module names the
  // datablock whose procedural is null.
  Json m = minimal();
  m.update(Json::parse(R"({
    "fonts": [{"uid": "01HZX3K9Q7M2N4P6R8S0T1V3W5", "family": "Inter", "file": "assets/fonts/01HZX3K9Q7M2N4P6R8S0T1V3W5.ttf"}],
    "datablocks": [
      {"uid": "00000000-0000-4000-8000-000000000001", "procedural": {"type": "sphere", "radius": 0.5, "segments": 24}},
      {"uid": "00000000-0000-4000-8000-000000000002", "procedural": {"type": "cube", "size": [1, 1, 1], "segments": [1, 1, 1]}},
      {"uid": "00000000-0000-4000-8000-000000000003", "procedural": {"type": "plane", "size": [2, 2], "segments": [10, 10]}},
      {"uid": "00000000-0000-4000-8000-000000000004", "procedural": {"type": "spline", "shape": {"type": "ellipse", "radius": 0.5}}},
      {"uid": "00000000-0000-4000-8000-000000000005", "procedural": {"type": "text", "text": "Hi", "font": "01HZX3K9Q7M2N4P6R8S0T1V3W5"}},
      {"uid": "9b2e4c6a-1f3d-4a5b-8c7d-0e1f2a3b4c5d", "procedural": null}
    ],
    "generators": [
      {"id": "plant", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "modules": {"L": {"datablock": "9b2e4c6a-1f3d-4a5b-8c7d-0e1f2a3b4c5d"}},
       "pens": {"B": {"section": {"kind": "ribbon", "fold": 20, "columns": 5, "ruffle": {}}}, "S": {}},
       "pulse": {}},
      {"id": "grid", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
       "cloner": {"distribution": {"mode": "radial", "count": 4},
                  "effectors": [{"type": "random", "noise": {"octaves": 3}},
                                {"type": "ref", "node": "00000000-0000-4000-8000-00000000000a"},
                                {"type": "plain", "falloff": {"shape": "linear"}}]}},
      {"id": "sign", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "extrude", "extrude": {}}
    ],
    "effectors": [
      {"id": "push", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "pushApart", "mode": "fromTarget"},
       "fields": [{"kind": "field", "node": "00000000-0000-4000-8000-00000000000b"}, {"kind": "solid", "level": 0.5}]},
      {"id": "flow", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "curl"}},
      {"id": "beat", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "params": {"type": "sound", "sound": {"probes": [{"id": "kick", "highHz": 150}]}}}
    ],
    "fields": [
      {"id": "zone", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "shape": {"type": "sphere"}},
      {"id": "noise", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "shape": {"type": "random", "noise": {"type": "ridged"}},
       "remap": {"contour": {"mode": "quantize"}}}
    ],
    "deformers": [{"id": "bend", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "bend"}}]
  })"));
  return m;
}

// A two-space indent puts every key on its own line. placeOf and the line checks depend on this.
std::string text(const Json& j) { return j.dump(2); }

// The parse failure of `source`; records a test failure when it parses.
ManifestError parseError(const std::string& source) {
  // Hands back the ManifestError that parseManifest throws. If the parse succeeds, it records a
  // failure and returns a placeholder, so the caller goes on without reading an unset error.
  try {
    (void)parseManifest(source);
  } catch (const ManifestError& e) {
    return e;
  }
  ADD_FAILURE() << "expected the parse to fail";
  return ManifestError("none", "none");
}

// 1-based line and column of the last character of the first `needle` in `source`.
std::pair<std::size_t, std::size_t> placeOf(const std::string& source, const std::string& needle) {
  // The first match is used. The needles built by the caller end in a colon, so they match only
  // keys.
  const auto at = source.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  // lineStart is the offset of the current line's first character, and it moves past each newline
  // before the match.
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (source[i] == '\n') line = line + 1, lineStart = i + 1;
  // at + size − lineStart is the 1-based column of the needle's last character. A 7-character
  // needle at offset 24, on a line starting at offset 20, ends at column 11.
  return {line, at + needle.size() - lineStart};
}

}  // namespace

TEST(ProceduralAndGeneratorRecords, SparseRecordsReadWithEveryStatedDefault) {
  // The manifest is parsed from its pretty-printed text, the same form the other tests use.
  const Json parsed = parseManifest(text(recordsManifest()));
  struct Case {
    const char* pointer;
    Json want;
  };
  // Each case pairs a JSON Pointer into the parsed manifest with the value the reader must place
  // there. Some defaults are scalars; others are whole objects, such as a cube's 'fillet', a
  // spline's 'interpolation' or every leaf of an extrusion. Values given in the input stay as
  // written beside filled siblings, like the noise octaves of 3 and the falloff shape 'linear'. A
  // default of null is written out and must be present, unlike the absent keys checked after the
  // loop. A generator with no 'kind' reads as "lsystem", and an explicit null 'procedural' stays
  // null.
  const Case cases[] = {
      // Procedural recipes.
      {"/datablocks/0/procedural/topology", "standard"},
      {"/datablocks/1/procedural/fillet", Json::parse(R"({"enabled": false, "radius": 0.05, "segments": 3, "profile": null})")},
      {"/datablocks/2/procedural/orientation", "posY"},
      {"/datablocks/3/procedural/shape/radiusY", nullptr},
      {"/datablocks/3/procedural/interpolation", Json::parse(R"({"mode": "adaptive", "points": 8, "angle": 5.0, "maxLength": 0.05})")},
      {"/datablocks/4/procedural/size", 0.2},
      {"/datablocks/4/procedural/anchor", Json::parse(R"({"h": "left", "v": "top"})")},
      {"/datablocks/4/procedural/lineSpacing", 1.0},
      {"/datablocks/4/procedural/kerning", true},
      {"/datablocks/4/procedural/maxWidth", 0.0},
      {"/datablocks/5/procedural", nullptr},
      // L-system.
      {"/generators/0/kind", "lsystem"},
      {"/generators/0/premise", "F"},
      {"/generators/0/growth", 4.0},
      {"/generators/0/values/angle", 25.7},
      {"/generators/0/values/seed", 0},
      {"/generators/0/values/growMove", true},
      {"/generators/0/curve", Json::parse(R"({"type": "catmull_rom", "subdivisions": 4, "tension": 0.5})")},
      {"/generators/0/render/mode", "sweep"},
      {"/generators/0/render/radial", 6},
      {"/generators/0/render/taper", nullptr},
      {"/generators/0/modules/L/align", "tangent"},
      {"/generators/0/pens/B/section/ruffle", Json::parse(R"({"amplitude": 0, "waves": 3, "phase": 0})")},
      {"/generators/0/pens/S/section", Json::parse(R"({"kind": "round"})")},
      {"/generators/0/pens/S/width", 1.0},
      {"/generators/0/pulse/capacity", 72},
      {"/generators/0/pulse/color", Json::array({1.0, 0.82, 0.35})},
      // Cloner and its embedded stack.
      {"/generators/1/cloner/sources", Json::array()},
      {"/generators/1/cloner/select", "iterate"},
      {"/generators/1/cloner/distribution/radius", 1},
      {"/generators/1/cloner/distribution/end", 360},
      {"/generators/1/cloner/distribution/plane", "xz"},
      {"/generators/1/cloner/effectors/0/position", Json::array({0.5, 0.5, 0.5})},
      {"/generators/1/cloner/effectors/0/noise", Json::parse(R"({"scale": 1, "evolution": 0, "octaves": 3, "loopCells": 2})")},
      {"/generators/1/cloner/effectors/0/falloff", nullptr},
      {"/generators/1/cloner/effectors/1/enabled", true},
      {"/generators/1/cloner/effectors/2/falloff", Json::parse(R"({"shape": "linear", "origin": [0, 0, 0], "axis": "x", "length": 1, "invert": false})")},
      // Extrusion: written whole, every leaf present.
      {"/generators/2/extrude", Json::parse(R"({"depth": 0.02, "subdivisions": 1,
          "fillet": {"enabled": false, "radius": 0.05, "segments": 3, "profile": null}, "front": true, "back": true,
          "materials": {"face": null, "back": null, "side": null, "fillet": null}})")},
      // Effector objects and their Field lists.
      {"/effectors/0/params/distance", 0.5},
      {"/effectors/0/params/target", nullptr},
      {"/effectors/0/clampFields", true},
      {"/effectors/0/color", Json::parse(R"({"mode": "off", "blending": "mix"})")},
      {"/effectors/0/fields/0", Json::parse(R"({"kind": "field", "node": "00000000-0000-4000-8000-00000000000b", "enabled": true,
          "opacity": 1, "blend": "normal", "value": true, "color": true, "direction": true})")},
      {"/effectors/0/fields/1/color", false},
      {"/effectors/0/fields/1/tint", Json::array({1, 1, 1})},
      {"/effectors/1/params/scale", 1.3},
      {"/effectors/1/params/timeScale", 1},
      {"/effectors/1/params/alignAxis", "+y"},
      {"/effectors/1/params/fadeOut", 0.26},
      {"/effectors/2/params/sound/input", "music"},
      {"/effectors/2/params/sound/probes/0", Json::parse(R"({"id": "kick", "lowHz": 1.0, "highHz": 150, "minVolume": 0.0,
          "maxVolume": 1.0, "sampling": "peak", "decay": 0.0, "strength": 1.0, "clamp": true})")},
      // Fields.
      {"/fields/0/shape/radius", 1},
      {"/fields/0/clipToShape", true},
      {"/fields/0/remap/contour", Json::parse(R"({"mode": "none"})")},
      {"/fields/0/remap/minMaxMode", "remap"},
      {"/fields/0/colorRemap/gradient", Json::parse(R"({"stops": [{"position": 0, "color": [0, 0, 0]},
          {"position": 1, "color": [1, 1, 1]}], "interpolation": "smooth"})")},
      {"/fields/0/direction", Json::parse(R"({"length": "useValue", "scale": 1, "invert": false})")},
      {"/fields/1/shape/randomMode", "noise"},
      {"/fields/1/shape/seed", 123456.0},
      {"/fields/1/shape/noise/type", "ridged"},
      {"/fields/1/shape/noise/octaves", 5},
      {"/fields/1/shape/relativeScale", Json::array({100, 100, 100})},
      {"/fields/1/remap/contour/steps", 4},
      // Deformer.
      {"/deformers/0/enabled", true},
      {"/deformers/0/params", Json::parse(R"({"type": "bend", "size": [2.5, 2.5, 2.5], "alignment": "posY", "mode": "limited",
          "strength": 0, "angle": 0, "keepLength": false, "origin": "bottom"})")},
  };
  for (const auto& c : cases) {
    const Json::json_pointer at(c.pointer);
    // ASSERT stops the test before at() is called on a path that is not there.
    ASSERT_TRUE(parsed.contains(at)) << c.pointer;
    // The pointer is streamed into the failure, so a wrong default names its own path.
    EXPECT_EQ(parsed.at(at), c.want) << c.pointer;
  }
  // What has no default stays absent rather than being invented.
  for (const char* absent : {"/generators/0/cloner", "/generators/0/extrude", "/generators/1/pulse",
                             "/effectors/2/params/sound/distribution"})
    EXPECT_FALSE(parsed.contains(Json::json_pointer(absent))) << absent;

  // Filled records read again unchanged: every default is itself a valid value.
  EXPECT_EQ(parseManifest(parsed.dump()), parsed);
}

TEST(ProceduralAndGeneratorRecords, TheEditorsNewObjectRecipesParse) {
  // Recipes as the editor writes them for new objects must parse as they are, including values the
  // reader would not choose itself.
  Json m = minimal();
  // The L-system rules are one string holding an escaped quote and a newline between its two
  // weighted rules. The cube's fillet profile gives tangents on only some points, and the old data
  // binding route carries a key no record defines.
  m.update(Json::parse(R"({
    "generators": [
      {"id": "plant", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "name": "Plant", "premise": "A",
       "rules": "A=F[&+A]F[&-A]/\"A:0.6\nA=F[&+A]F/\"A:0.4", "growth": 5,
       "values": {"angle": 25.7, "move": 0.12, "scale": 0.02, "tropism": 0.05, "randomness": 0, "seed": 1337,
                  "moveMultiplier": 0.9, "angleMultiplier": 1, "scaleMultiplier": 0.8,
                  "growAngle": true, "growScale": true, "growMove": true},
       "params": {"spread": 0.5}},
      {"id": "cloner", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
       "cloner": {"sources": [], "select": "iterate", "distribution": {"mode": "grid"}, "effectors": [], "seed": 0}}
    ],
    "effectors": [
      {"id": "e_random", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "params": {"type": "random", "strength": 1, "position": [0.2, 0.2, 0.2], "rotation": [0, 0, 0], "scale": 0,
                  "noise": {"scale": 1, "evolution": 0, "octaves": 2, "loopCells": 2}}},
      {"id": "e_plain", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "params": {"type": "plain", "strength": 1, "position": [0, 0.5, 0], "rotation": [0, 0, 0], "scale": 0}},
      {"id": "e_step", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "params": {"type": "step", "strength": 1, "position": [0, 0.5, 0], "rotation": [0, 0, 0], "scale": 0}},
      {"id": "e_attract", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "params": {"type": "attract", "strength": 1, "point": [0, 1, 0], "spread": 0}},
      {"id": "e_push", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "params": {"type": "pushApart", "mode": "fromTarget", "strength": 1, "distance": 0.5, "point": [0, 0, 0]}},
      {"id": "e_curl", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
       "params": {"type": "curl", "mode": "stream", "scale": 1.3, "seed": 7, "octaves": 2, "roughness": 0.4, "travel": 0.8,
                  "loopPeriod": 12, "drive": "auto", "phase": 0, "lapsMin": 1, "lapsMax": 3, "follow": 1, "align": 1,
                  "alignAxis": "+y", "life": 0.7, "birthSpread": 1, "fadeIn": 0.12, "fadeOut": 0.26, "phaseSpread": 1}}
    ],
    "deformers": [{"id": "bend", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "enabled": true,
                   "params": {"type": "bend", "size": [2.5, 2.5, 2.5], "alignment": "auto", "mode": "withinBox",
                              "strength": 90, "angle": 180, "keepLength": true, "origin": "centerS"}}],
    "datablocks": [
      {"uid": "00000000-0000-4000-8000-000000000001",
       "procedural": {"type": "cube", "size": [1, 0.2, 1], "segments": [1, 1, 1],
                      "fillet": {"enabled": true, "radius": 0.3, "segments": 3,
                                 "profile": {"points": [{"x": 0, "y": 1, "tangentOut": [0.5522847498, 0]},
                                                        {"x": 1, "y": 0, "interpolation": "linear", "tangentIn": [0, 0.5522847498]}]}}}},
      {"uid": "00000000-0000-4000-8000-000000000002",
       "procedural": {"type": "spline", "shape": {"type": "star", "inner": 0.25, "outer": 0.5, "points": 8},
                      "interpolation": {"mode": "adaptive", "points": 8, "angle": 5.0, "maxLength": 0.05}}},
      {"uid": "00000000-0000-4000-8000-000000000003",
       "procedural": {"type": "sphere", "radius": 0.5, "segments": 2, "topology": "icosahedron"}}
    ],
    "dataBindings": [{"id": "old_route", "source": {"kind": "viewModel"}, "transitionKind": "spring", "anything": [1, 2]}]
  })"));
  // The text is pretty-printed before parsing, as in every other test here.
  const Json parsed = parseManifest(text(m));
  // Values out of their limits are the runtime's to clamp, never the reader's to refuse.
  EXPECT_EQ(parsed["datablocks"][2]["procedural"]["segments"], 2);
  // An L-system's 'params' is a map from names to numbers, carried as written.
  EXPECT_EQ(parsed["generators"][0]["params"], (Json{{"spread", 0.5}}));
  // The grid distribution gave only its mode, so count and size take their defaults: [3, 1, 3]
  // here and [2, 0, 2] for size.
  EXPECT_EQ(parsed["generators"][1]["cloner"]["distribution"]["count"], Json::array({3, 1, 3}));
  EXPECT_EQ(parsed["generators"][1]["cloner"]["distribution"]["size"], Json::array({2, 0, 2}));
  // The curl recipe names almost every curl key but not 'timeScale', which is filled with 1.
  EXPECT_EQ(parsed["effectors"][5]["params"]["timeScale"], 1);
  // Older data binding routes are carried as written.
  EXPECT_EQ(parsed["dataBindings"][0]["anything"], Json::array({1, 2}));
}

TEST(ProceduralAndGeneratorRecords, AMisspeltKeyDeepInsideFailsAtItsPlace) {
  // One record holding a misspelt key, the list it goes in, and the start of the message it must
  // produce.
  struct Case {
    const char* name;
    const char* list;     // root list to append to
    const char* record;   // one entry, holding the misspelt key
    const char* key;      // the misspelt key
    const char* expected; // the start of the message
  };
  // Each case buries one misspelt key at a different depth: root, nested object, list element, or
  // a map value such as a pen. The expected text begins "unknown field" and lists the keys that
  // record accepts. Only the start is compared, so the generator-root case can name its first six
  // keys and stop. The key set depends on the type: 'radius' belongs to an ellipse spline, not a
  // rectangle. In the contour case 'step' appears both as the value of 'mode' and as the bad key.
  const Case cases[] = {
      {"L-system values", "generators",
       R"({"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "values": {"angel": 30}})", "angel",
       "unknown field `angel`, expected one of `angle`, `move`, `scale`, `tropism`, `randomness`, `seed`, "
       "`moveMultiplier`, `angleMultiplier`, `scaleMultiplier`, `growAngle`, `growScale`, `growMove`"},
      {"ribbon pen ruffle", "generators",
       R"({"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
           "pens": {"B": {"section": {"kind": "ribbon", "fold": 10, "columns": 5, "ruffle": {"wave": 2}}}}})", "wave",
       "unknown field `wave`, expected one of `amplitude`, `waves`, `phase`"},
      {"generator root", "generators", R"({"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "rule": "F=FF"})",
       "rule", "unknown field `rule`, expected one of `id`, `uuid`, `name`, `kind`, `premise`, `rules`"},
      {"cloner distribution", "generators",
       R"({"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
           "cloner": {"distribution": {"mode": "radial", "radus": 2}}})", "radus",
       "unknown field `radus`, expected one of `mode`, `count`, `radius`, `plane`, `start`, `end`, `align`"},
      {"embedded effector noise", "generators",
       R"({"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
           "cloner": {"effectors": [{"type": "plain"}, {"type": "random", "noise": {"octave": 3}}]}})", "octave",
       "unknown field `octave`, expected one of `scale`, `evolution`, `octaves`, `loopCells`"},
      {"embedded effector falloff", "generators",
       R"({"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
           "cloner": {"effectors": [{"type": "step", "falloff": {"shape": "sphere", "centre": [0, 0, 0]}}]}})", "centre",
       "unknown field `centre`, expected one of `shape`, `center`, `radius`, `inner`, `invert`"},
      {"effector object params", "effectors",
       R"({"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "attract", "strenght": 1}})",
       "strenght", "unknown field `strenght`, expected one of `type`, `strength`, `point`, `target`, `spread`, `falloff`"},
      {"field-list layer", "effectors",
       R"({"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "plain"},
           "fields": [{"kind": "solid"}, {"kind": "field", "node": "00000000-0000-4000-8000-00000000000b", "opacty": 0.5}]})",
       "opacty",
       "unknown field `opacty`, expected one of `kind`, `node`, `enabled`, `opacity`, `blend`, `value`, `color`, `direction`"},
      {"sound probe", "effectors",
       R"({"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
           "params": {"type": "sound", "sound": {"probes": [{"id": "kick", "lowHZ": 20}]}}})", "lowHZ",
       "unknown field `lowHZ`, expected one of `id`, `lowHz`, `highHz`, `minVolume`, `maxVolume`, `sampling`, `decay`, "
       "`strength`, `clamp`"},
      {"field remap contour", "fields",
       R"({"id": "f", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "shape": {"type": "box"},
           "remap": {"contour": {"mode": "step", "step": 3}}})", "step",
       "unknown field `step`, expected one of `mode`, `steps`"},
      {"random field noise", "fields",
       R"({"id": "f", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
           "shape": {"type": "random", "noise": {"type": "spots", "dencity": 0.5}}})", "dencity",
       "unknown field `dencity`, expected one of `type`, `octaves`, `omega`, `lacunarity`"},
      {"bend params", "deformers",
       R"({"id": "d", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "bend", "keeplength": true}})",
       "keeplength",
       "unknown field `keeplength`, expected one of `type`, `size`, `alignment`, `mode`, `strength`, `angle`, "
       "`keepLength`, `origin`"},
      {"sphere recipe", "datablocks",
       R"({"uid": "00000000-0000-4000-8000-000000000001",
           "procedural": {"type": "sphere", "radius": 1, "segments": 8, "colour": [1, 0, 0]}})", "colour",
       "unknown field `colour`, expected one of `type`, `radius`, `segments`, `topology`"},
      {"fillet profile point", "datablocks",
       R"({"uid": "00000000-0000-4000-8000-000000000001",
           "procedural": {"type": "cube", "size": [1, 1, 1], "segments": [1, 1, 1],
                          "fillet": {"profile": {"points": [{"x": 0, "y": 1}, {"x": 1, "y": 0, "tangentin": [0, 1]}]}}}})",
       "tangentin",
       "unknown field `tangentin`, expected one of `x`, `y`, `interpolation`, `tangentIn`, `tangentOut`, `broken`"},
      {"spline shape", "datablocks",
       R"({"uid": "00000000-0000-4000-8000-000000000001",
           "procedural": {"type": "spline", "shape": {"type": "rectangle", "width": 1, "height": 1, "radius": 0.1}}})",
       "radius", "unknown field `radius`, expected one of `type`, `width`, `height`, `rounding`"},
      {"text anchor", "datablocks",
       R"({"uid": "00000000-0000-4000-8000-000000000001",
           "procedural": {"type": "text", "text": "Hi", "font": "01HZX3K9Q7M2N4P6R8S0T1V3W5", "anchor": {"horizontal": "left"}}})",
       "horizontal", "unknown field `horizontal`, expected one of `h`, `v`"},
      {"extrusion materials", "generators",
       R"({"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "extrude",
           "extrude": {"materials": {"sides": "steel"}}})", "sides",
       "unknown field `sides`, expected one of `face`, `back`, `side`, `fillet`"},
  };
  // Each case puts a list holding its one record into a fresh minimal manifest.
  for (const auto& c : cases) {
    Json m = minimal();
    // Assigning the key replaces the list outright, so no earlier case's record remains.
    m[c.list] = Json::array({Json::parse(c.record)});
    // The same pretty text is both parsed and searched, so the place is counted in the text the
    // reader saw.
    const std::string source = text(m);
    const ManifestError e = parseError(source);
    // An unknown key is a validation failure, not a parse failure.
    EXPECT_EQ(e.kind(), "validate.failed") << c.name;
    // The streamed case name tells which record failed.
    EXPECT_THAT(e.detail(), StartsWith(c.expected)) << c.name;
    // The place is the key's closing quote; the colon after it tells the key from an equal value.
    const auto [line, column] = placeOf(source, "\"" + std::string(c.key) + "\":");
    EXPECT_EQ(e.line(), line) << c.name;
    // placeOf gives the colon's column, so the closing quote is one to the left. If "wave": starts
    // at column 30, placeOf reports 36 and the error must name 35.
    EXPECT_EQ(e.column(), column - 1) << c.name;
  }
}

TEST(ProceduralAndGeneratorRecords, WrongTypesVariantsAndMissingKeysAreRefused) {
  struct Case {
    const char* name;
    const char* patch;  // merged into a minimal manifest
    const char* message;
  };
  // Each patch holds one bad value, and its message must match in full. The cases cover wrong JSON
  // types (text for a number, a fraction for an integer, 1 for a boolean) and unknown variants,
  // listed in their accepted order or named alone when only one is allowed. They also cover
  // missing required fields, a uid that is neither a hyphenated UUID nor a ULID, an audio input
  // that is not a lower-case slug, and a tint of the wrong length. A recipe given as a string is
  // refused with the list of recipe types.
  const Case cases[] = {
      {"growth as text", R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "growth": "fast"}]})",
       "invalid type: string \"fast\", expected a number"},
      {"generator without uuid", R"({"generators": [{"id": "g"}]})", "missing field `uuid`"},
      {"generator kind", R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "scatter"}]})",
       "unknown variant `scatter`, expected one of `lsystem`, `cloner`, `extrude`"},
      {"param as text", R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"n": "3"}}]})",
       "invalid type: string \"3\", expected a number"},
      {"module names no uid", R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                                  "modules": {"L": {"datablock": "leaf"}}}]})",
       "uid \"leaf\" must be a canonical hyphenated UUID or a canonical ULID"},
      {"pen section kind", R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                                "pens": {"B": {"section": {"kind": "square"}}}}]})",
       "unknown variant `square`, expected one of `round`, `ribbon`"},
      {"distribution mode", R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
                                                 "cloner": {"distribution": {"mode": "spiral"}}}]})",
       "unknown variant `spiral`, expected one of `grid`, `linear`, `radial`, `honeycomb`, `modules`"},
      {"modules distribution without generator",
       R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
                           "cloner": {"distribution": {"mode": "modules"}}}]})",
       "missing field `generator`"},
      {"grid count fraction", R"({"generators": [{"id": "g", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "kind": "cloner",
                                                   "cloner": {"distribution": {"mode": "grid", "count": [3, 1.5, 3]}}}]})",
       "invalid type: floating point `1.5`, expected an integer"},
      {"push apart mode of a newer file",
       R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "pushApart", "mode": "toTarget"}}]})",
       "unknown variant `toTarget`, expected `fromTarget`"},
      {"push apart without mode",
       R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "pushApart"}}]})",
       "missing field `mode`"},
      {"effector object cannot be a link",
       R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                          "params": {"type": "ref", "node": "00000000-0000-4000-8000-00000000000b"}}]})",
       "unknown variant `ref`, expected one of `random`, `plain`, `step`, `attract`, `curl`, `sound`, `pushApart`"},
      {"effector without params", R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162"}]})",
       "missing field `params`"},
      {"layer without kind", R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                                 "params": {"type": "plain"}, "fields": [{"opacity": 1}]}]})",
       "missing field `kind`"},
      {"tint of two", R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                          "params": {"type": "plain"}, "fields": [{"kind": "solid", "tint": [1, 1]}]}]})",
       "invalid length 2, expected an array of length 3"},
      {"blend mode", R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                         "params": {"type": "plain"}, "fields": [{"kind": "solid", "blend": "screen"}]}]})",
       "unknown variant `screen`, expected one of `normal`, `add`, `subtract`, `multiply`, `min`, `max`, `linearBurn`"},
      {"audio input not a slug",
       R"({"effectors": [{"id": "e", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "sound", "sound": {"input": "Music"}}}]})",
       "invalid value: string \"Music\", expected a slug id matching ^[a-z][a-z0-9_]*$"},
      {"probe sampling", R"({"fields": [{"id": "f", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                          "shape": {"type": "sound", "sound": {"probes": [{"id": "k", "sampling": "rms"}]}}}]})",
       "unknown variant `rms`, expected one of `peak`, `average`, `step`"},
      {"sound field without its sound",
       R"({"fields": [{"id": "f", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "shape": {"type": "sound"}}]})",
       "missing field `sound`"},
      {"field without shape", R"({"fields": [{"id": "f", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162"}]})",
       "missing field `shape`"},
      {"field shape type", R"({"fields": [{"id": "f", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "shape": {"type": "torus"}}]})",
       "unknown variant `torus`, expected one of `sphere`, `linear`, `box`, `random`, `sound`"},
      {"noise octaves fraction", R"({"fields": [{"id": "f", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                                  "shape": {"type": "random", "noise": {"octaves": 2.5}}}]})",
       "invalid type: floating point `2.5`, expected an integer"},
      {"bend origin", R"({"deformers": [{"id": "d", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                          "params": {"type": "bend", "origin": "middle"}}]})",
       "unknown variant `middle`, expected one of `bottom`, `top`, `centerC`, `centerS`"},
      {"deformer kind", R"({"deformers": [{"id": "d", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "twist"}}]})",
       "unknown variant `twist`, expected `bend`"},
      {"deformer enabled as number", R"({"deformers": [{"id": "d", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162",
                                                         "enabled": 1, "params": {"type": "bend"}}]})",
       "invalid type: integer `1`, expected a boolean"},
      {"recipe type", R"({"datablocks": [{"uid": "00000000-0000-4000-8000-000000000001", "procedural": {"type": "torus"}}]})",
       "unknown variant `torus`, expected one of `sphere`, `cube`, `plane`, `spline`, `text`"},
      {"sphere segments fraction",
       R"({"datablocks": [{"uid": "00000000-0000-4000-8000-000000000001", "procedural": {"type": "sphere", "radius": 1, "segments": 2.5}}]})",
       "invalid type: floating point `2.5`, expected an integer"},
      {"sphere without radius",
       R"({"datablocks": [{"uid": "00000000-0000-4000-8000-000000000001", "procedural": {"type": "sphere", "segments": 8}}]})",
       "missing field `radius`"},
      {"plane orientation", R"({"datablocks": [{"uid": "00000000-0000-4000-8000-000000000001",
                                                 "procedural": {"type": "plane", "size": [1, 1], "segments": [1, 1], "orientation": "up"}}]})",
       "unknown variant `up`, expected one of `posX`, `negX`, `posY`, `negY`, `posZ`, `negZ`"},
      {"text font not a uid", R"({"datablocks": [{"uid": "00000000-0000-4000-8000-000000000001",
                                                   "procedural": {"type": "text", "text": "Hi", "font": "Inter"}}]})",
       "uid \"Inter\" must be a canonical hyphenated UUID or a canonical ULID"},
      {"spline interpolation mode",
       R"({"datablocks": [{"uid": "00000000-0000-4000-8000-000000000001",
                           "procedural": {"type": "spline", "shape": {"type": "ellipse", "radius": 1}, "interpolation": {"mode": "smooth"}}}]})",
       "unknown variant `smooth`, expected one of `none`, `natural`, `uniform`, `adaptive`, `subdivided`"},
      {"procedural as text", R"({"datablocks": [{"uid": "00000000-0000-4000-8000-000000000001", "procedural": "sphere"}]})",
       "invalid type: string \"sphere\", expected one of `sphere`, `cube`, `plane`, `spline`, `text`"},
  };
  // Every case starts from a fresh minimal manifest, so no case sees another's records.
  for (const auto& c : cases) {
    Json m = minimal();
    // update() adds the patch's list beside the required keys.
    m.update(Json::parse(c.patch));
    const ManifestError e = parseError(text(m));
    // Unlike the misspelt-key test, the detail must match exactly, not just at its start.
    EXPECT_EQ(e.detail(), c.message) << c.name;
    // Only the presence of a place is checked here, not its column.
    EXPECT_GT(e.line(), 0u) << c.name;
  }
}
