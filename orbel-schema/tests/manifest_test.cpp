/*
 * Checks the manifest reader from JSON text to a filled record. parseManifest fills defaults,
 * keeps or drops unknown keys by record kind, runs migrations of older shapes, and refuses bad
 * input with a ManifestError that carries a kind, a detail, a line and a column. validateManifest
 * reports the same problems as JSON instead of throwing. acceptManifest first decides on the
 * version stamps, then either loads with warnings or throws ManifestRefused with a reason. The
 * helpers build the smallest accepted manifest and catch the thrown error, so each case can
 * compare wording and place.
 */
#include "orbel/schema/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orbel/schema/version.h"

using orbel::schema::acceptManifest;
using orbel::schema::Json;
using orbel::schema::ManifestError;
using orbel::schema::ManifestRefusal;
using orbel::schema::ManifestRefused;
using orbel::schema::parseManifest;
using orbel::schema::parseManifestWithWarnings;
using orbel::schema::validateManifest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The smallest manifest the reader accepts. An empty scene object is enough, while manifestVersion
// must be 7 and orbelRuntimeVersion must be present.
Json minimal() {
  return Json{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", Json::object()}};
}

// Indenting by 2 puts every key on its own line, so line numbers in errors tell records apart.
std::string text(const Json& j) { return j.dump(2); }

// Returns the caught error by copy. If nothing is thrown, it records a failure and returns a
// placeholder whose "none" fields make the caller's comparisons fail too. Other exception types
// escape and fail the test.
ManifestError parseError(const std::string& source) {
  try {
    (void)parseManifest(source);
  } catch (const ManifestError& e) {
    return e;
  }
  ADD_FAILURE() << "expected the parse to fail";
  return ManifestError("none", "none");
}

// 1-based line and column of the first occurrence of `needle` (column of its last character).
std::pair<std::size_t, std::size_t> placeOf(const std::string& source, const std::string& needle) {
  const auto at = source.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (source[i] == '\n') line = line + 1, lineStart = i + 1;
  // Worked example: for a line of four spaces and then "fogg", the needle starts 4 past lineStart
  // and is 6 long, so the column is 10, the closing quote.
  return {line, at + needle.size() - lineStart};
}

// A UUID that the MintedUid tests accept, reused wherever a record needs a uuid or uid.
constexpr const char* kUuid = "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42";

// A state record with every field a state needs; name repeats the id. Dropping uuid from it gives
// the missing-field case in the validate test.
Json state(const std::string& id) {
  return Json{{"id", id}, {"uuid", kUuid}, {"name", id}, {"captureMeta", Json::object()}};
}

}  // namespace

TEST(ParseManifest, FillsDefaultsOfRootSceneAndRecords) {
  Json m = minimal();
  m["nodes"] = Json::array({Json{{"uid", kUuid}, {"kind", "mesh"}}});
  m["lights"] = Json::array({Json{{"id", "sun"}}});
  const Json parsed = parseManifest(text(m));

  EXPECT_EQ(parsed["scene"]["gltfPath"], "./scene.gltf");
  EXPECT_TRUE(parsed["scene"]["activeCamera"].is_null());
  EXPECT_EQ(parsed["scene"]["stateMachines"], Json::array());
  for (const char* list : {"bindings", "timelines", "materialOverrides", "cameras", "datablocks", "fonts", "events"})
    EXPECT_EQ(parsed[list], Json::array()) << list;
  // A node given only uid and kind gets the identity transform: zero translation, the quaternion
  // with w last set to 1, and unit scale.
  const Json& node = parsed["nodes"][0];
  EXPECT_EQ(node["translation"], Json::array({0, 0, 0}));
  EXPECT_EQ(node["rotation"], Json::array({0, 0, 0, 1}));
  EXPECT_EQ(node["scale"], Json::array({1, 1, 1}));
  EXPECT_EQ(node["visible"], true);
  EXPECT_EQ(parsed["lights"][0]["lightType"], "directional");
  EXPECT_EQ(parsed["lights"][0]["intensity"], 1);
  // Not set stays not set: the host applies its own renderer defaults.
  EXPECT_FALSE(parsed.contains("renderSettings"));
  EXPECT_FALSE(parsed.contains("environmentSettings"));
  EXPECT_FALSE(parsed.contains("bindingsGraph"));
}

