// Building the state machine from the manifest: layers, states, transitions
// and rule nodes checked and resolved once, expressions compiled once, and
// the load notices for what is kept but not played.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "internal.h"
#include "orbel/expr/ast.h"

namespace orbel::core {

namespace sm {

// Whole numbers below 1e15 print with no decimals (3.0 gives "3"). Any other value takes the
// fewest %g digits, from 1 up to 17, whose text parses back to the same double: 0.1 stops at
// "%.1g" → "0.1". A value that never compares equal to itself, such as NaN, keeps the 17-digit
// text.
std::string numberText(double x) {
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
  }
  char buf[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  return buf;
}

// Symbol used in condition texts and notices; a value outside the six enumerators shows as "?".
std::string_view opSymbol(Op op) {
  switch (op) {
    case Op::Eq: return "=";
    case Op::Ne: return "≠";
    case Op::Lt: return "<";
    case Op::Lte: return "≤";
    case Op::Gt: return ">";
    case Op::Gte: return "≥";
  }
  return "?";
}

// Short name used in unsupported-comparison notices, spelled the way opFrom reads it.
std::string_view opName(Op op) {
  switch (op) {
    case Op::Eq: return "eq";
    case Op::Ne: return "ne";
    case Op::Lt: return "lt";
    case Op::Lte: return "lte";
    case Op::Gt: return "gt";
    case Op::Gte: return "gte";
  }
  return "?";
}

// Renders a comparison value for condition texts: strings appear without quotes, and null, arrays
// and objects appear as their JSON dump.
std::string valueText(const OJson& v) {
  if (v.is_number()) return sm::numberText(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// True for the four ordering operators. Eq and Ne are the only operators a bool, enum, string or
// image comparison accepts.
bool ordered(Op op) { return op != Op::Eq && op != Op::Ne; }

// Any name not listed here, "eq" included, falls back to Eq.
Op opFrom(std::string_view name) {
  if (name == "ne") return Op::Ne;
  if (name == "lt") return Op::Lt;
  if (name == "lte") return Op::Lte;
  if (name == "gt") return Op::Gt;
  if (name == "gte") return Op::Gte;
  return Op::Eq;
}

// Returns the field only when it is an array, else a shared static empty array. Callers can
// iterate without checks, and the returned reference outlives the call.
const OJson& list(const OJson& record, const char* key) {
  static const OJson empty = OJson::array();
  const OJson& v = fieldOf(record, key);
  return v.is_array() ? v : empty;
}

// Joins 1-based positions as in prose: {0, 2, 4} gives "1, 3 and 5", {0} gives "1", an empty list
// gives "".
std::string positions(const std::vector<std::size_t>& at) {
  std::string s;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i > 0) s += i + 1 == at.size() ? " and " : ", ";
    s += std::to_string(at[i] + 1);
  }
  return s;
}

}  // namespace sm

namespace {

using sm::Allowed;
using sm::list;
using sm::Op;
using sm::opFrom;
using sm::ordered;
using sm::positions;
using sm::valueText;

// Every structural error in this file is thrown with the code "load.state-machine" and aborts the
// whole compile.
[[noreturn]] void fail(const std::string& message) {
  throw StateMachineError("load.state-machine", "state machine error: " + message);
}

// A field that is missing or not a number takes the fallback.
double number(const OJson& record, const char* key, double fallback) {
  const OJson& v = fieldOf(record, key);
  return v.is_number() ? v.get<double>() : fallback;
}

// Copies the action records as raw JSON. A missing or non-array field gives no actions.
std::vector<OJson> actionsOf(const OJson& record, const char* key) {
  const OJson& l = list(record, key);
  return std::vector<OJson>(l.begin(), l.end());
}

// Missing or unknown interpolation names give Linear.
CrossfadeCurve curveFrom(const OJson& record) {
  const std::string c = textOf(record, "interpolation");
  if (c == "cubic") return CrossfadeCurve::Cubic;
  if (c == "hold") return CrossfadeCurve::Hold;
  return CrossfadeCurve::Linear;
}

// Missing or unknown loop names give Loop.
LoopMode loopFrom(const std::string& name) {
  if (name == "oneShot") return LoopMode::OneShot;
  if (name == "pingPong") return LoopMode::PingPong;
  return LoopMode::Loop;
}

// The builder of one machine: the inputs by id, the notices, the context.
class Builder {
 public:
  // Maps each input id to its index. With a repeated id, emplace keeps the first index.
  Builder(StateMachine::Impl& impl, std::vector<std::string>& notices) : impl_(impl), notices_(notices) {
    for (std::size_t i = 0; i < impl.inputs.size(); ++i) byId_.emplace(impl.inputs[i].id, i);
  }

