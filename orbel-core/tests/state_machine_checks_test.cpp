/*
 * Tests the static checks that report problems in a state machine manifest without running it.
 * `stateMachineProblem` gives the load error text or nothing. `transitionProblems` gives one
 * record per transition that can never fire. `ruleProblems` lists rule rows that never fire and
 * the input values no row matches. `ruleRowProblem` looks up one row's problem by machine, layer,
 * rule and index. The helpers build one machine "main" with one layer "l" (states idle, a, b) over
 * a fixed set of bindings, so every expected record names "main" and "l".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orbel/core/state_machine.h"

using namespace orbel::core;

namespace {

// A null `def` leaves "value" out of the default record, as for the trigger "tap"; `options` is
// only meaningful for the enum binding.
OJson bindingRecord(const std::string& id, const std::string& kind, OJson def, std::vector<std::string> options = {}) {
  OJson d = {{"kind", kind}};
  if (!def.is_null()) d["value"] = def;
  return {{"id", id}, {"kind", kind}, {"default", d}, {"options", options}};
}

// The bindings every manifest here declares: a number, a bool, a trigger, an enum with options a
// and b, and a vec3. Checks that read an unknown id such as "nope" or "zz" fail against this list.
OJson bindings() {
  return OJson::array({bindingRecord("x", "number", 0), bindingRecord("woo", "bool", false),
                       bindingRecord("tap", "trigger", nullptr), bindingRecord("mode", "enum", "a", {"a", "b"}),
                       bindingRecord("pos", "vec3", OJson{0, 0, 0})});
}

// A transition condition: its kind is the string "comparison". Rule rows use a different shape
// (see `row`).
OJson cmp(const std::string& b, const std::string& op, const std::string& kind, OJson v) {
  return {{"kind", "comparison"}, {"bindingId", b}, {"op", op}, {"value", {{"kind", kind}, {"value", v}}}};
}

OJson manifestWith(OJson layer) {
  return {{"bindings", bindings()},
          {"scene", {{"stateMachines", OJson::array({{{"id", "main"}, {"layers", OJson::array({layer})}}})}}}};
}

// A null `initialStateId` leaves the layer starting in its first state. Passing "pick" makes the
// rule the initial one, which adds the start note to gap messages.
OJson layerWith(OJson transitions, OJson rules = OJson::array(), OJson initial = nullptr) {
  return {{"id", "l"},
          {"states", OJson::array({{{"id", "idle"}}, {{"id", "a"}}, {{"id", "b"}}})},
          {"transitions", transitions},
          {"rules", rules},
          {"initialStateId", initial}};
}

// A rule row's kind is an object with a "type" key. `extra` is merged last, so it can add keys
// such as "priority" or replace the target.
OJson row(OJson kind, OJson target = "a", OJson extra = OJson::object()) {
  OJson r = {{"kind", kind}, {"target", target}};
  r.update(extra);
  return r;
}
// A number comparison row on x; the target defaults to state a.
OJson numberRow(const std::string& op, double v, OJson target = "a") {
  return row({{"type", "comparison"}, {"bindingId", "x"}, {"op", op}, {"value", {{"kind", "number"}, {"value", v}}}},
             target);
}
// Every rule built here has id "pick", the name used in messages and in `ruleRowProblem` lookups.
OJson ruleWith(OJson rows) { return {{"id", "pick"}, {"conditions", rows}}; }

// A valid manifest gives no problem. Errors give the same text the loader throws; the no-states
// text has no "state machine error:" prefix.
TEST(StateMachineChecks, StateMachineProblemIsTheLoadErrorsMessage) {
  EXPECT_FALSE(stateMachineProblem(manifestWith(layerWith(OJson::array()))));
  OJson dup = layerWith(OJson::array());
  // A fourth state reusing id a, which already exists in `layerWith`.
  dup["states"].push_back({{"id", "a"}});
  EXPECT_EQ(stateMachineProblem(manifestWith(dup)), "state machine error: duplicate state id a");
  OJson none = layerWith(OJson::array());
  none["states"] = OJson::array();
  EXPECT_EQ(stateMachineProblem(manifestWith(none)),
            "state machine 'main' declares no states; each state machine requires at least one state");
  // A scene without a stateMachines key is no problem at all.
  EXPECT_FALSE(stateMachineProblem(OJson{{"scene", OJson::object()}}));
}

TEST(StateMachineChecks, TransitionProblems) {
  // `conditions` holds 1-based indexes into the transition's `when` list.
  struct Case {
    OJson when;
    std::string binding;
    OJson conditions;
    std::string message;
  };
  // In the second case, condition 2 reads another binding and is left out of the pair. Only x < 0
  // and x > 3 (conditions 1 and 3) clash.
  const std::vector<Case> cases = {
      {{cmp("woo", "eq", "bool", true), cmp("woo", "eq", "bool", false)}, "woo", {1, 2},
       "conditions 1 and 2 (woo = true, woo = false) never hold together"},
      {{cmp("x", "lt", "number", 0), cmp("woo", "eq", "bool", true), cmp("x", "gt", "number", 3)}, "x", {1, 3},
       "conditions 1 and 3 (x < 0, x > 3) never hold together"},
      {{{{"kind", "fired"}, {"bindingId", "woo"}}}, "woo", {1}, "bool input is never on — fired reads a trigger"},
      {{cmp("x", "eq", "bool", true)}, "x", {1}, "it compares number input with bool value"},
      {{cmp("pos", "eq", "vec3", OJson{0, 0, 0})}, "pos", {1},
       "vec3 input is never compared — a condition compares a number, a bool, an enum, a string or an image status"},
      {{cmp("mode", "lt", "enum", "a")}, "mode", {1}, "with < — an enum compares with eq / ne only"},
      {{cmp("mode", "eq", "enum", "c")}, "mode", {1}, "with 'c', which is not one of its options"},
      {{cmp("mode", "eq", "number", 2)}, "mode", {1}, "with a number value — compare it with a variant"},
      {{cmp("woo", "gte", "bool", true)}, "woo", {1}, "condition 1 (woo ≥ true) never holds"},
      {{cmp("nope", "eq", "bool", true)}, "nope", {1}, "a condition reads unknown binding nope"},
  };
  for (const auto& c : cases) {
    // Every case is a single transition idle → a, so each yields at most one record.
    const OJson t = {{"id", "t"}, {"from", "idle"}, {"to", "a"}, {"when", c.when}};
    const OJson rows = transitionProblems(manifestWith(layerWith({t})));
    // Asserted first so `rows[0]` is valid; the dump shows what came back when the count is wrong.
    ASSERT_EQ(rows.size(), 1u) << c.message << rows.dump();
    EXPECT_EQ(rows[0], (OJson{{"stateMachine", "main"},
                              {"layer", "l"},
                              {"transition", "t"},
                              {"binding", c.binding},
                              {"conditions", c.conditions},
                              {"message", c.message}}));
  }
  // A condition that some value of x satisfies gives no record.
  const OJson fine = {{"id", "t"}, {"from", "idle"}, {"to", "a"}, {"when", {cmp("x", "gte", "number", 1)}}};
  EXPECT_TRUE(transitionProblems(manifestWith(layerWith({fine}))).empty());
}

// Runs `ruleProblems` on a layer with no transitions and keeps only the message texts, in the
// order reported.
std::vector<std::string> ruleMessages(OJson rows, OJson initial = nullptr) {
  std::vector<std::string> out;
  for (const auto& r : ruleProblems(manifestWith(layerWith(OJson::array(), {ruleWith(rows)}, initial))))
    out.push_back(r["message"].get<std::string>());
  return out;
}

// Rows are tried in order; a row whose whole match set is already matched by earlier rows never
// fires. A gap message follows when values remain that no row takes.
TEST(StateMachineChecks, RuleRowsThatNeverFire) {
  using V = std::vector<std::string>;
  // A default row matches every value; it targets b.
  const OJson def = row({{"type", "default"}}, "b");
  EXPECT_EQ(ruleMessages({numberRow("gte", 3), numberRow("gte", 3, "b")}),
            (V{"Never fires — row 1 already matches every value this row does.", "No row matches when x < 3 — the layer stays in its state."}));
  // x < 5 and x ≥ 5 together cover every x, so the default is unreachable. Because a default
  // matches all values, its message drops "this row does".
  EXPECT_EQ(ruleMessages({numberRow("lt", 5), numberRow("gte", 5, "b"), def}),
            (V{"Never fires — rows 1 and 2 already match every value."}));
  // A default placed first takes every value, so the row after it never fires.
  EXPECT_EQ(ruleMessages({def, numberRow("gt", 1)}), (V{"Never fires — row 1 already matches every value."}));
  // x ≤ 5 first, then x in 1..2: covered by the earlier row.
  EXPECT_EQ(ruleMessages({numberRow("lte", 5), row({{"type", "range"}, {"bindingId", "x"}, {"min", 1}, {"max", 2}}, "b"),
                          def}),
            (V{"Never fires — row 1 already matches every value this row does."}));
  // Priority decides what is earlier: row 2 (priority 0) covers row 1.
  OJson first = numberRow("gte", 3);
  // The second row has no priority and is tried before this priority-1 row, so it counts as 0. x ≥
  // 0 covers x ≥ 3, so the first listed row is the one that never fires, and it is blamed on "row
  // 2". The gap is x < 0.
  first["priority"] = 1;
  EXPECT_EQ(ruleMessages({first, numberRow("gte", 0, "b")}),
            (V{"Never fires — row 2 already matches every value this row does.",
               "No row matches when x < 0 — the layer stays in its state."}));
  // A default of priority 0 comes before a row of priority 1.
  EXPECT_EQ(ruleMessages({first, def}), (V{"Never fires — row 2 already matches every value."}));
}

// Equality rows leave open intervals between and around their values as gaps.
TEST(StateMachineChecks, ValuesNoRowMatches) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ruleMessages({numberRow("eq", 1), numberRow("eq", 2, "b")}),
            (V{"No row matches when x < 1, 1 < x < 2 or x > 2 — the layer stays in its state."}));
  // Three values leave four gaps: x < 1, 1 < x < 2, 2 < x < 3 and x > 3. Only three are spelled
  // out; the rest are counted as "1 more".
  EXPECT_EQ(ruleMessages({numberRow("eq", 1), numberRow("eq", 2, "b"), numberRow("eq", 3)}),
            (V{"No row matches when x < 1, 1 < x < 2, 2 < x < 3 and 1 more — the layer stays in its state."}));
  // With the rule as initial state, the start note is added. The default x is 0, and 0 ≤ 5, so no
  // row matches at start and the layer begins in its first state, idle.
  EXPECT_EQ(ruleMessages({numberRow("gt", 5)}, "pick"),
            (V{"No row matches when x ≤ 5 — the layer stays in its state; at start the layer begins in idle."}));
  const OJson modeA = row({{"type", "comparison"}, {"bindingId", "mode"}, {"op", "eq"}, {"value", {{"kind", "enum"}, {"value", "a"}}}});
  // The enum has options a and b; a row on a leaves only b unmatched.
  EXPECT_EQ(ruleMessages({modeA}), (V{"No row matches when mode = b — the layer stays in its state."}));
  // Two inputs: the combinations of their regions.
  EXPECT_EQ(ruleMessages({numberRow("gte", 1), modeA}),
            (V{"No row matches when x < 1 and mode = b — the layer stays in its state."}));
  // A trigger row: no gaps listed, but a start that matches nothing is told.
  EXPECT_EQ(ruleMessages({row({{"type", "triggerFired"}, {"bindingId", "tap"}}), numberRow("gt", 5, "b")}, "pick"),
            (V{"At start no row matches — the layer begins in idle."}));
  // x < 1 and x ≥ 1 cover every x and neither shadows the other, so nothing is reported.
  EXPECT_TRUE(ruleMessages({numberRow("lt", 1), numberRow("gte", 1, "b")}).empty());
}

// Records carry a 1-based "row" number. `ruleRowProblem` takes a 0-based index, and its
// never-fires text still names the covering row in 1-based form.
TEST(StateMachineChecks, RowLevelProblemsAndRowLookup) {
  // Five rows with row-level faults, then x > 0, x > 1 (covered by x > 0), and a default.
  const OJson rows = {row({{"type", "range"}, {"bindingId", "woo"}, {"min", 0}, {"max", 1}}),
                      row({{"type", "comparison"}, {"bindingId", "pos"}, {"op", "eq"}, {"value", {{"kind", "vec3"}, {"value", {0, 0, 0}}}}}),
                      row({{"type", "triggerFired"}, {"bindingId", "mode"}}),
                      row({{"type", "comparison"}, {"bindingId", "zz"}, {"op", "eq"}, {"value", {{"kind", "number"}, {"value", 1}}}}),
                      row({{"type", "comparison"}, {"bindingId", "x"}, {"op", "eq"}, {"value", {{"kind", "bool"}, {"value", true}}}}),
                      numberRow("gt", 0), numberRow("gt", 1, "b"), row({{"type", "default"}})};
  const OJson m = manifestWith(layerWith(OJson::array(), {ruleWith(rows)}));
  const OJson problems = ruleProblems(m);
  // At least the five row-level records come first, then the never-fires record.
  ASSERT_GE(problems.size(), 6u);
  // For a row-level fault, "hint" and "message" hold the same text and "neverFires" is false.
  EXPECT_EQ(problems[0], (OJson{{"stateMachine", "main"}, {"layer", "l"}, {"rule", "pick"}, {"row", 1},
                                {"hint", "range reads woo — 'woo' is bool"}, {"neverFires", false}, {"kind", "row"},
                                {"message", "range reads woo — 'woo' is bool"}}));
  // Index 5 is the x > 1 row, reported as row 7 because it is 1-based.
  EXPECT_EQ(problems[5]["kind"], "neverFires");
  EXPECT_EQ(problems[5]["row"], 7);
  EXPECT_EQ(problems[5]["neverFires"], true);

  struct Case {
    std::string machine, layer, rule;
    std::size_t row;
    std::optional<std::string> problem;
  };
  // Index 5 (x > 0) has no problem, so the lookup gives nullopt. Index 6 is covered by the row at
  // index 5, named "row 6". Index 9 is past the eight rows, and the error quotes it unchanged.
  // Unknown rule, layer and machine names each give their own text.
  const std::vector<Case> cases = {
      {"main", "l", "pick", 0, "range reads woo — 'woo' is bool"},
      {"main", "l", "pick", 1, "'pos' is vec3 — a comparison reads a number, a bool, an enum, a string or an image status"},
      {"main", "l", "pick", 2, "triggerFired reads mode — 'mode' is enum"},
      {"main", "l", "pick", 3, "there is no input 'zz'"},
      {"main", "l", "pick", 4, "it compares number input with bool value"},
      {"main", "l", "pick", 5, std::nullopt},
      {"main", "l", "pick", 6, "Never fires — row 6 already matches every value this row does."},
      {"main", "l", "pick", 9, "rule node 'pick' has no condition 9"},
      {"main", "l", "nope", 0, "no rule node 'nope'"},
      {"main", "zz", "pick", 0, "no layer 'zz'"},
      {"other", "l", "pick", 0, "no state machine 'other'"},
  };
  // The row index and rule id are printed on failure to tell the cases apart.
  for (const auto& c : cases)
    EXPECT_EQ(ruleRowProblem(m, c.machine, c.layer, c.rule, c.row), c.problem) << c.row << " " << c.rule;
}

}  // namespace
