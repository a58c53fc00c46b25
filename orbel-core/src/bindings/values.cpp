// Values on the graph's wires: kinds, their names in messages, and which
// wires fit as they are, through a converter node, or not at all.
#include <cmath>
#include <utility>

#include "orbel/core/bindings_graph.h"

namespace orbel::core {

namespace {
// The one table that both graphKindName and graphKindFromName scan, so a kind's message name and
// how that name parses back cannot drift apart.
constexpr std::pair<GraphKind, std::string_view> kKindNames[] = {
    {GraphKind::Number, "number"}, {GraphKind::Bool, "bool"},     {GraphKind::Vec3, "vec3"},
    {GraphKind::Quat, "quat"},     {GraphKind::Color, "color"},   {GraphKind::String, "string"},
    {GraphKind::Enum, "enum"},     {GraphKind::Image, "image"},   {GraphKind::Trigger, "trigger"},
    {GraphKind::Any, "any"},
};
}  // namespace

// A linear scan of the table; a kind that has no row falls back to "any" rather than an empty
// name.
std::string_view graphKindName(GraphKind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "any";
}

// The inverse of graphKindName, using an exact, case-sensitive match, so "Number" with a capital
// gives nullopt.
std::optional<GraphKind> graphKindFromName(std::string_view name) {
  for (const auto& [k, n] : kKindNames)
    if (n == name) return k;
  return std::nullopt;
}

// Each phrase starts with a lowercase article, because graphKindFit builds sentences from them and
// capitalises only when a phrase opens one.
std::string_view graphKindPhrase(GraphKind kind) {
  switch (kind) {
    case GraphKind::Number: return "a number";
    case GraphKind::Bool: return "an On / Off";
    case GraphKind::Vec3: return "a vector";
    case GraphKind::Quat: return "a rotation";
    case GraphKind::Color: return "a colour";
    case GraphKind::Enum: return "a choice";
    case GraphKind::Trigger: return "a trigger";
    case GraphKind::Image: return "an image";
    case GraphKind::String: return "a text";
    case GraphKind::Any: break;
  }
  // Any, and any value outside the listed enumerators, ends here.
  return "any value";
}

GraphValue GraphValue::number(double x) {
  GraphValue v;
  v.kind = GraphKind::Number;
  v.has = true;
  // A number lives in c[0] alone; the other slots keep what a default GraphValue holds.
  v.c[0] = x;
  return v;
}

GraphValue GraphValue::boolean(bool b) {
  GraphValue v;
  v.kind = GraphKind::Bool;
  v.has = true;
  // A bool is stored as 1.0 or 0.0, and toJson reads it back by testing c[0] against zero.
  v.c[0] = b ? 1.0 : 0.0;
  return v;
}

GraphValue GraphValue::numbers(GraphKind kind, const double* values, std::size_t n) {
  GraphValue v;
  v.kind = kind;
  v.has = true;
  // Copies at most four components; extra input is dropped and any slot not written keeps its
  // default.
  for (std::size_t i = 0; i < n && i < 4; ++i) v.c[i] = values[i];
  // A three-component colour gets opaque alpha, e.g. {0.2, 0.4, 0.6} becomes {0.2, 0.4, 0.6, 1}.
  if (kind == GraphKind::Color && n == 3) v.c[3] = 1.0;
  return v;
}

GraphValue GraphValue::ofText(GraphKind kind, std::string t) {
  GraphValue v;
  v.kind = kind;
  v.has = true;
  v.text = std::move(t);
  return v;
}

// The number of c slots that mean something for the kind; String, Enum, Image and Any report 0, so
// finite() and operator== skip c for them.
std::size_t GraphValue::size() const {
  switch (kind) {
    case GraphKind::Vec3: return 3;
    case GraphKind::Quat:
    case GraphKind::Color: return 4;
    case GraphKind::Number:
    case GraphKind::Bool:
    case GraphKind::Trigger: return 1;
    default: return 0;
  }
}

// Only the slots counted by size() are checked, so a String value always counts as finite.
bool GraphValue::finite() const {
  for (std::size_t i = 0; i < size(); ++i)
    if (!std::isfinite(c[i])) return false;
  return true;
}

GraphJson GraphValue::toJson() const {
  // An unset value becomes null whatever its kind.
  if (!has) return nullptr;
  switch (kind) {
    case GraphKind::Number: return c[0];
    case GraphKind::Bool:
    // Trigger and Bool both become a JSON boolean, true when c[0] is nonzero.
    case GraphKind::Trigger: return c[0] != 0.0;
    case GraphKind::Vec3: return GraphJson::array({c[0], c[1], c[2]});
    case GraphKind::Quat:
    case GraphKind::Color: return GraphJson::array({c[0], c[1], c[2], c[3]});
    case GraphKind::String:
    case GraphKind::Enum: return text;
    // Image and Any have no JSON form here, so they give null.
    default: return nullptr;
  }
}

// Picks the kind from the JSON shape alone: booleans are tested before numbers, strings become
// String and never Enum, a 3-array becomes Vec3 and a 4-array becomes Color and never Quat; any
// other shape gives none().
GraphValue GraphValue::fromJson(const GraphJson& v) {
  if (v.is_boolean()) return boolean(v.get<bool>());
  if (v.is_number()) return number(v.get<double>());
  if (v.is_string()) return ofText(GraphKind::String, v.get<std::string>());
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    double n[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < v.size(); ++i) {
      // A single non-number element rejects the whole array instead of being read as zero.
      if (!v[i].is_number()) return none();
      n[i] = v[i].get<double>();
    }
    return numbers(v.size() == 3 ? GraphKind::Vec3 : GraphKind::Color, n, v.size());
  }
  return none();
}