  // Resolves a record's bindingId to an input index; an id not among the inputs fails the load,
  // naming the owner.
  std::size_t inputFor(const std::string& owner, const OJson& record) const {
    const std::string id = textOf(record, "bindingId");
    auto it = byId_.find(id);
    if (it == byId_.end()) fail(owner + ": a condition reads unknown binding " + id);
    return it->second;
  }

  // Builds one comparison in up to three tiers. An enum input whose value is not one of its
  // options fails the load. A shape that is kept but cannot hold becomes never with a notice. A
  // why text, when chosen, feeds neverFires and the rule-row notices.
  sm::Comparison comparison(const std::string& owner, std::size_t input, Op op, const OJson& valueRecord) {
    const SmInput& in = impl_.inputs[input];
    sm::Comparison c;
    c.input = input;
    c.op = op;
    const std::string vk = textOf(valueRecord, "kind");
    c.value = fieldOf(valueRecord, "value");
    // Textual only when the declared value kind is enum or string and the JSON value really is a
    // string. The short-circuit below reads the string only in that case.
    const bool textual = (vk == "enum" || vk == "string") && c.value.is_string();
    if (in.kind == "enum" && (!textual || std::find(in.options.begin(), in.options.end(),
                                                    c.value.get<std::string>()) == in.options.end()))
      fail(owner + " compares enum binding " + in.id + " " + (c.value.is_null() ? vk : c.value.dump()));
    // Supported shapes: number with a number value, bool with a bool value and eq/ne, and enum,
    // string or image with a textual value and eq/ne.
    bool supported = false;
    if (in.kind == "number" && vk == "number" && c.value.is_number()) supported = true;
    else if (in.kind == "bool" && vk == "bool" && c.value.is_boolean()) {
      // Returns early with no why, so later checks see only the never flag.
      if (ordered(op)) {
        notices_.push_back("condition: ordered comparison (" + std::string(sm::opSymbol(op)) +
                           ") on bool is meaningless, treating as false");
        c.never = true;
        return c;
      }
      supported = true;
    } else if ((in.kind == "enum" || in.kind == "string" || in.kind == "image") && textual && !ordered(op)) {
      // An image input accepts an enum or string value kind; a string input needs a string value
      // kind.
      supported = in.kind != "string" || vk == "string";
    }
    if (!supported) {
      notices_.push_back("condition: unsupported comparison " + in.kind + " " + std::string(sm::opName(op)) + " " +
                         (vk.empty() ? std::string("value") : vk) + ", treating as false");
      c.never = true;
      // The why is picked by case: an input kind no condition can compare, an ordered operator on
      // an enum, or a value kind that does not match the input. Example: number input, op eq,
      // value kind bool gives "it compares number input with bool value".
      if (in.kind != "number" && in.kind != "bool" && in.kind != "enum" && in.kind != "string" && in.kind != "image")
        c.why = in.kind + " input is never compared — a condition compares a number, a bool, an enum, a string or "
                          "an image status";
      else if (in.kind == "enum" && ordered(op))
        c.why = "with " + std::string(sm::opSymbol(op)) + " — an enum compares with eq / ne only";
      else if (!ordered(op) || vk != (in.kind == "image" ? "enum" : in.kind))
        c.why = "it compares " + in.kind + " input with " + (vk.empty() ? std::string("no") : vk) + " value";
    }
    return c;
  }

