// The checks editors run on a manifest's state machines without playing
// them: whether the machine builds, transitions that can never fire, and
// rule rows that never fire or leave values no row matches.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "internal.h"

namespace orbel::core {

namespace {

using sm::list;
using sm::Op;
using sm::opFrom;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The inputs from the manifest's bindings, looked up by id; with duplicate ids the first one wins.
struct SceneInputsList {
  std::vector<SmInput> list;
  const SmInput* find(const std::string& id) const {
    for (const auto& in : list)
      if (in.id == id) return &in;
    return nullptr;
  }
};

// Kinds with a finite set of values list them; every other kind gets an empty list.
std::vector<std::string> domainOf(const SmInput& in) {
  if (in.kind == "bool") return {"true", "false"};
  if (in.kind == "enum") return in.options;
  if (in.kind == "image") return {"empty", "loading", "loaded", "failed"};
  return {};
}

// Triggers are missing from this list because only fired and triggerFired conditions read them.
bool comparable(const std::string& kind) {
  return kind == "number" || kind == "bool" || kind == "enum" || kind == "string" || kind == "image";
}

// Why comparing `in` by `op` with a `Value` record can never work, worded as
// the per-condition checks are; nothing when it can.
std::optional<std::string> comparisonProblem(const SmInput& in, Op op, const OJson& valueRecord) {
  const std::string vk = textOf(valueRecord, "kind");
  const OJson& v = fieldOf(valueRecord, "value");
  // A value counts as textual when its kind is enum or string and its payload is actually a
  // string.
  const bool textual = (vk == "enum" || vk == "string") && v.is_string();
  if (!comparable(in.kind))
    return in.kind + " input is never compared — a condition compares a number, a bool, an enum, a string or an image "
                     "status";
  // Enums and image statuses need a textual value from their domain and only eq / ne. The checks
  // run in that order, and the first failure is reported.
  if (in.kind == "enum" || in.kind == "image") {
    if (!textual) return "with a " + (vk.empty() ? std::string("missing") : vk) + " value — compare it with a variant";
    const auto domain = domainOf(in);
    if (std::find(domain.begin(), domain.end(), v.get<std::string>()) == domain.end())
      return "with '" + v.get<std::string>() + "', which is not one of its options";
    if (sm::ordered(op)) return "with " + std::string(sm::opSymbol(op)) + " — an enum compares with eq / ne only";
    return std::nullopt;
  }
  // Other kinds need the value kind and the payload type to match the input's kind. For example, a
  // number input with kind number and payload "3" fails because the payload is a string.
  const bool fits = (in.kind == "number" && vk == "number" && v.is_number()) ||
                    (in.kind == "bool" && vk == "bool" && v.is_boolean()) ||
                    (in.kind == "string" && vk == "string" && v.is_string());
  if (!fits) return "it compares " + in.kind + " input with " + (vk.empty() ? std::string("no") : vk) + " value";
  return std::nullopt;
}

// record points into the manifest, so the manifest must outlive the returned refs.
struct LayerRef {
  std::string machine;
  std::string layer;
  const OJson* record;
};

std::vector<LayerRef> layersOf(const OJson& manifest) {
  std::vector<LayerRef> out;
  for (const OJson& m : list(fieldOf(manifest, "scene"), "stateMachines")) {
    const OJson& layers = list(m, "layers");
    // A machine with no layers is checked as one layer named after the machine, using the machine
    // record itself.
    if (layers.empty()) out.push_back({textOf(m, "id"), textOf(m, "id"), &m});
    for (const OJson& l : layers) out.push_back({textOf(m, "id"), textOf(l, "id"), &l});
  }
  return out;
}

// --- number sets as unions of intervals --------------------------------------------

struct Interval {
  // Bounds may be ±infinity; an open end excludes its bound.
  double lo, hi;
  bool loOpen, hiOpen;
};
using NumberSet = std::vector<Interval>;

// Empty when reversed, or when it is a single point with an open end, such as (2, 2] or [3, 1].
bool emptyInterval(const Interval& i) { return i.lo > i.hi || (i.lo == i.hi && (i.loOpen || i.hiOpen)); }

// Sorted, merged where they overlap or touch at a point one of them holds.
NumberSet normalised(NumberSet s) {
  // Empties are dropped first. The sort is by lower bound, with a closed start before an open one
  // at the same bound.
  s.erase(std::remove_if(s.begin(), s.end(), emptyInterval), s.end());
  std::sort(s.begin(), s.end(), [](const Interval& a, const Interval& b) {
    return a.lo < b.lo || (a.lo == b.lo && !a.loOpen && b.loOpen);
  });
  NumberSet out;
  for (const Interval& i : s) {
    if (!out.empty()) {
      Interval& last = out.back();
      // Joins when the intervals overlap or share a bound that at least one of them holds. [0,1)
      // and [1,2] join into [0,2]; [0,1) and (1,2] stay apart because 1 is in neither.
      const bool joins = i.lo < last.hi || (i.lo == last.hi && (!i.loOpen || !last.hiOpen));
      if (joins) {
        // The upper end is extended only when the new interval reaches further, or equally far
        // with a closed end.
        if (i.hi > last.hi || (i.hi == last.hi && !i.hiOpen)) last.hi = i.hi, last.hiOpen = i.hiOpen;
        continue;
      }
    }
    out.push_back(i);
  }
  return out;
}

// Expects normalised input and returns the gaps between consecutive intervals, each gap open where
// its neighbour was closed. The complement of {[0,1]} is {(−∞,0), (1,∞)}; the complement of
// nothing is {(−∞,∞)}.
NumberSet complement(const NumberSet& s) {
  NumberSet out;
  double lo = -kInf;
  bool loOpen = true;
  for (const Interval& i : s) {
    out.push_back({lo, i.lo, loOpen, !i.loOpen});
    lo = i.hi, loOpen = !i.hiOpen;
  }
  out.push_back({lo, kInf, loOpen, true});
  out.erase(std::remove_if(out.begin(), out.end(), emptyInterval), out.end());
  // (-inf, -inf) and (inf, inf) are no values
  out.erase(std::remove_if(out.begin(), out.end(), [](const Interval& i) { return i.lo == i.hi && std::isinf(i.lo); }),
            out.end());
  return out;
}

bool intersects(const NumberSet& a, const NumberSet& b) {
  for (const Interval& x : a)
    for (const Interval& y : b) {
      // z is the overlap of x and y, open at an end when the interval supplying that end is open
      // there.
      Interval z{std::max(x.lo, y.lo), std::min(x.hi, y.hi), false, false};
      z.loOpen = (z.lo == x.lo && x.loOpen) || (z.lo == y.lo && y.loOpen);
      z.hiOpen = (z.hi == x.hi && x.hiOpen) || (z.hi == y.hi && y.hiOpen);
      if (!emptyInterval(z)) return true;
    }
  return false;
}

// a ⊆ b: nothing of a lies outside b.
bool subset(const NumberSet& a, const NumberSet& b) { return !intersects(normalised(a), complement(normalised(b))); }

// Membership, with open ends excluding their bounds.
bool contains(const NumberSet& s, double v) {
  for (const Interval& i : s)
    if ((v > i.lo || (v == i.lo && !i.loOpen)) && (v < i.hi || (v == i.hi && !i.hiOpen))) return true;
  return false;
}

// A single point reads "x = v", a half-line reads "x < v" or "x ≥ v", and a bounded interval reads
// "a < x ≤ b". For example, {2, ∞, true, true} gives "x > 2".
std::string intervalText(const std::string& x, const Interval& i) {
  using sm::numberText;
  if (i.lo == i.hi) return x + " = " + numberText(i.lo);
  if (std::isinf(i.lo)) return x + (i.hiOpen ? " < " : " ≤ ") + numberText(i.hi);
  if (std::isinf(i.hi)) return x + (i.loOpen ? " > " : " ≥ ") + numberText(i.lo);
  return numberText(i.lo) + (i.loOpen ? " < " : " ≤ ") + x + (i.hiOpen ? " < " : " ≤ ") + numberText(i.hi);
}

// --- rule rows -----------------------------------------------------------------------

struct RowInfo {
  std::size_t position = 0;  // 1-based
  // Rows are tried by ascending priority.
  std::uint32_t priority = 0;
  std::string type;
  const SmInput* input = nullptr;
  // A row is wired when it has a string target; unwired rows are left out of every check.
  bool wired = false;
  // A set problem means the row is reported as such and never counts as live; its match data may
  // be partial.
  std::optional<std::string> problem;
  // What the row matches on its input: numbers, or variants of a finite
  // domain, or one text (strings: `texts` with `textNe` for "all but").
  NumberSet numbers;
  std::set<std::string> variants;
  bool textNe = false;
};

std::vector<RowInfo> rowsOf(const OJson& rule, const SceneInputsList& inputs) {
  std::vector<RowInfo> rows;
  const OJson& conditions = list(rule, "conditions");
  for (std::size_t k = 0; k < conditions.size(); ++k) {
    const OJson& c = conditions[k];
    const OJson& kind = fieldOf(c, "kind");
    RowInfo r;
    r.position = k + 1;
    // A missing priority counts as 0.
    r.priority = fieldOf(c, "priority").is_number() ? fieldOf(c, "priority").get<std::uint32_t>() : 0;
    r.type = textOf(kind, "type");
    r.wired = fieldOf(c, "target").is_string();
    if (r.type == "default") {
      rows.push_back(std::move(r));
      continue;
    }
    const std::string id = textOf(kind, "bindingId");
    r.input = inputs.find(id);
    if (!r.input) {
      r.problem = "there is no input '" + id + "'";
    } else if (r.type == "range") {
      if (r.input->kind != "number")
        r.problem = "range reads " + id + " — '" + id + "' is " + r.input->kind;
      // Missing bounds default to 0, and both ends are closed. A reversed range normalises to
      // empty and matches nothing.
      const double lo = fieldOf(kind, "min").is_number() ? fieldOf(kind, "min").get<double>() : 0;
      const double hi = fieldOf(kind, "max").is_number() ? fieldOf(kind, "max").get<double>() : 0;
      r.numbers = normalised({{lo, hi, false, false}});
    } else if (r.type == "triggerFired") {
      if (r.input->kind != "trigger") r.problem = "triggerFired reads " + id + " — '" + id + "' is " + r.input->kind;
    } else {
      const Op op = opFrom(textOf(kind, "op"));
      const OJson& valueRecord = fieldOf(kind, "value");
      if (!comparable(r.input->kind)) {
        r.problem = "'" + id + "' is " + r.input->kind +
                    " — a comparison reads a number, a bool, an enum, a string or an image status";
      } else if (auto p = comparisonProblem(*r.input, op, valueRecord)) {
        r.problem = *p;
      } else if (r.input->kind == "number") {
        // comparisonProblem has already required a numeric payload for number inputs, so this read
        // is safe.
        const double v = fieldOf(valueRecord, "value").get<double>();
        switch (op) {
          case Op::Eq: r.numbers = {{v, v, false, false}}; break;
          // ne is two open half-lines; v = 3 gives (−∞,3) and (3,∞).
          case Op::Ne: r.numbers = {{-kInf, v, true, true}, {v, kInf, true, true}}; break;
          case Op::Lt: r.numbers = {{-kInf, v, true, true}}; break;
          case Op::Lte: r.numbers = {{-kInf, v, true, false}}; break;
          case Op::Gt: r.numbers = {{v, kInf, true, true}}; break;
          case Op::Gte: r.numbers = {{v, kInf, false, true}}; break;
        }
        r.numbers = normalised(r.numbers);
      } else if (r.input->kind == "string") {
        if (sm::ordered(op)) r.problem = "with " + std::string(sm::opSymbol(op)) + " — a string compares with eq / ne only";
        // A string row always holds exactly one text, and textNe marks "any text but this one".
        r.variants = {fieldOf(valueRecord, "value").get<std::string>()};
        r.textNe = op == Op::Ne;
      } else {
        // For bool, enum and image inputs, ne becomes the rest of the domain. For example, options
        // a, b and c with ne b give {a, c}.
        const std::string v = sm::valueText(fieldOf(valueRecord, "value"));
        if (sm::ordered(op)) {
          r.problem = "with " + std::string(sm::opSymbol(op)) + " — a " + r.input->kind + " compares with eq / ne only";
        } else if (op == Op::Eq) {
          r.variants = {v};
        } else {
          for (const auto& d : domainOf(*r.input))
            if (d != v) r.variants.insert(d);
        }
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// The rows in the order the router tries them.
std::vector<const RowInfo*> byPriority(const std::vector<RowInfo>& rows) {
  std::vector<const RowInfo*> order;
  for (const auto& r : rows) order.push_back(&r);
  // stable_sort keeps manifest order among equal priorities, so tied rows are tried top to bottom.
  std::stable_sort(order.begin(), order.end(),
                   [](const RowInfo* a, const RowInfo* b) { return a->priority < b->priority; });
  return order;
}

// Only live rows can shadow other rows or count toward coverage.
bool live(const RowInfo& r) { return r.wired && !r.problem; }

// Whether the union of `rows` (all on one input) holds every value of it.
bool coversAll(const SmInput& in, const std::vector<const RowInfo*>& rows) {
  // Numbers are covered when the union's complement is empty.
  if (in.kind == "number") {
    NumberSet u;
    for (const auto* r : rows) u.insert(u.end(), r->numbers.begin(), r->numbers.end());
    return complement(normalised(u)).empty();
  }
  if (in.kind == "string") {
    std::set<std::string> ne, eq;
    // Two ne rows on different texts cover every text, since any text differs from one of them.
    // One ne row also covers all when an eq row names the same text.
    for (const auto* r : rows) (r->textNe ? ne : eq).insert(*r->variants.begin());
    if (ne.size() >= 2) return true;
    return ne.size() == 1 && eq.count(*ne.begin());
  }
  std::set<std::string> u;
  for (const auto* r : rows) u.insert(r->variants.begin(), r->variants.end());
  for (const auto& d : domainOf(in))
    if (!u.count(d)) return false;
  return true;
}

// Whether `rows` (on r's input) together match every value `r` matches; the
// ones that share values with it are returned in `named`.
bool coversRow(const RowInfo& r, const std::vector<const RowInfo*>& rows, std::vector<std::size_t>& named) {
  // Rows that share no value with r are ignored, and r is covered when the rest together hold all
  // of its values. String rows only cover an identical row, with the same text and the same eq/ne
  // sense.
  named.clear();
  const SmInput& in = *r.input;
  if (in.kind == "number") {
    NumberSet u;
    for (const auto* e : rows)
      if (intersects(e->numbers, r.numbers)) {
        u.insert(u.end(), e->numbers.begin(), e->numbers.end());
        named.push_back(e->position);
      }
    return !named.empty() && subset(r.numbers, normalised(u));
  }
  if (in.kind == "string") {
    for (const auto* e : rows)
      if (e->textNe == r.textNe && e->variants == r.variants) {
        named.push_back(e->position);
        return true;
      }
    return false;
  }
  std::set<std::string> u;
  for (const auto* e : rows) {
    bool shares = false;
    for (const auto& v : e->variants) shares = shares || r.variants.count(v) > 0;
    if (!shares) continue;
    u.insert(e->variants.begin(), e->variants.end());
    named.push_back(e->position);
  }
  if (named.empty()) return false;
  for (const auto& v : r.variants)
    if (!u.count(v)) return false;
  return true;
}

std::string neverFiresReason(std::vector<std::size_t> named, bool everyValue) {
  std::sort(named.begin(), named.end());
  std::vector<std::size_t> zeroBased;
  // The sorted positions are passed to sm::positions zero-based. everyValue chooses between the
  // two endings of the message.
  for (std::size_t p : named) zeroBased.push_back(p - 1);
  return std::string(named.size() == 1 ? "row " : "rows ") + sm::positions(zeroBased) + " already " +
         (named.size() == 1 ? "matches" : "match") + (everyValue ? " every value" : " every value this row does");
}

// Why the row never fires, when earlier rows take every value it matches.
std::optional<std::string> rowNeverFires(const RowInfo& r, const std::vector<const RowInfo*>& order) {
  // Only live rows tried before r can shadow it. Any earlier default shadows everything. A default
  // is shadowed by earlier rows on one input that cover its whole domain. A trigger row is
  // shadowed by an earlier trigger row on the same input. Any other row is shadowed by earlier
  // rows on its input that share values with it.
  std::vector<const RowInfo*> earlier;
  for (const auto* e : order) {
    // order holds pointers into the same vector that r lives in, so pointer identity finds r's
    // place.
    if (e == &r) break;
    if (live(*e)) earlier.push_back(e);
  }
  for (const auto* e : earlier)
    if (e->type == "default") return neverFiresReason({e->position}, true);
  if (r.type == "default") {
    std::map<const SmInput*, std::vector<const RowInfo*>> byInput;
    for (const auto* e : earlier)
      if (e->type != "triggerFired") byInput[e->input].push_back(e);
    for (const auto& [in, rows] : byInput)
      if (coversAll(*in, rows)) {
        std::vector<std::size_t> named;
        for (const auto* e : rows) named.push_back(e->position);
        return neverFiresReason(named, true);
      }
    return std::nullopt;
  }
  if (r.type == "triggerFired") {
    for (const auto* e : earlier)
      if (e->type == "triggerFired" && e->input == r.input) return neverFiresReason({e->position}, false);
    return std::nullopt;
  }
  std::vector<const RowInfo*> same;
  for (const auto* e : earlier)
    if (e->type != "triggerFired" && e->input == r.input) same.push_back(e);
  std::vector<std::size_t> named;
  if (!coversRow(r, same, named)) return std::nullopt;
  std::vector<const RowInfo*> namedRows;
  for (const auto* e : same)
    if (std::find(named.begin(), named.end(), e->position) != named.end()) namedRows.push_back(e);
  // The message says "every value" when the named rows cover the whole input, not just r's values.
  return neverFiresReason(named, coversAll(*r.input, namedRows));
}

// Whether the row matches with each input at its default value, used to tell whether the layer has
// a match at start. Image inputs are taken to start empty whatever their default, and trigger rows
// never match.
bool matchesDefault(const RowInfo& r) {
  if (r.type == "default") return true;
  if (r.type == "triggerFired" || !r.input) return false;
  const OJson& v = fieldOf(r.input->defaultValue, "value");
  if (r.input->kind == "number") return v.is_number() && contains(r.numbers, v.get<double>());
  if (r.input->kind == "image") return r.variants.count("empty") > 0;
  const std::string text = sm::valueText(v);
  if (r.input->kind == "string") return r.textNe ? !r.variants.count(text) : r.variants.count(text) > 0;
  return r.variants.count(text) > 0;
}

// One value region of an input for the combination check: how messages
// name it and a value inside it.
struct Region {
  std::string text;
  // number is a sample value inside a numeric region; variant is the text for the other kinds.
  double number = 0;
  std::string variant;
};

// Number inputs are split at every finite bound of the rows' intervals into open gaps and single
// points. Each row then matches a whole region or none of it, so one sample per region suffices.
// Bounds {0, 5} give x < 0 (sample −1), x = 0, 0 < x < 5 (2.5), x = 5 and x > 5 (6). With no
// bounds there is one region with sample 0.
std::vector<Region> regionsOf(const SmInput& in, const std::vector<const RowInfo*>& rows) {
  std::vector<Region> out;
  if (in.kind == "number") {
    std::set<double> points;
    for (const auto* r : rows)
      if (r->input == &in)
        for (const Interval& i : r->numbers) {
          if (std::isfinite(i.lo)) points.insert(i.lo);
          if (std::isfinite(i.hi)) points.insert(i.hi);
        }
    double lo = -kInf;
    for (double p : points) {
      out.push_back({intervalText(in.id, {lo, p, true, true}), std::isinf(lo) ? p - 1 : (lo + p) / 2, {}});
      out.push_back({intervalText(in.id, {p, p, false, false}), p, {}});
      lo = p;
    }
    out.push_back({intervalText(in.id, {lo, kInf, true, true}), std::isinf(lo) ? 0 : lo + 1, {}});
    return out;
  }
  if (in.kind == "string") {
    std::set<std::string> texts;
    for (const auto* r : rows)
      if (r->input == &in) texts.insert(r->variants.begin(), r->variants.end());
    for (const auto& t : texts) out.push_back({in.id + " = " + t, 0, t});
    // A text no row names: one that differs from every named text.
    std::string other = "~";
    while (texts.count(other)) other += "~";
    // Strings get one region per named text plus one for any other text.
    out.push_back({in.id + " is another text", 0, other});
    return out;
  }
  // Finite domains give one region per value; an empty domain gives none.
  for (const auto& d : domainOf(in)) out.push_back({in.id + " = " + d, 0, d});
  return out;
}

// Only the row's own input is checked; a row whose input is not among inputs matches nothing.
bool rowMatches(const RowInfo& r, const std::vector<const SmInput*>& inputs, const std::vector<const Region*>& at) {
  if (r.type == "default") return true;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k] != r.input) continue;
    if (r.input->kind == "number") return contains(r.numbers, at[k]->number);
    if (r.input->kind == "string") return r.textNe != (r.variants.count(at[k]->variant) > 0);
    return r.variants.count(at[k]->variant) > 0;
  }
  return false;
}

// The combinations of the inputs' value regions no row matches; false when
// there are too many to try.
bool combinationGaps(const std::vector<const SmInput*>& inputs, const std::vector<const RowInfo*>& rows,
                     std::vector<std::string>& gaps) {
  // The most region combinations tried before the check gives up.
  constexpr std::size_t kMaxCombinations = 4096;
  std::vector<std::vector<Region>> regions;
  std::size_t combinations = 1;
  for (const auto* in : inputs) {
    regions.push_back(regionsOf(*in, rows));
    combinations *= regions.back().size();
    // Stops early. Too many combinations returns false. An input with no regions makes the product
    // 0 and returns true with no gaps.
    if (combinations > kMaxCombinations || regions.back().empty()) return combinations <= kMaxCombinations;
  }
  std::vector<std::size_t> index(inputs.size(), 0);
  std::vector<const Region*> at(inputs.size());
  for (std::size_t n = 0; n < combinations; ++n) {
    // Decodes n as a mixed-radix number with the last input as the fastest digit. With 3 and 2
    // regions, n = 3 picks region 1 of each.
    std::size_t rest = n;
    for (std::size_t k = inputs.size(); k-- > 0;) {
      at[k] = &regions[k][rest % regions[k].size()];
      rest /= regions[k].size();
    }
    bool matched = false;
    for (const auto* r : rows) matched = matched || rowMatches(*r, inputs, at);
    if (matched) continue;
    std::string text;
    for (std::size_t k = 0; k < at.size(); ++k) text += (k ? " and " : "") + at[k]->text;
    gaps.push_back(std::move(text));
  }
  return true;
}

// One problem record; row is a 1-based position, or null for problems of the whole rule.
OJson ruleRow(const LayerRef& L, const std::string& rule, OJson row, const std::string& hint, bool neverFires,
              const char* kind, const std::string& message) {
  return OJson{{"stateMachine", L.machine}, {"layer", L.layer}, {"rule", rule},   {"row", std::move(row)},
               {"hint", hint},              {"neverFires", neverFires}, {"kind", kind}, {"message", message}};
}

// Every problem of one rule node, rows first, then the values no row matches.
void ruleNodeProblems(const LayerRef& L, const OJson& rule, const SceneInputsList& inputs, OJson& out) {
  const std::string id = textOf(rule, "id");
  const std::vector<RowInfo> rows = rowsOf(rule, inputs);
  const auto order = byPriority(rows);
  for (const RowInfo& r : rows) {
    // A row with a problem is reported as such and skips the never-fires check.
    if (r.problem) {
      out.push_back(ruleRow(L, id, r.position, *r.problem, false, "row", *r.problem));
      continue;
    }
    // Unwired rows are not checked at all.
    if (!r.wired) continue;
    if (auto why = rowNeverFires(r, order))
      out.push_back(ruleRow(L, id, r.position, *why, true, "neverFires", "Never fires — " + *why + "."));
  }

  bool hasDefault = false, hasTrigger = false, matchesAtStart = false;
  std::set<const SmInput*> read;
  std::vector<const RowInfo*> wired;
  for (const RowInfo& r : rows) {
    if (!live(r)) continue;
    wired.push_back(&r);
    hasDefault = hasDefault || r.type == "default";
    hasTrigger = hasTrigger || r.type == "triggerFired";
    if (r.input && r.type != "triggerFired") read.insert(r.input);
    // matchesAtStart is true when any live row matches the inputs' default values.
    matchesAtStart = matchesAtStart || matchesDefault(r);
  }
  const bool startsHere = textOf(*L.record, "initialStateId") == id;
  const OJson& states = list(*L.record, "states");
  const std::string firstState = states.empty() ? std::string() : textOf(states[0], "id");
  // A live default row catches every value, so nothing can be uncovered.
  if (hasDefault) return;
  // With a trigger row, value coverage is not worked out; only the start case is reported.
  if (hasTrigger) {
    if (startsHere && !matchesAtStart)
      out.push_back(ruleRow(L, id, nullptr, firstState, false, "start",
                            "At start no row matches — the layer begins in " + firstState + "."));
    return;
  }
  // When no live row reads an input, there is nothing to cover.
  if (read.empty()) return;
  std::vector<std::string> gaps;
  // Several inputs go through region combinations; a single input is covered directly by its kind.
  if (read.size() > 1) {
    if (!combinationGaps(std::vector<const SmInput*>(read.begin(), read.end()), wired, gaps)) {
      out.push_back(ruleRow(L, id, nullptr, "", false, "notChecked", "Rows not checked — too many value combinations."));
      return;
    }
  } else if (const SmInput& in = **read.begin(); in.kind == "number") {
    NumberSet u;
    for (const auto* r : wired) u.insert(u.end(), r->numbers.begin(), r->numbers.end());
    for (const Interval& g : complement(normalised(u))) gaps.push_back(intervalText(in.id, g));
  } else if (in.kind == "string") {
    if (!coversAll(in, wired)) gaps.push_back(in.id + " is another text");
  } else {
    std::set<std::string> u;
    for (const auto* r : wired) u.insert(r->variants.begin(), r->variants.end());
    for (const auto& d : domainOf(in))
      if (!u.count(d)) gaps.push_back(in.id + " = " + d);
  }
  if (gaps.empty()) return;
  std::string listed;
  // At most three gaps are listed, with "or" before the last when all of them fit. Four gaps read
  // "a, b, c and 1 more", and two read "a or b".
  const std::size_t shown = std::min<std::size_t>(gaps.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) listed += (i + 1 == shown && gaps.size() <= 3) ? " or " : ", ";
    listed += gaps[i];
  }
  if (gaps.size() > 3) listed += " and " + std::to_string(gaps.size() - 3) + " more";
  std::string message = "No row matches when " + listed + " — the layer stays in its state";
  // The start note is added only when this rule is where the layer starts and no live row matches
  // the defaults.
  message += startsHere && !matchesAtStart ? "; at start the layer begins in " + firstState + "." : std::string(".");
  out.push_back(ruleRow(L, id, nullptr, listed, false, "uncovered", message));
}

SceneInputsList inputsOf(const OJson& manifest) {
  SceneInputsList inputs;
  for (const OJson& b : list(manifest, "bindings")) {
    // Bindings are kept in manifest order; non-string options are dropped, and the default record
    // is stored whole.
    SmInput in{textOf(b, "id"), textOf(b, "kind"), {}, fieldOf(b, "default")};
    for (const OJson& o : list(b, "options"))
      if (o.is_string()) in.options.push_back(o.get<std::string>());
    inputs.list.push_back(std::move(in));
  }
  return inputs;
}

}  // namespace

std::vector<SmInput> stateMachineInputs(const OJson& manifest) { return inputsOf(manifest).list; }

// Compiles the manifest and returns the compile error's text, or nothing when it builds; compile
// notices are discarded.
std::optional<std::string> stateMachineProblem(const OJson& manifest) {
  std::vector<std::string> notices;
  try {
    StateMachine::compile(manifest, inputsOf(manifest).list, nullptr, notices);
  } catch (const StateMachineError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// For each transition, reports conditions with unknown bindings or bad comparisons first. Then,
// per input, it reports the smallest set of the remaining comparisons that cannot hold: a single
// one, then a pair, then all of them together when there are three or more.
OJson transitionProblems(const OJson& manifest) {
  const SceneInputsList inputs = inputsOf(manifest);
  OJson out = OJson::array();
  for (const LayerRef& L : layersOf(manifest)) {
    for (const OJson& t : list(*L.record, "transitions")) {
      const std::string id = textOf(t, "id");
      auto row = [&](const std::string& binding, const std::vector<std::size_t>& at, const std::string& message) {
        OJson conditions = OJson::array();
        for (std::size_t i : at) conditions.push_back(i + 1);
        out.push_back(OJson{{"stateMachine", L.machine}, {"layer", L.layer},       {"transition", id},
                            {"binding", binding},        {"conditions", conditions}, {"message", message}});
      };
      // Comparisons that pass their own checks, by input, for the intersections.
      std::map<std::string, std::vector<std::pair<std::size_t, sm::Comparison>>> byInput;
      // texts[i] names condition i in messages, so every condition gets an entry, including ones
      // skipped below.
      std::vector<std::string> texts;
      const OJson& when = list(t, "when");
      for (std::size_t i = 0; i < when.size(); ++i) {
        const OJson& c = when[i];
        const std::string kind = textOf(c, "kind"), binding = textOf(c, "bindingId");
        texts.push_back(kind == "expression" ? textOf(c, "ast") : binding);
        if (kind == "expression") continue;
        const SmInput* in = inputs.find(binding);
        if (!in) {
          row(binding, {i}, "a condition reads unknown binding " + binding);
          continue;
        }
        if (kind == "fired") {
          if (in->kind != "trigger") row(binding, {i}, in->kind + " input is never on — fired reads a trigger");
          texts.back() = binding + " fired";
          continue;
        }
        const Op op = opFrom(textOf(c, "op"));
        const OJson& value = fieldOf(c, "value");
        texts.back() = binding + " " + std::string(sm::opSymbol(op)) + " " + sm::valueText(fieldOf(value, "value"));
        if (auto p = comparisonProblem(*in, op, value)) {
          row(binding, {i}, *p);
          continue;
        }
        sm::Comparison cmp;
        cmp.op = op;
        cmp.value = fieldOf(value, "value");
        // A bool compared with an ordered operator is marked as never holding.
        cmp.never = in->kind == "bool" && sm::ordered(op);
        byInput[binding].emplace_back(i, std::move(cmp));
      }
      for (const auto& entry : byInput) {
        // Named copies: a lambda may not capture a structured binding in C++20.
        const std::string& binding = entry.first;
        const auto& group = entry.second;
        // This lookup cannot fail, because byInput only holds bindings that were found above.
        const SmInput& in = *inputs.find(binding);
        auto report = [&](const std::vector<std::size_t>& at) {
          std::string joined;
          for (std::size_t k = 0; k < at.size(); ++k) joined += (k ? ", " : "") + texts[at[k]];
          row(binding, at,
              at.size() == 1 ? "condition " + sm::positions(at) + " (" + joined + ") never holds"
                             : "conditions " + sm::positions(at) + " (" + joined + ") never hold together");
        };
        bool found = false;
        // found stops the search at the first empty set, so each input gets at most one report.
        for (std::size_t a = 0; a < group.size() && !found; ++a) {
          sm::Allowed one;
          one.add(group[a].second);
          if (one.empty(in)) report({group[a].first}), found = true;
        }
        for (std::size_t a = 0; a < group.size() && !found; ++a)
          for (std::size_t b = a + 1; b < group.size() && !found; ++b) {
            sm::Allowed both;
            both.add(group[a].second), both.add(group[b].second);
            if (both.empty(in)) report({group[a].first, group[b].first}), found = true;
          }
        if (!found && group.size() >= 3) {
          sm::Allowed all;
          std::vector<std::size_t> at;
          for (const auto& [i, cmp] : group) all.add(cmp), at.push_back(i);
          if (all.empty(in)) report(at);
        }
      }
    }
  }
  return out;
}

OJson ruleProblems(const OJson& manifest) {
  const SceneInputsList inputs = inputsOf(manifest);
  OJson out = OJson::array();
  for (const LayerRef& L : layersOf(manifest))
    for (const OJson& rule : list(*L.record, "rules")) ruleNodeProblems(L, rule, inputs, out);
  return out;
}

// row is a zero-based index into the rule's conditions. Returns the row's problem or never-fires
// reason, or a lookup error; an unwired row, or a row with no problem, gives nothing. A missing
// machine is reported before a missing layer.
std::optional<std::string> ruleRowProblem(const OJson& manifest, std::string_view machineId, std::string_view layerId,
                                          std::string_view ruleId, std::size_t row) {
  const auto layers = layersOf(manifest);
  bool machineFound = false;
  for (const LayerRef& L : layers) {
    if (L.machine != machineId) continue;
    machineFound = true;
    if (L.layer != layerId) continue;
    for (const OJson& rule : list(*L.record, "rules")) {
      if (textOf(rule, "id") != ruleId) continue;
      const SceneInputsList inputs = inputsOf(manifest);
      const std::vector<RowInfo> rows = rowsOf(rule, inputs);
      if (row >= rows.size()) return "rule node '" + std::string(ruleId) + "' has no condition " + std::to_string(row);
      const RowInfo& r = rows[row];
      if (r.problem) return r.problem;
      if (!r.wired) return std::nullopt;
      if (auto why = rowNeverFires(r, byPriority(rows))) return "Never fires — " + *why + ".";
      return std::nullopt;
    }
    // The layer exists but holds no rule node with that id.
    return "no rule node '" + std::string(ruleId) + "'";
  }
  if (!machineFound) return "no state machine '" + std::string(machineId) + "'";
  return "no layer '" + std::string(layerId) + "'";
}

}  // namespace orbel::core