// Reads a {"kind", "value"} record in which the named kind decides how "value" is read, so unlike
// fromJson the declared kind wins over the JSON shape.
GraphValue GraphValue::fromValueRecord(const GraphJson& record) {
  if (!record.is_object()) return none();
  const auto kindIt = record.find("kind");
  if (kindIt == record.end() || !kindIt->is_string()) return none();
  const auto kind = graphKindFromName(kindIt->get_ref<const std::string&>());
  const auto valueIt = record.find("value");
  // A missing "value" reads as null, so Trigger and Image records still succeed without one, while
  // every other kind returns none().
  const GraphJson& v = valueIt == record.end() ? GraphJson() : *valueIt;
  if (!kind) return none();
  switch (*kind) {
    case GraphKind::Number: return v.is_number() ? number(v.get<double>()) : none();
    case GraphKind::Bool: return v.is_boolean() ? boolean(v.get<bool>()) : none();
    case GraphKind::Vec3:
    case GraphKind::Quat: {
      if (!v.is_array()) return none();
      double n[4] = {0, 0, 0, 0};
      // Non-number elements become 0 and short arrays leave zeros in place, so a Quat given [0, 0,
      // 1] becomes {0, 0, 1, 0}; elements past the fourth are ignored.
      for (std::size_t i = 0; i < v.size() && i < 4; ++i) n[i] = v[i].is_number() ? v[i].get<double>() : 0.0;
      return numbers(*kind, n, *kind == GraphKind::Vec3 ? 3 : 4);
    }
    case GraphKind::Color: {
      // Alpha starts at 1 and stays there when the record has no "a" or gives only three elements.
      double n[4] = {0, 0, 0, 1};
      if (v.is_object()) {
        // The object form reads the channels by name; a channel that is missing or not a number
        // keeps its default, so {"r": 1} gives {1, 0, 0, 1}.
        const char* keys[] = {"r", "g", "b", "a"};
        for (int i = 0; i < 4; ++i)
          if (auto it = v.find(keys[i]); it != v.end() && it->is_number()) n[i] = it->get<double>();
      } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size() && i < 4; ++i) n[i] = v[i].is_number() ? v[i].get<double>() : 0.0;
      } else {
        return none();
      }
      // Always passes 4, so the alpha already set in n is kept rather than overwritten by
      // numbers()' three-component rule.
      return numbers(GraphKind::Color, n, 4);
    }
    case GraphKind::String:
    case GraphKind::Enum: return v.is_string() ? ofText(*kind, v.get<std::string>()) : none();
    case GraphKind::Trigger: {
      // A trigger has no payload, so whatever "value" holds is ignored.
      GraphValue t;
      t.kind = GraphKind::Trigger;
      t.has = true;
      return t;
    }
    case GraphKind::Image: {
      GraphValue img;
      img.kind = GraphKind::Image;
      img.has = true;
      // Only an object payload is kept, as its serialised text; any other payload leaves text
      // empty, but the value still counts as set.
      img.text = v.is_object() ? v.dump() : std::string();
      return img;
    }
    case GraphKind::Any: break;
  }
  return none();
}