  // Same id lookup as inputFor; the input must also have kind trigger, else the load fails.
  std::size_t triggerFor(const std::string& owner, const OJson& record) const {
    const std::size_t input = inputFor(owner, record);
    const SmInput& in = impl_.inputs[input];
    if (in.kind != "trigger")
      fail(owner + ": condition '" + in.id + " fired' needs a trigger input, it is " + in.kind);
    return input;
  }

  // Parses once at load; a parse error fails with the given prefix. Binding needs the slots
  // compile sets in impl_.context before any layer is built.
  expr::BoundExpression expression(const std::string& source, const std::string& prefix) {
    auto parsed = expr::parse(source);
    if (!parsed.ok()) fail(prefix + parsed.error().message);
    return expr::BoundExpression::bind(parsed.value(), impl_.context);
  }

  sm::Layer layer(const OJson& record, const std::string& layerId);

  std::vector<std::string>& notices() { return notices_; }

 private:
  // The machine being filled in.
  StateMachine::Impl& impl_;
  // The caller's notice list, which compile passes as its local collected list.
  std::vector<std::string>& notices_;
  // Input id to index into impl_.inputs.
  std::map<std::string, std::size_t, std::less<>> byId_;
};

// --- never-fires check ---------------------------------------------------------

std::optional<std::string> neverFires(const sm::Transition& t, const std::vector<SmInput>& inputs) {
  using Kind = sm::Condition::Kind;
  // One position gives "condition 2 (x > 3) never holds"; several give "conditions 1 and 3 (...)
  // never hold together".
  auto report = [&](const std::vector<std::size_t>& at) {
    std::string texts;
    for (std::size_t i = 0; i < at.size(); ++i) texts += (i ? ", " : "") + t.when[at[i]].text;
    if (at.size() == 1) return "condition " + positions(at) + " (" + texts + ") never holds";
    return "conditions " + positions(at) + " (" + texts + ") never hold together";
  };
  // First pass: each comparison alone. A why set while building is returned as it stands.
  for (std::size_t i = 0; i < t.when.size(); ++i) {
    if (t.when[i].kind != Kind::Comparison) continue;
    if (!t.when[i].cmp.why.empty()) return t.when[i].cmp.why;
    Allowed one;
    one.add(t.when[i].cmp);
    if (one.empty(inputs[t.when[i].cmp.input])) return report({i});
  }
  // Second pass: every pair of comparisons on the same input, quadratic in the number of
  // conditions.
  for (std::size_t i = 0; i < t.when.size(); ++i)
    for (std::size_t j = i + 1; j < t.when.size(); ++j) {
      const auto& a = t.when[i];
      const auto& b = t.when[j];
      if (a.kind != Kind::Comparison || b.kind != Kind::Comparison || a.cmp.input != b.cmp.input) continue;
      Allowed both;
      both.add(a.cmp), both.add(b.cmp);
      if (both.empty(inputs[a.cmp.input])) return report({i, j});
    }
  // Only a larger group of one input can still be empty (a closed point cut out).
  std::map<std::size_t, std::vector<std::size_t>> byInput;
  for (std::size_t i = 0; i < t.when.size(); ++i)
    if (t.when[i].kind == Kind::Comparison) byInput[t.when[i].cmp.input].push_back(i);
  // Groups of one or two were covered above, so only groups of three or more are rechecked. Only
  // the first finding is returned.
  for (const auto& [input, at] : byInput) {
    if (at.size() < 3) continue;
    Allowed all;
    for (std::size_t i : at) all.add(t.when[i].cmp);
    if (all.empty(inputs[input])) return report(at);
  }
  // Fired and expression conditions are never examined here.
  return std::nullopt;
}

// A rule row no earlier row lets through: an equal copy of an earlier row, or
// any row after a default.
std::optional<std::string> ruleRowNeverFires(const sm::Rule& rule, std::size_t k) {
  using Kind = sm::RuleRow::Kind;
  // k is the index after the priority sort, so every earlier row is one the runtime would try
  // first.
  const sm::RuleRow& row = rule.rows[k];
  for (std::size_t e = 0; e < k; ++e) {
    const sm::RuleRow& earlier = rule.rows[e];
    // A row with no target is skipped as a possible cover.
    if (!earlier.target) continue;
    // Messages use position, the authored 1-based number, because sorting changes row indices.
    if (earlier.kind == Kind::Default)
      return "row " + std::to_string(earlier.position) + " already matches every value";
    bool covers = false;
    if (earlier.kind == row.kind) switch (row.kind) {
        case Kind::Range:
          // The earlier range contains this one: earlier [0, 10] covers a row of [2, 5].
          covers = earlier.input == row.input && earlier.min <= row.min && earlier.max >= row.max;
          break;
        case Kind::Comparison:
          // Only an identical comparison covers, and only if the earlier one can hold.
          covers = earlier.cmp.input == row.cmp.input && earlier.cmp.op == row.cmp.op &&
                   earlier.cmp.value == row.cmp.value && !earlier.cmp.never;
          break;
        case Kind::TriggerFired: covers = earlier.input == row.input; break;
        case Kind::Default: covers = true; break;
      }
    if (covers) return "row " + std::to_string(earlier.position) + " already matches every value this row does";
  }
  return std::nullopt;
}

sm::Layer Builder::layer(const OJson& record, const std::string& layerId) {
  sm::Layer L;
  L.id = layerId;
  L.name = textOf(record, "name");
  // Targets resolve against states first, then rules, so an id used by both names the state.
  std::map<std::string, std::size_t, std::less<>> stateIds, ruleIds;

  // States.
  for (const OJson& s : list(record, "states")) {
    sm::State st;
    st.id = textOf(s, "id");
    // A repeated state id fails the load.
    if (!stateIds.emplace(st.id, L.states.size()).second) fail("duplicate state id " + st.id);
    // Missing speed plays at 1.
    st.speed = number(s, "speed", 1.0);
    st.loop = loopFrom(textOf(s, "loopMode"));
    st.onEnter = actionsOf(s, "onEnter");
    st.onExit = actionsOf(s, "onExit");
    const OJson& ts = fieldOf(s, "timeSource");
    // Only an expression time source is compiled. The pointer records where it sits in the
    // manifest, for later reporting.
    if (textOf(ts, "kind") == "expression") {
      st.timeSource = expression(textOf(ts, "ast"), "state " + st.id + " timeSource: ");
      st.timePointer = "/layers/" + layerId + "/states/" + st.id + "/timeSource";
    }
    const OJson& clip = fieldOf(s, "clipRef");
    if (clip.is_string()) {
      const std::string ref = clip.get<std::string>();
      // With no clip source, or an unknown ref, the state keeps no clip and a notice is added. A
      // found but unplayable clip is kept, with its reason as a notice.
      if (auto found = impl_.clips ? impl_.clips->find(ref) : std::nullopt) {
        st.clip = *found;
        if (std::string why = impl_.clips->unplayable(*found, ref); !why.empty()) notices_.push_back(std::move(why));
      } else {
        notices_.push_back("clipRef '" + ref + "' not found in timelines or baked_clips, no-op");
      }
    }
    L.states.push_back(std::move(st));
  }
  // Rules are registered by id before any rows are read, so a row may target a rule declared
  // later.
  for (const OJson& r : list(record, "rules")) {
    sm::Rule rule;
    rule.id = textOf(r, "id");
    rule.waitForEnd = textOf(r, "switchMode") == "waitForEnd";
    // Unlike states, a repeated rule id does not fail; lookups by id reach the first rule with it.
    ruleIds.emplace(rule.id, L.rules.size());
    L.rules.push_back(std::move(rule));
  }
  auto targetOf = [&](const std::string& id) -> std::optional<sm::Target> {
    if (auto it = stateIds.find(id); it != stateIds.end()) return sm::Target{false, it->second};
    if (auto it = ruleIds.find(id); it != ruleIds.end()) return sm::Target{true, it->second};
    return std::nullopt;
  };

  // Rule rows.
  const OJson& ruleRecords = list(record, "rules");
  // ruleRecords is the same list as the first pass, so index r pairs each rule with its record.
  for (std::size_t r = 0; r < L.rules.size(); ++r) {
    sm::Rule& rule = L.rules[r];
    const OJson& rows = list(ruleRecords[r], "conditions");
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const OJson& row = rows[k];
      const OJson& kind = fieldOf(row, "kind");
      const std::string type = textOf(kind, "type");
      sm::RuleRow rr;
      // Authored 1-based position, kept through the sort for messages.
      rr.position = k + 1;
      rr.priority = static_cast<std::uint32_t>(number(row, "priority", 0));
      // Milliseconds to seconds: 250 gives 0.25.
      rr.durationS = number(row, "durationMs", 0) / 1000.0;
      rr.curve = curveFrom(row);
      // Any type not named here, including a missing one, makes a Default row.
      if (type == "range") {
        rr.kind = sm::RuleRow::Kind::Range;
        rr.input = inputFor(rule.id, kind);
        rr.min = number(kind, "min", 0);
        rr.max = number(kind, "max", 0);
      } else if (type == "comparison") {
        rr.kind = sm::RuleRow::Kind::Comparison;
        rr.cmp = comparison(rule.id, inputFor(rule.id, kind), opFrom(textOf(kind, "op")), fieldOf(kind, "value"));
        rr.input = rr.cmp.input;
      } else if (type == "triggerFired") {
        rr.kind = sm::RuleRow::Kind::TriggerFired;
        rr.input = triggerFor(rule.id, kind);
      } else {
        rr.kind = sm::RuleRow::Kind::Default;
      }
      const OJson& target = fieldOf(row, "target");
      // A missing or non-string target leaves the row without a target; a named one that resolves
      // nowhere fails.
      if (target.is_string()) {
        rr.target = targetOf(target.get<std::string>());
        if (!rr.target) fail("rule " + rule.id + " references unknown target " + target.get<std::string>());
      }
      rule.rows.push_back(std::move(rr));
    }
    // Ascending priority, stable on ties: priorities [2, 0, 0] for rows 1, 2, 3 give order 2, 3,
    // 1.
    std::stable_sort(rule.rows.begin(), rule.rows.end(),
                     [](const sm::RuleRow& a, const sm::RuleRow& b) { return a.priority < b.priority; });
  }
  // What each rule reads, through the rules it leads to.
  for (std::size_t r = 0; r < L.rules.size(); ++r) {
    // Depth-first walk through rule-to-rule targets; visited stops cycles between rules. If rule A
    // targets rule B, which reads x, A reads x too. The sets leave the lists sorted and unique.
    std::set<std::size_t> reads, triggers, visited;
    std::vector<std::size_t> todo = {r};
    while (!todo.empty()) {
      const std::size_t at = todo.back();
      todo.pop_back();
      if (!visited.insert(at).second) continue;
      for (const auto& row : L.rules[at].rows) {
        if (row.kind == sm::RuleRow::Kind::TriggerFired) triggers.insert(row.input);
        else if (row.kind != sm::RuleRow::Kind::Default) reads.insert(row.input);
        if (row.target && row.target->rule) todo.push_back(row.target->index);
      }
    }
    L.rules[r].reads.assign(reads.begin(), reads.end());
    L.rules[r].triggers.assign(triggers.begin(), triggers.end());
  }
  // Rows that can never match by themselves: a range on a non-number input, an inverted range (min
  // 5, max 2 gives "min 5 is above max 2"), or a comparison marked never. Each yields a notice;
  // the row is kept.
  for (const sm::Rule& rule : L.rules)
    for (const sm::RuleRow& row : rule.rows) {
      std::string why;
      if (row.kind == sm::RuleRow::Kind::Range && impl_.inputs[row.input].kind != "number")
        why = "range reads " + impl_.inputs[row.input].id + " — '" + impl_.inputs[row.input].id + "' is " +
              impl_.inputs[row.input].kind;
      else if (row.kind == sm::RuleRow::Kind::Range && row.min > row.max)
        why = "min " + sm::numberText(row.min) + " is above max " + sm::numberText(row.max);
      else if (row.kind == sm::RuleRow::Kind::Comparison && row.cmp.never)
        why = row.cmp.why.empty() ? std::string("the comparison never holds") : row.cmp.why;
      if (!why.empty())
        notices_.push_back("sm: rule '" + rule.id + "' condition " + std::to_string(row.position) +
                           " never matches: " + why);
    }
  // Shadowing check over the sorted rows; each row is reported under its authored position.
  for (const sm::Rule& rule : L.rules)
    for (std::size_t k = 0; k < rule.rows.size(); ++k)
      if (auto why = ruleRowNeverFires(rule, k))
        notices_.push_back("sm: rule '" + rule.id + "' condition " + std::to_string(rule.rows[k].position) +
                           " never fires: " + *why);