// Three states stay distinct: an empty object gets every default filled in, null stays null, and
// an absent key stays absent.
TEST(ParseManifest, EmptyRenderSettingsMeansEveryDefaultAndStaysDistinctFromAbsentAndNull) {
  Json m = minimal();
  m["renderSettings"] = Json::object();
  m["environmentSettings"] = nullptr;
  const Json parsed = parseManifest(text(m));
  ASSERT_TRUE(parsed["renderSettings"].is_object());
  EXPECT_EQ(parsed["renderSettings"]["qualityPreset"], "MEDIUM");
  EXPECT_EQ(parsed["renderSettings"]["bloom"]["strength"], 0.1);
  EXPECT_EQ(parsed["renderSettings"]["bloom"]["resolution"], 384);
  EXPECT_EQ(parsed["renderSettings"]["toneMapping"]["operator"], "ACES");
  EXPECT_EQ(parsed["renderSettings"]["fog"]["color"], Json::array({1, 1, 1}));
  EXPECT_TRUE(parsed["environmentSettings"].is_null());

  // A second round trip keeps all three states.
  const Json again = parseManifest(parsed.dump());
  // Parsing the filled settings again changes nothing, so defaults are stable under a round trip.
  EXPECT_EQ(again["renderSettings"], parsed["renderSettings"]);
  EXPECT_TRUE(again["environmentSettings"].is_null());
  EXPECT_FALSE(again.contains("bindingsGraph"));
}

