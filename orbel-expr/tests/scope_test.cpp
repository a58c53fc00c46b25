/*
 * Tests for expressionScope, which turns manifest text into the scope the linter checks names
 * against, plus warnings. Small helpers build input, probe and sound records in memory. Each test
 * starts from manifest(), adds bindings, effectors or fields, and passes the dumped text in. The
 * tests check identifiers in declaration order, enum variants, the seeded flag, warnings, the JSON
 * form, and that the resulting scope catches real mistakes when given to lint.
 */
#include <gtest/gtest.h>

#include "orbel/expr/expr.h"
#include "orbel/schema/manifest.h"

namespace {

using OJson = nlohmann::ordered_json;
using orbel::expr::expressionScope;

// Puts n in the last twelve digits of a fixed UUID-shaped text, so uuid(7) ends in "000000000007".
// The 36 characters plus the terminator fit in the 40-byte buffer.
std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

// The uuid comes from the id's length, so "progress", "phase" and "tap" get uuid(8), uuid(5) and
// uuid(3). A null value leaves "value" out of the default, as a trigger needs.
OJson input(const std::string& id, const std::string& kind, OJson value, OJson options = OJson::array()) {
  OJson def = {{"kind", kind}};
  if (!value.is_null()) def["value"] = std::move(value);
  return {{"id", id}, {"uuid", uuid(static_cast<int>(id.size()))}, {"kind", kind}, {"default", def},
          {"options", std::move(options)}};
}

// Only the id and lowHz vary, so two probes with the same name differ in settings only when their
// lowHz differs.
OJson probe(const std::string& id, double lowHz) {
  return {{"id", id},        {"lowHz", lowHz},  {"highHz", 150.0}, {"minVolume", 0.0},    {"maxVolume", 1.0},
          {"sampling", "peak"}, {"decay", 0.0}, {"strength", 1.0}, {"clamp", true}};
}

// Wraps probes under one input name. That input name becomes the middle part of each identifier,
// as in audio.music.kick.
OJson sound(const std::string& input, OJson probes) {
  return {{"input", input}, {"probes", std::move(probes)}, {"distribution", "iterate"}, {"channels", "both"},
          {"freeze", false}};
}

// The smallest manifest root the tests build on: a version, a runtime version and an empty scene,
// with no bindings, effectors or fields.
OJson manifest() {
  return {{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", OJson::object()}};
}

TEST(ExpressionScope, InputsInTheirOrderAndEnumVariants) {
  OJson m = manifest();
  m["bindings"] = OJson::array({input("progress", "number", 0.5), input("phase", "enum", "idle", {"idle", "work"}),
                                input("tap", "trigger", nullptr)});
  // expressionScope reads manifest text, not a JSON value, so the record is dumped first.
  const auto s = expressionScope(m.dump());
  EXPECT_EQ(s.scope.identifiers, (std::vector<std::string>{"bindings.progress", "bindings.phase", "bindings.tap"}));
  ASSERT_EQ(s.scope.enums.size(), 1u);
  EXPECT_EQ(s.scope.enums.at("bindings.phase"), (std::vector<std::string>{"idle", "work"}));
  EXPECT_FALSE(s.scope.seeded);
  EXPECT_TRUE(s.warnings.empty());

  // The scope is what the linter takes: a misspelt variant is caught against it.
  const auto lint = orbel::expr::lint("bindings.phase == 'wrok'", s.scope);
  // 'wrok' is not among the variants idle and work, so exactly one issue is expected.
  ASSERT_EQ(lint.issues.size(), 1u);
  EXPECT_EQ(lint.issues[0].kind, "unknown-variant");
}

TEST(ExpressionScope, SoundProbesOfEffectorsAndFields) {
  OJson m = manifest();
  m["effectors"] = OJson::array(
      {{{"id", "pulse"},
        {"uuid", uuid(1)},
        {"params", {{"type", "sound"}, {"sound", sound("music", OJson::array({probe("kick", 20), probe("hat", 8000)}))}}}}});
  m["fields"] = OJson::array(
      {{{"id", "beat"},
        {"uuid", uuid(2)},
        {"shape", {{"type", "sound"}, {"sound", sound("voice", OJson::array({probe("level", 80)}))}}}},
       // Same name, same settings: one variable, no word.
       {{"id", "beat2"},
        {"uuid", uuid(3)},
        {"shape", {{"type", "sound"}, {"sound", sound("music", OJson::array({probe("kick", 20)}))}}}},
       // Same name, other settings: the first is read, with a warning.
       {{"id", "beat3"},
        {"uuid", uuid(4)},
        {"shape", {{"type", "sound"}, {"sound", sound("music", OJson::array({probe("hat", 5000)}))}}}}});
  // Effector probes come before field probes. beat2's kick matches pulse's kick exactly, so it
  // adds nothing. beat3's hat has lowHz 5000 against 8000, so it warns and the 8000 probe stays.
  const auto s = expressionScope(m.dump());
  EXPECT_EQ(s.scope.identifiers,
            (std::vector<std::string>{"audio.music.kick", "audio.music.hat", "audio.voice.level"}));
  EXPECT_EQ(s.warnings, (std::vector<std::string>{
                            "'audio.music.hat' is declared by two probes with different settings — the first one is read"}));
  // audio.voice.level is declared by beat, so only the undeclared snare is reported.
  const auto lint = orbel::expr::lint("audio.music.snare + audio.voice.level", s.scope);
  ASSERT_EQ(lint.issues.size(), 1u);
  EXPECT_EQ(lint.issues[0].message, "unknown identifier audio.music.snare");
}

TEST(ExpressionScope, JsonFormAndParseFailure) {
  OJson m = manifest();
  m["bindings"] = OJson::array({input("mode", "enum", "a", {"a", "b"})});
  // The keys come out in a fixed order (identifiers, enums, seeded, warnings), which lets the
  // whole dump be compared as one string.
  EXPECT_EQ(orbel::expr::toJson(expressionScope(m.dump())).dump(),
            R"({"identifiers":["bindings.mode"],"enums":{"bindings.mode":["a","b"]},"seeded":false,"warnings":[]})");
  // Truncated manifest text is thrown as ManifestError rather than turned into a warning.
  EXPECT_THROW((void)expressionScope("{\"manifestVersion\": 7"), orbel::schema::ManifestError);
}

}  // namespace