  // Transitions.
  for (const OJson& t : list(record, "transitions")) {
    sm::Transition tr;
    tr.id = textOf(t, "id");
    const std::string from = textOf(t, "from"), to = textOf(t, "to");
    // The source must be a state; the target may be a state or a rule.
    auto fromIt = stateIds.find(from);
    if (fromIt == stateIds.end()) fail("transition " + tr.id + " references unknown source state " + from);
    tr.from = fromIt->second;
    auto target = targetOf(to);
    if (!target) fail("transition " + tr.id + " references unknown target state " + to);
    tr.to = *target;
    const OJson& conditions = list(t, "when");
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      const OJson& c = conditions[i];
      const std::string kind = textOf(c, "kind");
      sm::Condition cond;
      // Pointer to this condition inside the manifest, indexed by its place in the when list.
      cond.pointer = "/layers/" + layerId + "/transitions/" + tr.id + "/when/" + std::to_string(i);
      if (kind == "comparison") {
        cond.kind = sm::Condition::Kind::Comparison;
        cond.cmp = comparison(tr.id, inputFor(tr.id, c), opFrom(textOf(c, "op")), fieldOf(c, "value"));
        // Reads as, for example, "speed ≥ 2".
        cond.text = impl_.inputs[cond.cmp.input].id + " " + std::string(sm::opSymbol(cond.cmp.op)) + " " +
                    valueText(cond.cmp.value);
      } else if (kind == "fired") {
        cond.kind = sm::Condition::Kind::Fired;
        cond.input = triggerFor(tr.id, c);
        cond.text = impl_.inputs[cond.input].id + " fired";
      } else {
        // Every kind other than comparison or fired is compiled as an expression.
        cond.kind = sm::Condition::Kind::Expression;
        cond.text = textOf(c, "ast");
        cond.expression = expression(cond.text, tr.id + ": expression failed to parse: ");
      }
      tr.when.push_back(std::move(cond));
    }
    // An older graph's crossfade in seconds, when the newer field is unset.
    // The default 0.3 is filled in by the reader, so only another value is
    // an authored one.
    double ms = number(t, "durationMs", 0);
    // Example: no durationMs and duration 0.5 gives 500 ms, or 0.5 s. A duration of exactly 0.3,
    // or one that is zero, negative or not finite, leaves 0.
    const double older = number(t, "duration", 0.3);
    if (ms == 0 && older != 0.3 && std::isfinite(older) && older > 0) ms = std::round(older * 1000);
    tr.durationS = ms / 1000.0;
    const OJson& exit = fieldOf(t, "exitTime");
    // Without an exitTime object both exit fields keep their defaults; any kind other than percent
    // clears exitPercent.
    if (exit.is_object()) {
      tr.exitPercent = textOf(exit, "kind") == "percent";
      tr.exitValue = number(exit, "value", 0);
    }
    // Only a real boolean true sets it.
    tr.pauseWhenExiting = fieldOf(t, "pauseWhenExiting").is_boolean() && fieldOf(t, "pauseWhenExiting").get<bool>();
    tr.curve = curveFrom(t);
    tr.actions = actionsOf(t, "actions");
    // A non-zero priority changes nothing but adds a notice.
    const double priority = number(t, "priority", 0);
    if (priority != 0)
      notices_.push_back("sm: transition '" + tr.id + "' sets priority " + sm::numberText(priority) +
                         " — the runtime takes a state's transitions in their list order, not by priority");
    const OJson& guard = fieldOf(t, "guard");
    if (guard.is_string())
      notices_.push_back("sm: transition '" + tr.id + "' has a guard (" + guard.get<std::string>() +
                         ") the runtime does not read — put the condition in when");
    // A transition found never to fire is still kept, with a notice.
    if (auto why = neverFires(tr, impl_.inputs)) notices_.push_back("sm: transition '" + tr.id + "' never fires: " + *why);
    // The state lists indices into L.transitions in authored order, the order its transitions are
    // taken.
    L.states[tr.from].transitions.push_back(L.transitions.size());
    L.transitions.push_back(std::move(tr));
  }

