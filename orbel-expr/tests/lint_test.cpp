/*
 * Checks the linter, which parses a source and walks the whole tree against a scope of known
 * identifiers, enum variants per identifier, and a seeded flag. It collects every finding as an
 * issue instead of stopping at the first. Each case compares the full issue list in order, offsets
 * and suggestions included.
 */
#include <gtest/gtest.h>

#include <string>

#include "orbel/expr/lint.h"

using namespace orbel::expr;

namespace {

LintScopeDto sampleScope() {
  LintScopeDto s;
  s.identifiers = {"bindings.phase", "bindings.name", "bindings.progress", "audio.music.kick"};
  s.enums = {{"bindings.phase", {"idle", "work", "rest"}}};
  return s;
}

}  // namespace

// An enum compared with one of its variants, on either side, raises nothing.
TEST(Lint, CleanSourcesHaveNoIssues) {
  for (const char* source : {"bindings.progress * pi", "bindings.phase == 'work'", "'rest' != bindings.phase",
                             "if(bindings.phase == 'idle', audio.music.kick, 0)", "bindings.name == 'Ada'"}) {
    EXPECT_TRUE(lint(source, sampleScope()).issues.empty()) << source;
  }
}

TEST(Lint, EachFindingIsOneIssue) {
  struct Case {
    std::string source;
    std::vector<LintIssueDto> issues;
    bool seeded = false;
  };
  const std::string enumHint = " is an enum — compare it with a quoted variant, e.g. ";
  // Offsets are in bytes. A variant issue points at the opening quote, e.g. 18 in bindings.phase
  // == 'wrok', and an ordering issue points at the string operand it names. sleep is within one
  // edit or swap of no variant, so it gets no suggestion. With seeded set, rand is accepted, and a
  // parse error becomes the only issue, of kind parse.
  const Case cases[] = {
      {"bindings.phase == 'wrok'",
       {{"unknown-variant", "unknown variant wrok of bindings.phase (variants: idle, work, rest)", 18, "work"}}},
      {"'iddle' != bindings.phase",
       {{"unknown-variant", "unknown variant iddle of bindings.phase (variants: idle, work, rest)", 0, "idle"}}},
      {"bindings.phase == 'sleep'",
       {{"unknown-variant", "unknown variant sleep of bindings.phase (variants: idle, work, rest)", 18,
         std::nullopt}}},
      {"bindings.phase == 3",
       {{"type-mismatch", "bindings.phase" + enumHint + "bindings.phase == 'variant'", 0, std::nullopt}}},
      {"bindings.name < 'b'",
       {{"type-mismatch", "< cannot take 'b' — strings compare with == / != only", 16, std::nullopt}}},
      {"bindings.phase >= 1",
       {{"type-mismatch", ">= cannot take bindings.phase — strings compare with == / != only", 0, std::nullopt}}},
      {"bindings.progres + PI",
       {{"unknown-identifier", "unknown identifier bindings.progres", 0, "bindings.progress"},
        {"unknown-identifier", "unknown identifier PI", 19, "pi"}}},
      {"nothing_close", {{"unknown-identifier", "unknown identifier nothing_close", 0, std::nullopt}}},
      {"tan(1) + rand(2)",
       {{"unknown-function", "unknown function tan", 0, std::nullopt},
        {"unknown-function", "function rand needs a generator seed — it works only in generator formulas", 9,
         std::nullopt}}},
      {"rand(2)", {}, true},
      // The walk goes on after a finding, through every branch.
      {"if(bindings.phase == 'wrok', foo, sin(bindings.phase < 'x'))",
       {{"unknown-variant", "unknown variant wrok of bindings.phase (variants: idle, work, rest)", 21, "work"},
        {"unknown-identifier", "unknown identifier foo", 29, std::nullopt},
        {"type-mismatch", "< cannot take bindings.phase — strings compare with == / != only", 38, std::nullopt}}},
      {"a b", {{"parse", "trailing input after expression at offset 2: identifier b", 2, std::nullopt}}},
      {"", {{"parse", "expression is empty", 0, std::nullopt}}},
  };
  for (const auto& c : cases) {
    auto scope = sampleScope();
    // seeded defaults to false, so only the rand(2) case turns it on.
    scope.seeded = c.seeded;
    auto result = lint(c.source, scope);
    ASSERT_EQ(result.issues.size(), c.issues.size()) << c.source;
    // ASSERT_EQ on the count keeps the index in range.
    for (std::size_t i = 0; i < c.issues.size(); ++i) EXPECT_EQ(result.issues[i], c.issues[i]) << c.source;
  }
}

TEST(Lint, VariantSuggestionIsTheFirstCloseVariantInOrder) {
  LintScopeDto scope;
  scope.identifiers = {"bindings.mode"};
  scope.enums = {{"bindings.mode", {"bat", "cat", "act"}}};
  struct Case {
    std::string literal;
    std::optional<std::string> suggestion;
  };
  // Variants are tried in the enum's order, and the first one edit or one neighbour swap away
  // wins. tca is neither from any variant.
  const Case cases[] = {
      {"hat", "bat"},   // one edit from bat and cat: the first in order wins
      {"cta", "cat"},   // one swap of neighbours
      {"tca", std::nullopt},
      {"ba", "bat"},
  };
  for (const auto& c : cases) {
    auto result = lint("bindings.mode == '" + c.literal + "'", scope);
    ASSERT_EQ(result.issues.size(), 1u) << c.literal;
    EXPECT_EQ(result.issues[0].suggestion, c.suggestion) << c.literal;
  }
}

TEST(Lint, NeverFailsOnDeepOrHostileInput) {
  std::string chain = "x";
  for (int i = 0; i < 100000; ++i) chain += " + x";
  auto result = lint(chain, LintScopeDto{});
  // Repeated unknown names are not merged, so 100001 x give 100001 issues. A NUL byte is reported
  // as a parse issue.
  EXPECT_EQ(result.issues.size(), 100001u);
  EXPECT_EQ(lint(std::string(1, '\0'), LintScopeDto{}).issues.at(0).kind, "parse");
}