// Unknown keys depend on the record: the root keeps them, lights drop them silently, and
// renderSettings refuses them.
TEST(ParseManifest, UnknownKeysFollowTheRecordKind) {
  Json m = minimal();
  // Root: kept, in place, through a round trip.
  Json root = Json::object();
  root["manifestVersion"] = 7;
  root["timeline"] = Json{{"future", true}};
  root["orbelRuntimeVersion"] = "0.72.0";
  root["scene"] = Json::object();
  root["lights"] = Json::array({Json{{"id", "key"}, {"intensty", 5}}});
  const Json parsed = parseManifest(text(root));
  std::vector<std::string> keys;
  // keys[1] == "timeline" holds only if the parsed root keeps the source order, in which timeline
  // was written second.
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys[0], "manifestVersion");
  EXPECT_EQ(keys[1], "timeline");
  EXPECT_EQ(parsed["timeline"], (Json{{"future", true}}));
  // Lenient: dropped without a word.
  EXPECT_FALSE(parsed["lights"][0].contains("intensty"));
  EXPECT_EQ(parsed["lights"][0]["id"], "key");

  // Closed: refused, naming the key and what the record takes.
  m["renderSettings"] = Json{{"fogg", Json::object()}};
  const ManifestError e = parseError(text(m));
  EXPECT_EQ(e.kind(), "validate.failed");
  EXPECT_THAT(e.detail(), StartsWith("unknown field `fogg`, expected one of `qualityPreset`, `antiAliasing`"));
  EXPECT_THAT(e.detail(), HasSubstr("`fog`"));
  const auto [line, column] = placeOf(text(m), "\"fogg\"");
  EXPECT_EQ(e.line(), line);
  EXPECT_EQ(e.column(), column);
  // The message is the detail plus the place, with the column at the closing quote of the
  // offending key.
  EXPECT_EQ(e.message(), e.detail() + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

TEST(ParseManifest, RefusesValuesOfTheWrongShapeWithTheReadersWording) {
  struct Case {
    const char* name;
    Json patch;  // merged into a minimal manifest
    const char* message;
  };
  const Case cases[] = {
      {"number as string", Json{{"lights", Json::array({Json{{"id", "a"}, {"intensity", "bright"}}})}},
       "invalid type: string \"bright\", expected a number"},
      {"enum variant", Json{{"cameras", Json::array({Json{{"id", "c"}, {"kind", "fisheye"}}})}},
       "unknown variant `fisheye`, expected one of `perspective`, `orthographic`"},
      {"fixed length", Json{{"nodes", Json::array({Json{{"uid", kUuid}, {"kind", "mesh"}, {"scale", {1, 1}}}})}},
       "invalid length 2, expected an array of length 3"},
      {"unsigned range", Json{{"textures", Json::array({Json{{"source", -1}}})}},
       "invalid value: integer `-1`, expected u32"},
      {"float for whole number", Json{{"textures", Json::array({Json{{"source", 1.5}}})}},
       "invalid type: floating point `1.5`, expected u32"},
      {"minted uid", Json{{"nodes", Json::array({Json{{"uid", "node-1"}, {"kind", "mesh"}}})}},
       "uid \"node-1\" must be a canonical hyphenated UUID or a canonical ULID"},
      {"slug id", Json{{"lights", Json::array({Json{{"id", "Key Light"}}})}},
       "invalid value: string \"Key Light\", expected a slug id matching ^[a-z][a-z0-9_]*$"},
      {"tagged variant", Json{{"scene", Json{{"environment", Json{{"type", "hdr"}}}}}},
       "unknown variant `hdr`, expected one of `preset`, `custom`"},
      {"timeline duration",
       Json{{"timelines", Json::array({Json{{"id", "t"}, {"uuid", kUuid}, {"duration", -2}}})}},
       "a timeline's duration is -2 seconds; it must be 0 or more"},
      {"missing required", Json{{"scene", Json{{"environment", Json{{"type", "preset"}}}}}},
       "missing field `name`"},
      {"root not a record", Json{{"scene", 3}}, "invalid type: integer `3`, expected struct Scene"},
      {"pointer escape",
       Json{{"timelines", Json::array({Json{{"id", "t"}, {"uuid", kUuid}, {"duration", 1},
                                            {"keyedObjects", Json::array({Json{{"target", "/node/a~2b"}}})}}})}},
       "invalid escape after '~': expected '0' or '1', got 2"},
  };
  for (const auto& c : cases) {
    Json m = minimal();
    // The patch is merged into a fresh minimal manifest, so each case carries exactly one fault.
    m.update(c.patch);
    const ManifestError e = parseError(text(m));
    EXPECT_EQ(e.detail(), c.message) << c.name;
    // Shape errors found after JSON syntax is read still report a line.
    EXPECT_GT(e.line(), 0u) << c.name;
  }
}

TEST(ParseManifest, SyntaxErrorsAndDeepNestingAreRefusedWithAPlace) {
  const ManifestError syntax = parseError("{\n  \"manifestVersion\": 7,\n  oops\n}");
  EXPECT_EQ(syntax.kind(), "validate.failed");
  EXPECT_EQ(syntax.line(), 3u);
  EXPECT_THAT(syntax.message(), HasSubstr("at line 3 column"));

  // Five thousand nested arrays are refused by a depth limit with its own detail, not by running
  // the parser out of stack.
  const std::string deep = "{\"manifestVersion\": 7, \"x\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
  const ManifestError tooDeep = parseError(deep);
  EXPECT_EQ(tooDeep.detail(), "recursion limit exceeded");

  // A number no 64-bit float holds is refused where it stands, not thrown past the reader.
  const ManifestError overflow = parseError("{\"manifestVersion\": 7,\n  \"x\": 1e999}");
  EXPECT_EQ(overflow.kind(), "validate.failed");
  EXPECT_EQ(overflow.detail(), "number out of range");
  EXPECT_EQ(overflow.line(), 2u);
  EXPECT_EQ(overflow.column(), 12u);  // the number's last digit

  const ManifestError notObject = parseError("[1, 2]");
  // A root that is not an object is refused with the type wording used for records.
  EXPECT_EQ(notObject.detail(), "invalid type: sequence, expected struct Manifest");
}

TEST(ParseManifest, ManifestVersionOtherThanSevenIsRefusedInsideTheParse) {
  // Older and newer versions alike get the same detail from parseManifest; telling them apart is
  // acceptManifest's job.
  for (int version : {6, 8, 70}) {
    Json m = minimal();
    m["manifestVersion"] = version;
    EXPECT_EQ(parseError(text(m)).detail(), "unsupported manifestVersion: expected 7, got " + std::to_string(version));
  }
  Json m = minimal();
  m.erase("orbelRuntimeVersion");
  EXPECT_EQ(parseError(text(m)).detail(), "missing field `orbelRuntimeVersion`");
}

TEST(ValidateManifest, NullWhenValidElseOneProblemWithLineAndColumn) {
  // A valid manifest gives JSON null, not an empty array.
  EXPECT_TRUE(validateManifest(text(minimal())).is_null());

  Json m = minimal();
  Json broken = state("idle");
  broken.erase("uuid");
  m["scene"]["stateMachines"] = Json::array({Json{{"id", "main"}, {"states", Json::array({broken})}}});
  const std::string source = text(m);
  const Json problems = validateManifest(source);
  ASSERT_TRUE(problems.is_array());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0]["message"].get<std::string>(), HasSubstr("missing field `uuid`"));
  // The place is the end of the state record that lacks it.
  const auto end = source.find('}', source.find("\"captureMeta\""));
  const auto close = source.find('}', end + 1);
  std::size_t line = 1;
  for (std::size_t i = 0; i < close; ++i) line += source[i] == '\n';
  EXPECT_THAT(problems[0]["path"].get<std::string>(), StartsWith("line " + std::to_string(line) + ", column "));
}