  // The initial state or rule.
  const OJson& initial = fieldOf(record, "initialStateId");
  // The initial target may be a state or a rule. A missing or non-string field leaves L.initial at
  // its default.
  if (initial.is_string()) {
    L.initial = targetOf(initial.get<std::string>());
    if (!L.initial) fail("initial state " + initial.get<std::string>() + " is not in the states set");
  }
  return L;
}

// Start value from the input's default record. Wrong-typed or missing defaults give 0, false or
// empty text; trigger starts false and image starts as "empty".
expr::Value startValue(const SmInput& in) {
  const OJson& v = fieldOf(in.defaultValue, "value");
  if (in.kind == "number") return expr::Value::number(v.is_number() ? v.get<double>() : 0);
  if (in.kind == "bool") return expr::Value::boolean(v.is_boolean() && v.get<bool>());
  if (in.kind == "trigger") return expr::Value::boolean(false);
  if (in.kind == "image") return expr::Value::string("empty");
  if (in.kind == "enum" || in.kind == "string") return expr::Value::string(v.is_string() ? v.get<std::string>() : "");
  // Any other kind becomes a number array, with non-numeric entries as 0.
  std::vector<double> a;
  if (v.is_array())
    for (const auto& x : v) a.push_back(x.is_number() ? x.get<double>() : 0);
  return expr::Value::array(std::move(a));
}