// Two unset values are equal whatever their kind; set values compare kind, then the size() slots
// of c, then text.
bool operator==(const GraphValue& a, const GraphValue& b) {
  if (a.has != b.has) return false;
  if (!a.has) return true;
  if (a.kind != b.kind) return false;
  // Slots beyond size() are not compared, so two Vec3 values that differ only in c[3] are equal.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.c[i] != b.c[i]) return false;
  return a.text == b.text;
}

// Gives one of three outcomes: the link fits as it is; it needs a converter node, whose name comes
// with a reason; or it cannot be made, with a reason shown to the user.
LinkFit graphKindFit(GraphKind from, GraphKind to) {
  LinkFit fit;
  // Any on either end fits straight away, before any rule for a particular kind is checked.
  if (from == to || to == GraphKind::Any || from == GraphKind::Any) {
    fit.fits = true;
    return fit;
  }
  // Direct links carry no converter; for example Number→Vec3 fits as it is, but Vec3→Number needs
  // "length".
  auto ok = [&] {
    fit.fits = true;
    return fit;
  };
  switch (from) {
    case GraphKind::Number:
      if (to == GraphKind::Vec3 || to == GraphKind::Color || to == GraphKind::String) return ok();
      break;
    case GraphKind::Bool:
      if (to == GraphKind::Number || to == GraphKind::String) return ok();
      break;
    case GraphKind::Trigger:
      if (to == GraphKind::Bool) return ok();
      break;
    case GraphKind::Enum:
      if (to == GraphKind::String) return ok();
      break;
    default: break;
  }
  // Converter links set converter and reason but leave fits untouched.
  auto convert = [&](const char* node, const char* reason) {
    fit.converter = node;
    fit.reason = reason;
    return fit;
  };
  if (from == GraphKind::Vec3 && to == GraphKind::Number)
    return convert("length", "Length turns a vector into how long it is.");
  if (from == GraphKind::Color && to == GraphKind::Number)
    return convert("luminance", "Luminance turns a colour into how bright it is, from 0 to 1.");
  if (from == GraphKind::Number && to == GraphKind::Bool)
    return convert("threshold", "Threshold turns a number On at 0.5 and above.");
  if (from == GraphKind::String && to == GraphKind::Number)
    return convert("parse_number", "Text → Number reads the number written in a text.");

  // Reached only when the link is neither direct nor convertible; the message is built from the
  // two kinds' phrases.
  const std::string f(graphKindPhrase(from)), t(graphKindPhrase(to));
  auto capital = [](std::string s) {
    // Capitalises by shifting from 'a', which assumes the phrase starts with a lowercase letter,
    // as every graphKindPhrase result does.
    if (!s.empty()) s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  };
  std::string hint;
  // Hints are tried in order, so a trigger or image on either end takes precedence; e.g.
  // Trigger→Number gets the trigger hint, not "Use Formula or Compare".
  if (from == GraphKind::Trigger || to == GraphKind::Trigger) hint = "A trigger goes only into a trigger pin (Toggle, Counter).";
  else if (from == GraphKind::Image || to == GraphKind::Image) hint = "An image goes only into an image.";
  else if (from == GraphKind::Vec3 && to == GraphKind::Quat) hint = "Use Angles → Rotation.";
  else if (from == GraphKind::Quat && to == GraphKind::Vec3) hint = "Use Rotation → Angles.";
  else if (from == GraphKind::Vec3 && to == GraphKind::Bool) hint = "Add Length, then Threshold.";
  else if (from == GraphKind::Color && to == GraphKind::Bool) hint = "Add Luminance, then Threshold.";
  else if ((from == GraphKind::Vec3 && to == GraphKind::Color) || (from == GraphKind::Color && to == GraphKind::Vec3))
    hint = "Use Split, then Join.";
  else if (to == GraphKind::Number || to == GraphKind::Bool || to == GraphKind::String || to == GraphKind::Enum)
    hint = "Use Formula or Compare.";
  // Without a hint, e.g. String→Vec3, the reason reads "A text does not go into this node: it
  // works with a vector."
  if (hint.empty()) fit.reason = capital(f) + " does not go into this node: it works with " + t + ".";
  else fit.reason = "This pin needs " + t + ". " + hint;
  return fit;
}

}  // namespace orbel::core