// Stamps are checked in order. manifestVersion 6 is OldFormat even with broken content and a newer
// runtime stamp. Version 8 is NewerFormat, with the parse detail appended. At version 7, a stamp
// that does not read as newer (pre-release or garbage) falls through to the normal parse, so the
// bogus field makes it Invalid. A missing stamp is Invalid, and an older stamp loads without a
// warning.
TEST(AcceptManifest, StampsDecideInTheReadersOrder) {
  struct Case {
    const char* name;
    Json manifestVersion;
    Json runtimeVersion;  // null: key left out
    bool breakIt;         // add an unknown field to a closed record
    std::optional<ManifestRefusal> refusal;
    const char* messagePart;
  };
  const Case cases[] = {
      {"v6 whatever its content", 6, "0.99.0", true, ManifestRefusal::OldFormat,
       "this file is in an old Orbel format (manifest v6) that this version of Orbel can no longer open; it reads "
       "manifest v7"},
      {"v8 from a newer build", 8, "0.80.0", false, ManifestRefusal::NewerFormat,
       "this file was written by Orbel format 0.80.0; this build reads format 0.72.0 — update Orbel (unsupported "
       "manifestVersion: expected 7, got 8 at line "},
      {"pre-release stamp is not newer", 7, "0.72.0-beta", true, ManifestRefusal::Invalid,
       "manifest.json deserialisation failed: unknown field `bogus`"},
      {"unparsable stamp is not newer", 7, "x", true, ManifestRefusal::Invalid,
       "manifest.json deserialisation failed: unknown field `bogus`"},
      {"missing stamp reads unknown", 7, nullptr, false, ManifestRefusal::Invalid,
       "manifest.json deserialisation failed: missing field `orbelRuntimeVersion`"},
      {"older stamp loads", 7, "0.10.0", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Json m = minimal();
    m["manifestVersion"] = c.manifestVersion;
    if (c.runtimeVersion.is_null()) m.erase("orbelRuntimeVersion");
    else m["orbelRuntimeVersion"] = c.runtimeVersion;
    // scene is a closed record, so this key makes the normal parse fail.
    if (c.breakIt) m["scene"]["bogus"] = 1;
    try {
      const auto parsed = acceptManifest(text(m));
      // A loaded case must have expected no refusal and must bring no warnings.
      EXPECT_FALSE(c.refusal.has_value()) << c.name;
      EXPECT_TRUE(parsed.warnings.empty()) << c.name;
    } catch (const ManifestRefused& e) {
      ASSERT_TRUE(c.refusal.has_value()) << c.name << ": " << e.message();
      EXPECT_EQ(e.reason(), *c.refusal) << c.name;
      EXPECT_THAT(e.message(), StartsWith(c.messagePart)) << c.name;
    }
  }
}

// A newer runtime stamp whose file still parses is loaded, with exactly one warning naming both
// format versions.
TEST(AcceptManifest, NewerFileThatParsesLoadsWithAWarning) {
  Json m = minimal();
  m["orbelRuntimeVersion"] = "0.99.0";
  const auto parsed = acceptManifest(text(m));
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_EQ(parsed.warnings[0],
            "this file was written by Orbel format 0.99.0; this build reads format 0.72.0 — part of the scene may "
            "not show; update Orbel");
  EXPECT_EQ(parsed.manifest["orbelRuntimeVersion"], "0.99.0");  // a reader never rewrites the stamps
}

// Top-level scene.states and scene.transitions move into one machine with the id main. Its initial
// state is the first state's id unless scene.initialStateId names another, and the old keys leave
// scene.
TEST(Migrations, SceneLevelGraphBecomesTheMainMachine) {
  Json m = minimal();
  m["scene"]["states"] = Json::array({state("idle"), state("run")});
  m["scene"]["transitions"] = Json::array();
  const Json parsed = parseManifest(text(m));
  const Json& machines = parsed["scene"]["stateMachines"];
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0]["id"], "main");
  EXPECT_EQ(machines[0]["initialStateId"], "idle");
  EXPECT_EQ(machines[0]["states"].size(), 2u);
  EXPECT_FALSE(parsed["scene"].contains("states"));

  m["scene"]["initialStateId"] = "run";
  EXPECT_EQ(parseManifest(text(m))["scene"]["stateMachines"][0]["initialStateId"], "run");

  Json noId = minimal();
  // A state with no id and no scene.initialStateId leaves no initial state to pick, so the
  // migration refuses the file.
  noId["scene"]["states"] = Json::array({Json{{"name", "anonymous"}}});
  EXPECT_EQ(parseError(text(noId)).detail(),
            "manifest migration: `states` is non-empty but could not determine `initialStateId` (add "
            "`scene.initialStateId` or keep a state in `states[]`)");
}