// Component names each vector-like input kind exposes as separate slots.
const char* const kVecComponents[] = {"x", "y", "z"};
const char* const kQuatComponents[] = {"x", "y", "z", "w"};
const char* const kColorComponents[] = {"r", "g", "b", "a"};

}  // namespace

// The Impl is allocated here; moves transfer it.
StateMachine::StateMachine() : impl_(std::make_unique<Impl>()) {}
StateMachine::StateMachine(StateMachine&&) noexcept = default;
StateMachine& StateMachine::operator=(StateMachine&&) noexcept = default;
StateMachine::~StateMachine() = default;

// Order matters: input and audio slots first, so that expressions can bind; then layers; then each
// layer's initial entry. Notices reach the caller only at the end, so a throw leaves the caller's
// list untouched.
StateMachine StateMachine::compile(const OJson& manifest, const std::vector<SmInput>& inputs, const ClipSource* clips,
                                   std::vector<std::string>& notices,
                                   const std::vector<std::string>& audioVariables) {
  StateMachine machine;
  Impl& impl = *machine.impl_;
  impl.inputs = inputs;
  impl.clips = clips;
  // Each input gets a slot "bindings.<id>". vec3, quat and color also get one slot per component.
  // A short default fills the rest with 0, except color alpha with 1: color [1, 0, 0] gives r=1,
  // g=0, b=0, a=1. componentSlots stays parallel to inputs, with an empty list for other kinds.
  for (const SmInput& in : impl.inputs) {
    const expr::Value start = startValue(in);
    impl.inputSlot.push_back(impl.context.set("bindings." + in.id, start));
    std::vector<std::size_t> components;
    const char* const* names = nullptr;
    std::size_t count = 0;
    if (in.kind == "vec3") names = kVecComponents, count = 3;
    else if (in.kind == "quat") names = kQuatComponents, count = 4;
    else if (in.kind == "color") names = kColorComponents, count = 4;
    for (std::size_t c = 0; c < count; ++c) {
      const double x = c < start.asArray().size() ? start.asArray()[c] : (c == 3 && in.kind == "color" ? 1.0 : 0.0);
      components.push_back(impl.context.set("bindings." + in.id + "." + names[c], expr::Value::number(x)));
    }
    impl.componentSlots.push_back(std::move(components));
  }
  // Audio variables start at 0.
  for (const std::string& name : audioVariables) impl.audioSlot.push_back(impl.context.set(name, expr::Value::number(0.0)));

  const OJson& machines = list(fieldOf(manifest, "scene"), "stateMachines");
  // With no machines the result still has its inputs but no layers.
  if (machines.empty()) return machine;
  const OJson& first = machines[0];
  const std::string machineId = textOf(first, "id");
  std::vector<std::string> collected;
  // Only the first machine is compiled; extra ones add a notice.
  if (machines.size() > 1)
    collected.push_back("manifest declares " + std::to_string(machines.size()) +
                        " state machines but only the primary ('" + machineId +
                        "') executes; additional state machines are ignored (running more than one is not built yet).");

  // An older single graph is one implicit layer.
  std::vector<const OJson*> layerRecords;
  const OJson& layers = list(first, "layers");
  for (const OJson& l : layers) layerRecords.push_back(&l);
  // With no layers array, or an empty one, the machine record itself is the single layer, using
  // the machine's id and name.
  if (layers.empty()) layerRecords.push_back(&first);
  std::size_t stateCount = 0;
  for (const OJson* l : layerRecords) stateCount += list(*l, "states").size();
  // No states in any layer is its own error code; a layer without states among others fails below.
  if (stateCount == 0)
    throw StateMachineError("load.no-states", "state machine '" + machineId +
                                                  "' declares no states; each state machine requires at least one state");

  Builder builder(impl, collected);
  for (const OJson* l : layerRecords) {
    const std::string layerId = layers.empty() ? machineId : textOf(*l, "id");
    if (list(*l, "states").empty()) fail("layer " + layerId + " declares no states");
    if (!layers.empty()) {
      // Weight and additive blending are only reported, not applied.
      const double weight = number(*l, "weight", 1.0);
      if (weight != 1.0)
        collected.push_back("sm layer '" + layerId + "': weight " + sm::numberText(weight) +
                            " is not applied yet — the layer plays at full weight");
      if (textOf(*l, "blendMode") == "additive")
        collected.push_back("sm layer '" + layerId + "': Additive blend mode not yet implemented, falling back to Override");
    }
    impl.layers.push_back(builder.layer(*l, layerId));
    if (layers.empty()) impl.layers.back().name = textOf(first, "name");
  }

  const DefaultInputReader defaults(impl.inputs);
  // Each layer enters its initial target using the inputs' default values.
  for (std::size_t i = 0; i < impl.layers.size(); ++i) impl.enterInitial(i, defaults, collected, false);
  notices.insert(notices.end(), collected.begin(), collected.end());
  return machine;
}

}  // namespace orbel::core
