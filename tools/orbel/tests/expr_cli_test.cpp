/*
 * Drives `orbel expr` in-process and compares exact stdout text and exit codes. Success exits 0; a
 * failed parse or evaluation exits 1 with its error record on stdout; bad command lines exit 2
 * with empty stdout and the expr usage on stderr. Further tests cover seeded rand, the help text,
 * and scope read from a manifest on stdin.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "cli_test_support.h"

namespace {

using namespace orbel::cli::testing;

// Prepends "expr" so each case lists only the expr arguments.
Outcome runExpr(std::vector<std::string> args) {
  args.insert(args.begin(), "expr");
  return runCli(args);
}

}  // namespace

TEST(ExprCli, PrintsResultsAsOneLineOfJson) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // Expected outputs are compact one-line JSON, and eval numbers keep a decimal point, as in
  // "7.0". "-x" is parsed as the source, and lint exits 0 even when it reports issues.
  const Case cases[] = {
      {{"parse", "-x"},
       0,
       R"({"kind":"unary","op":"-","offset":0,"operand":{"kind":"identifier","name":"x","offset":1}})"},
      {{"parse", "1 2"},
       1,
       R"({"kind":"parse.trailing-input","message":"trailing input after expression at offset 2: number 2","offset":2})"},
      {{"eval", "1 + 2 * 3"}, 0, "7.0"},
      {{"eval", "-2 * 3"}, 0, "-6.0"},
      {{"eval", "mod(5, 0)"}, 1, R"({"kind":"eval.domain-error","message":"mod: the divisor is zero","name":"mod"})"},
      {{"eval", "bindings.speed * 2", "--context", R"({"bindings.speed": 1.25})"}, 0, "2.5"},
      {{"eval", "bindings.mode == 'fast' && bindings.on", R"(--context={"bindings.mode":"fast","bindings.on":true})"},
       0,
       "true"},
      {{"eval", "if(true, bindings.tint, 0)", "--context", R"({"bindings.tint":[1,0.5,0]})"}, 0, "[1.0,0.5,0.0]"},
      {{"eval", "bindings.sped", "--context", R"({"bindings.speed":1})"},
       1,
       R"({"kind":"eval.unknown-identifier","message":"unknown identifier bindings.sped","suggestion":"bindings.speed","name":"bindings.sped"})"},
      {{"eval", "rand(3) < 2", "--context", R"({"$seed": 7})"}, 0, "true"},
      {{"eval", "rand(3)"},
       1,
       R"({"kind":"eval.unknown-function","message":"function rand needs a generator seed — it works only in generator formulas","name":"rand"})"},
      {{"eval", "1e308 * 10"}, 1, R"({"kind":"eval.non-finite","message":"the result is not a finite number"})"},
      {{"lint", "bindings.phase == 'wrok'", "--scope",
        R"({"identifiers":["bindings.phase"],"enums":{"bindings.phase":["idle","work"]}})"},
       0,
       R"j({"issues":[{"kind":"unknown-variant","message":"unknown variant wrok of bindings.phase (variants: idle, work)","offset":18,"suggestion":"work"}]})j"},
      {{"lint", "(1"}, 0, R"j({"issues":[{"kind":"parse","message":"unexpected end of input, expected )","offset":2}]})j"},
      {{"lint", "sin(pi)"}, 0, R"({"issues":[]})"},
  };
  for (const auto& c : cases) {
    auto r = runExpr(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1] << "\n" << r.err;
    // Stdout must be the expected text followed by exactly one newline, and it must also parse as
    // JSON.
    EXPECT_EQ(r.out, c.out + "\n") << c.args[1];
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << c.args[1];
  }
}

// The same seed and key give the same value, while seed 99 and seed 100 differ for key 12.
TEST(ExprCli, SameRandForSameSeedAndKey) {
  auto a = runExpr({"eval", "rand(12)", "--context", R"({"$seed": 99})"});
  auto b = runExpr({"eval", "rand(12)", "--context", R"({"$seed": 99})"});
  auto c = runExpr({"eval", "rand(12)", "--context", R"({"$seed": 100})"});
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, c.out);
}

TEST(ExprCli, BadCommandLinesExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string needle;
  };
  // Each needle must appear in stderr. The "given twice" and "does not apply" cases also pin the
  // order in which the option loop checks applicability and duplication.
  const Case cases[] = {
      {{}, "missing action"},
      {{"frob", "1"}, "unknown action `frob`"},
      {{"parse"}, "missing SOURCE"},
      {{"parse", "1", "2"}, "unexpected argument `2`"},
      {{"eval", "x", "--context"}, "--context needs a JSON argument"},
      {{"eval", "x", "--context", "{nope"}, "--context is not valid JSON"},
      {{"eval", "x", "--context", "[1]"}, "--context: context: expected an object"},
      {{"eval", "x", "--context", R"({"a":null})"}, "--context: context: `a`: a value is"},
      {{"eval", "x", "--context", "{}", "--context", "{}"}, "--context given twice"},
      {{"eval", "x", "--scope", "{}"}, "--scope does not apply to `expr eval`"},
      {{"lint", "x", "--scope", R"({"seed":true})"}, "--scope: scope: unknown field `seed`"},
      {{"parse", "x", "--context", "{}"}, "--context does not apply to `expr parse`"},
  };
  for (const auto& c : cases) {
    auto r = runExpr(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    // Every usage error also prints the expr usage text to stderr.
    EXPECT_NE(r.err.find("usage: orbel expr"), std::string::npos) << r.err;
  }
}

TEST(ExprCli, HelpDescribesContextSeedAndScope) {
  auto r = runExpr({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* needle : {"orbel expr eval SOURCE [--context JSON]", "\"$seed\"", "--scope JSON", "\"enums\""})
    EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
}

// An enum binding "mode" with options a and b should appear as the identifier "bindings.mode" with
// those variants. The result should also report seeded false and no warnings.
TEST(ExprCli, ScopeOfAManifest) {
  const std::string manifest =
      R"({"manifestVersion":7,"orbelRuntimeVersion":"0.72.0","scene":{},"bindings":[)"
      R"({"id":"mode","uuid":"00000000-0000-4000-8000-000000000001","kind":"enum",)"
      R"("default":{"kind":"enum","value":"a"},"options":["a","b"]}]})";
  std::istringstream in(manifest);
  std::ostringstream out, err;
  EXPECT_EQ(orbel::cli::run({"expr", "scope", "-"}, {in, out, err}), 0) << err.str();
  EXPECT_EQ(out.str(),
            R"({"identifiers":["bindings.mode"],"enums":{"bindings.mode":["a","b"]},"seeded":false,"warnings":[]})"
            "\n");

  // A manifest with only manifestVersion 6 fails validation, exits 1 and prints a record of kind
  // "validate.failed" on stdout.
  std::istringstream bad("{\"manifestVersion\":6}");
  std::ostringstream out2, err2;
  EXPECT_EQ(orbel::cli::run({"expr", "scope", "-"}, {bad, out2, err2}), 1);
  EXPECT_EQ(nlohmann::json::parse(out2.str())["kind"], "validate.failed");
}