// An older trigger or conditions field is rewritten into a when list, with each binding's kind
// choosing the condition. go is a trigger binding and speed is a number binding.
TEST(Migrations, OlderTransitionConditions) {
  auto withTransition = [](Json transition) {
    Json m = minimal();
    m["bindings"] = Json::array({Json{{"id", "go"}, {"uuid", kUuid}, {"kind", "trigger"}, {"default", {{"kind", "trigger"}}}},
                                 Json{{"id", "speed"}, {"uuid", kUuid}, {"kind", "number"}, {"default", {{"kind", "number"}, {"value", 0}}}}});
    Json t = Json{{"id", "t1"}, {"uuid", kUuid}, {"from", "a"}, {"to", "b"}};
    t.update(transition);
    m["scene"]["stateMachines"] = Json::array({Json{{"id", "main"}, {"states", Json::array({state("a"), state("b")})},
                                                    {"transitions", Json::array({t})}}});
    return text(m);
  };
  const Json fired = parseManifest(withTransition(Json{{"trigger", {{"kind", "binding"}, {"bindingId", "go"}}}}));
  const Json& t = fired["scene"]["stateMachines"][0]["transitions"][0];
  // A trigger on a trigger binding becomes a fired condition, and the old key is removed.
  EXPECT_EQ(t["when"], Json::array({Json{{"kind", "fired"}, {"bindingId", "go"}}}));
  EXPECT_FALSE(t.contains("trigger"));

  const Json number = parseManifest(withTransition(Json{{"trigger", {{"kind", "binding"}, {"bindingId", "speed"}}}}));
  // A trigger on a number binding becomes a comparison; only its ne operator is pinned here.
  EXPECT_EQ(number["scene"]["stateMachines"][0]["transitions"][0]["when"][0]["op"], "ne");

  const Json always = parseManifest(withTransition(
      Json{{"trigger", "always"}, {"conditions", Json::array({Json{{"kind", "fired"}, {"bindingId", "go"}}})}}));
  const Json& a = always["scene"]["stateMachines"][0]["transitions"][0];
  EXPECT_EQ(a["when"].size(), 1u);
  // An always trigger keeps its conditions as when and gains an exit time of 100 percent.
  EXPECT_EQ(a["exitTime"], (Json{{"kind", "percent"}, {"value", 1}}));

  // Holding both the new and the old forms is refused instead of merged.
  EXPECT_EQ(parseError(withTransition(Json{{"when", Json::array()}, {"trigger", "always"}})).detail(),
            "transition 't1' holds both `when` and the older `trigger` / `conditions` — keep `when`");
  EXPECT_EQ(parseError(withTransition(Json{{"conditions", "go"}})).detail(),
            "transition 't1': `conditions` is not a list (a string)");
  EXPECT_EQ(parseError(withTransition(Json{{"trigger", {{"kind", "gesture"}}}})).detail(),
            "transition 't1': unknown trigger kind gesture");
}

// Below 0.43.0, a remap whose multiplier is 1 has its strength moved into the multiplier, and
// strength is reset to 1. A multiplier other than 1 is left alone, as is any remap at 0.43.0 or
// later.
TEST(Migrations, FieldRemapStrengthBecomesMultiplierBefore043) {
  struct Case {
    const char* version;
    double strength, multiplier;
    double wantStrength, wantMultiplier;
  };
  const Case cases[] = {
      {"0.42.9", 0.5, 1, 1, 0.5},
      {"0.42.9", 0.5, 2, 0.5, 2},
      {"0.43.0", 0.5, 1, 0.5, 1},
      {"garbage", 0.25, 1, 1, 0.25},  // an unparsable stamp counts as older than every threshold
  };
  for (const auto& c : cases) {
    Json m = minimal();
    m["orbelRuntimeVersion"] = c.version;
    m["fields"] = Json::array({Json{{"id", "f"}, {"uuid", kUuid}, {"shape", {{"type", "sphere"}}},
                                    {"remap", {{"strength", c.strength}, {"multiplier", c.multiplier}}}}});
    const Json remap = parseManifest(text(m))["fields"][0]["remap"];
    EXPECT_EQ(remap["strength"].get<double>(), c.wantStrength) << c.version;
    EXPECT_EQ(remap["multiplier"].get<double>(), c.wantMultiplier) << c.version;
  }
}

// Retired outputs are dropped with one warning that counts their entries. A camera without
// rotationOrder gets xyz, and an explicit value is kept.
TEST(Migrations, RetiredOutputsWarnAndCamerasDefaultToXyz) {
  Json m = minimal();
  m["outputs"] = Json::array({1, 2});
  m["cameras"] = Json::array({Json{{"id", "cam"}}, Json{{"id", "new_cam"}, {"rotationOrder", "yxz"}}});
  const auto parsed = parseManifestWithWarnings(text(m));
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_EQ(parsed.warnings[0],
            "manifest.outputs[] has 2 entries — outputs are retired: report an events[] row from a state / "
            "transition action instead. Entries are ignored.");
  EXPECT_EQ(parsed.manifest["cameras"][0]["rotationOrder"], "xyz");
  EXPECT_EQ(parsed.manifest["cameras"][1]["rotationOrder"], "yxz");
}

// Node weights win over block weights when present and non-empty; an empty node list counts as
// absent. The result always has one weight per target: short lists are padded with 0 and long ones
// are cut, with a warning.
TEST(MorphRestWeights, NodeWinsLengthMismatchWarns) {
  using orbel::schema::morphRestWeights;
  const std::vector<double> node{0.5}, block{0.2, 0.3}, three{0.1, 0.2, 0.3}, empty{};
  struct Case {
    const std::vector<double>* node;
    const std::vector<double>* block;
    std::size_t targets;
    std::vector<double> want;
    bool warns;
  };
  const Case cases[] = {
      {&node, &block, 2, {0.5, 0}, true},
      {nullptr, &block, 2, {0.2, 0.3}, false},
      {&empty, &block, 2, {0.2, 0.3}, false},
      {nullptr, nullptr, 3, {0, 0, 0}, false},
      {&three, nullptr, 2, {0.1, 0.2}, true},
  };
  for (const auto& c : cases) {
    const auto r = morphRestWeights(c.node, c.block, c.targets);
    EXPECT_EQ(r.weights, c.want);
    EXPECT_EQ(r.warning.has_value(), c.warns);
  }
  // The warning gives the chosen count and the target count, here 1 and 2.
  EXPECT_EQ(*morphRestWeights(&node, &block, 2).warning,
            "morph weights: 1 weights for 2 morph targets — missing ones rest at 0, extra ones are dropped (glTF "
            "2.0 §5.23.2 wants one per target)");
}
