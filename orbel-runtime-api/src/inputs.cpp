/*
 * Builds the scene's input specs from the manifest's bindings and keeps two values per input: a
 * staged one that host writes change and a live one that deliver publishes. compile checks every
 * declaration and default, then sizes each per-input vector to match specs_, so an index from
 * indexOf is valid in all of them. Host writes pass through check and checkValue, which either
 * refuse with a code and message or produce a {kind, value} record that setBinding and setInputs
 * place in staged_. deliver copies staged into live and turns queued trigger fires into fired
 * flags, so a write takes effect only at the next delivery. resetToDefaults returns every value,
 * fire and picture to its starting state.
 */
#include "orbel/runtime_api/inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "orbel/runtime_api/handle_error.h"

namespace orbel::runtime_api {

namespace {

// The order must match ValueKind's enumerators. valueKindName indexes this table by the enum's
// integer, and valueKindFromName casts a position back into the enum over all nine entries.
constexpr std::string_view kKindNames[] = {"number", "bool", "vec3", "color", "quat",
                                           "enum",   "trigger", "image", "string"};

// NaN and the infinities count as non-numbers for every kind.
bool isFiniteNumber(const OJson& v) { return v.is_number() && std::isfinite(v.get<double>()); }

bool isNumberArray(const OJson& v, std::size_t size) {
  if (!v.is_array() || v.size() != size) return false;
  for (const auto& e : v)
    if (!isFiniteNumber(e)) return false;
  return true;
}

// A slug starts with a–z, followed by a–z, 0–9 or underscore. "a1_b" passes; "1a", "A" and an
// empty string fail. It is the whole test for an enum with no declared options.
bool isSlug(std::string_view s) {
  if (s.empty() || s.front() < 'a' || s.front() > 'z') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// How a host value reads in a type-mismatch message.
std::string describeHostValue(const OJson& v) {
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return isFiniteNumber(v) ? "a number" : "a number that is not finite";
  if (v.is_string()) return "a string";
  if (v.is_null()) return "null";
  if (v.is_object()) return "an object";
  if (v.is_array()) {
    for (const auto& e : v)
      if (!isFiniteNumber(e)) return "an array holding something other than finite numbers";
    return "an array of " + std::to_string(v.size()) + (v.size() == 1 ? " number" : " numbers");
  }
  return "a value of unknown type";
}

std::string expectedFor(ValueKind kind) {
  switch (kind) {
    case ValueKind::Number: return "a number";
    case ValueKind::Bool: return "a boolean";
    case ValueKind::Vec3: return "an array of 3 numbers";
    case ValueKind::Quat: return "an array of 4 numbers [x, y, z, w]";
    case ValueKind::Color: return "an array of 3 or 4 numbers (RGB or RGBA)";
    case ValueKind::Enum: return "a string naming one of its variants";
    case ValueKind::String: return "a string";
    case ValueKind::Trigger: return "no value (a trigger is fired, not written)";
    case ValueKind::Image: return "a picture";
  }
  return "a value";
}

// A trigger's record has a kind but no `value` field at all.
OJson valueRecord(ValueKind kind, OJson value) {
  OJson record = OJson::object();
  record["kind"] = valueKindName(kind);
  if (kind != ValueKind::Trigger) record["value"] = std::move(value);
  return record;
}

// The quaternion zero is the identity [0, 0, 0, 1]. The colour zero is black with no alpha, and
// the enum zero is its first option, or an empty string when it has none.
OJson zeroValue(const InputSpec& spec) {
  switch (spec.kind) {
    case ValueKind::Number: return valueRecord(spec.kind, 0.0);
    case ValueKind::Bool: return valueRecord(spec.kind, false);
    case ValueKind::Vec3: return valueRecord(spec.kind, OJson::array({0.0, 0.0, 0.0}));
    case ValueKind::Quat: return valueRecord(spec.kind, OJson::array({0.0, 0.0, 0.0, 1.0}));
    case ValueKind::Color: return valueRecord(spec.kind, OJson{{"r", 0.0}, {"g", 0.0}, {"b", 0.0}});
    case ValueKind::Enum: return valueRecord(spec.kind, spec.options.empty() ? std::string() : spec.options.front());
    case ValueKind::String: return valueRecord(spec.kind, std::string());
    case ValueKind::Trigger: return valueRecord(spec.kind, nullptr);
    case ValueKind::Image: return valueRecord(spec.kind, nullptr);
  }
  return valueRecord(spec.kind, nullptr);
}

// Line breaks unified: a CR LF pair becomes one line feed.
std::string unifyLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts as
// one character.
std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Called only after a value crossed a bound, so at least one of min and max is set.
std::string rangeText(const InputSpec& spec) {
  if (spec.min && spec.max) return formatNumber(*spec.min) + " to " + formatNumber(*spec.max);
  if (spec.min) return "at least " + formatNumber(*spec.min);
  return "at most " + formatNumber(*spec.max);
}

std::string joinOptions(const std::vector<std::string>& options) {
  std::string out;
  for (const auto& o : options) {
    if (!out.empty()) out += ", ";
    out += o;
  }
  return out;
}

// The shape and content checks of one host value (checks 5 to 9 of a write);
// on success `stored` is the `Value` record.
std::optional<InputRefusal> checkValue(const InputSpec& spec, const OJson& v, OJson& stored) {
  const std::string& name = spec.id;
  auto mismatch = [&] {
    return InputRefusal{"tick.binding.type-mismatch", "type mismatch for binding " + inQuotes(name) + ": expected " +
                                                          expectedFor(spec.kind) + ", got " + describeHostValue(v)};
  };
  switch (spec.kind) {
    case ValueKind::Number: {
      if (!isFiniteNumber(v)) return mismatch();
      const double x = v.get<double>();
      // Both bounds are inclusive: with min 0 and max 1, the value 1 passes and 1.0001 is refused.
      if ((spec.min && x < *spec.min) || (spec.max && x > *spec.max))
        return InputRefusal{"tick.binding.range",
                            formatNumber(x) + " is outside the range of binding " + inQuotes(name) + " (" +
                                rangeText(spec) + ")"};
      stored = valueRecord(spec.kind, x);
      return std::nullopt;
    }
    case ValueKind::Bool:
      if (!v.is_boolean()) return mismatch();
      stored = valueRecord(spec.kind, v.get<bool>());
      return std::nullopt;
    case ValueKind::Vec3:
    case ValueKind::Quat: {
      // Elements are re-read as doubles, so an integer array from the host is stored as doubles.
      const std::size_t n = spec.kind == ValueKind::Vec3 ? 3 : 4;
      if (!isNumberArray(v, n)) return mismatch();
      OJson arr = OJson::array();
      for (const auto& e : v) arr.push_back(e.get<double>());
      stored = valueRecord(spec.kind, std::move(arr));
      return std::nullopt;
    }
    case ValueKind::Color: {
      // A colour arrives as an array and is stored as an object with r, g, b, plus a only when
      // four numbers were given. hostValueOf turns it back into an array.
      if (!isNumberArray(v, 3) && !isNumberArray(v, 4)) return mismatch();
      OJson c = OJson::object();
      c["r"] = v[0].get<double>();
      c["g"] = v[1].get<double>();
      c["b"] = v[2].get<double>();
      if (v.size() == 4) c["a"] = v[3].get<double>();
      stored = valueRecord(spec.kind, std::move(c));
      return std::nullopt;
    }
    case ValueKind::Enum: {
      if (!v.is_string()) return mismatch();
      const auto& s = v.get_ref<const std::string&>();
      // With declared options, the string must match one exactly, case included; with none, any
      // slug passes.
      const bool known = spec.options.empty() ? isSlug(s)
                                              : std::find(spec.options.begin(), spec.options.end(), s) !=
                                                    spec.options.end();
      if (!known)
        return InputRefusal{"tick.binding.unknown-variant",
                            inQuotes(s) + " is not a variant of enum binding " + inQuotes(name) + " (" +
                                (spec.options.empty() ? std::string("any slug") : joinOptions(spec.options)) + ")"};
      stored = valueRecord(spec.kind, s);
      return std::nullopt;
    }
    case ValueKind::String: {
      if (!v.is_string()) return mismatch();
      // The length is counted after CR LF pairs are collapsed, so "a\r\nb" counts 3 characters
      // against maxLength.
      std::string text = unifyLineBreaks(v.get_ref<const std::string&>());
      const std::size_t length = codePoints(text);
      if (length > spec.maxLength)
        return InputRefusal{"tick.binding.length", "the text for binding " + inQuotes(name) + " is " +
                                                       std::to_string(length) + " characters long — it holds at most " +
                                                       std::to_string(spec.maxLength)};
      // Looks for \r as well as \n, because a lone CR survives unifyLineBreaks.
      if (!spec.multiline && text.find_first_of("\n\r") != std::string::npos)
        return InputRefusal{"tick.binding.newline",
                            "binding " + inQuotes(name) + " is a single line — the text has a line break"};
      stored = valueRecord(spec.kind, std::move(text));
      return std::nullopt;
    }
    case ValueKind::Trigger:
    // A trigger can reach this point through setBinding, so its message says a trigger is fired,
    // not written. check refuses image inputs earlier with their own code.
    case ValueKind::Image: return mismatch();
  }
  return mismatch();
}

std::optional<double> optionalNumber(const OJson& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::string_view valueKindName(ValueKind kind) noexcept { return kKindNames[static_cast<int>(kind)]; }

// The bound of 9 is the length of kKindNames.
std::optional<ValueKind> valueKindFromName(std::string_view name) noexcept {
  for (int i = 0; i < 9; ++i)
    if (kKindNames[i] == name) return static_cast<ValueKind>(i);
  return std::nullopt;
}

std::string_view imageStatusName(ImageStatus status) noexcept {
  switch (status) {
    case ImageStatus::Empty: return "empty";
    case ImageStatus::Loading: return "loading";
    case ImageStatus::Loaded: return "loaded";
    case ImageStatus::Failed: return "failed";
  }
  return "empty";
}

std::string inQuotes(std::string_view text) {
  // Appended in place: GCC's -O3 flags the temporary-string chain with a
  // false -Wrestrict.
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// Whole numbers under 1e15 in magnitude print with no decimal point, so 3.0 prints "3", and -0
// prints "0". Every other value, including fractions, uses the JSON dump.
std::string formatNumber(double x) {
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", x);
    std::string s = buf;
    return s == "-0" ? "0" : s;
  }
  return OJson(x).dump();
}

// Reverses checkValue's storage: it turns a {kind, value} record into the shape a host writes. A
// colour object becomes [r, g, b] or [r, g, b, a], and a trigger reads as false. With an unknown
// kind, the raw value comes back, or null when the field is missing.
OJson hostValueOf(const OJson& value) {
  const auto kind = valueKindFromName(value.value("kind", std::string()));
  auto it = value.find("value");
  const OJson v = it == value.end() ? OJson() : *it;
  if (!kind) return v;
  switch (*kind) {
    case ValueKind::Color: {
      if (!v.is_object()) return v;
      OJson arr = OJson::array({v.value("r", 0.0), v.value("g", 0.0), v.value("b", 0.0)});
      if (v.contains("a")) arr.push_back(v.value("a", 1.0));
      return arr;
    }
    case ValueKind::Trigger: return false;
    default: return v;
  }
}

// Makes two passes over the manifest. First it collects the ids of graph input nodes whose links
// hold a "value" key. Then it turns each binding record into a spec. Non-object records are
// skipped. Declarations that cannot stand throw "load.binding", while stray extras are dropped and
// described in `notices`.
SceneInputs SceneInputs::compile(const OJson& manifest, std::vector<std::string>& notices) {
  SceneInputs out;
  // An Input node of the bindings graph with a wire into `value` computes its
  // input: the graph then owns it and host writes are refused.
  std::set<std::string, std::less<>> computedIds;
  if (manifest.is_object()) {
    auto graph = manifest.find("bindingsGraph");
    if (graph != manifest.end() && graph->is_object()) {
      auto nodes = graph->find("nodes");
      if (nodes != graph->end() && nodes->is_object()) {
        for (const auto& node : *nodes) {
          if (!node.is_object() || node.value("type", std::string()) != "input") continue;
          auto links = node.find("links");
          if (links == node.end() || !links->is_object() || !links->contains("value")) continue;
          auto input = node.find("input");
          if (input != node.end() && input->is_string()) computedIds.insert(input->get<std::string>());
        }
      }
    }
  }
  const OJson* bindings = nullptr;
  if (manifest.is_object()) {
    auto it = manifest.find("bindings");
    if (it != manifest.end() && it->is_array()) bindings = &*it;
  }
  if (bindings) {
    for (const OJson& record : *bindings) {
      if (!record.is_object()) continue;
      InputSpec spec;
      spec.id = record.value("id", std::string());
      const std::string kindName = record.value("kind", std::string());
      const auto kind = valueKindFromName(kindName);
      const auto fail = [&](const std::string& problem) {
        throw RuntimeError("load.binding", "view-model binding '" + spec.id + "' " + problem);
      };
      const auto notice = [&](const std::string& problem) {
        notices.push_back("view-model binding '" + spec.id + "' " + problem);
      };
      // fail throws, so the dereference below runs only with a known kind.
      if (!kind) fail("has an unknown kind " + inQuotes(kindName));
      spec.kind = *kind;
      spec.min = optionalNumber(record, "min");
      spec.max = optionalNumber(record, "max");
      if (auto it = record.find("options"); it != record.end() && it->is_array())
        for (const auto& o : *it)
          if (o.is_string()) spec.options.push_back(o.get<std::string>());
      spec.multiline = record.value("multiline", false);
      // An input counts as computed when the graph wires it or when its record carries a string
      // "computed" field.
      spec.computed = computedIds.count(spec.id) > 0 ||
                      (record.contains("computed") && record["computed"].is_string());
      const auto maxLength = optionalNumber(record, "maxLength");
      const bool isNumber = spec.kind == ValueKind::Number;
      const bool isString = spec.kind == ValueKind::String;

      // This check comes before non-number bounds are dropped, so min above max is fatal for any
      // kind.
      if (spec.min && spec.max && *spec.min > *spec.max)
        fail("declares min " + formatNumber(*spec.min) + " above max " + formatNumber(*spec.max));
      if (!isNumber && (spec.min || spec.max)) {
        notice("declares min / max but is a " + kindName + " binding — only a number has a range");
        spec.min.reset();
        spec.max.reset();
      }
      // An out-of-range maxLength leaves the default in place with a notice. A fraction in range
      // is truncated: 10.5 becomes 10.
      if (isString && maxLength) {
        if (*maxLength < 1 || *maxLength > kDefaultMaxLength)
          notice("declares maxLength " + formatNumber(*maxLength) + " — a string holds 1 to " +
                 std::to_string(kDefaultMaxLength) + " characters");
        else
          spec.maxLength = static_cast<std::uint32_t>(*maxLength);
      }
      // For a non-string, maxLength was never stored, so only multiline needs resetting.
      if (!isString && (maxLength || spec.multiline)) {
        notice("declares maxLength / multiline but is a " + kindName + " binding — only a string has them");
        spec.multiline = false;
      }
      if (spec.kind != ValueKind::Enum && !spec.options.empty()) {
        notice("declares options but is a " + kindName + " binding — only an enum has variants");
        spec.options.clear();
      }
      {
        // Removes duplicates but keeps the first occurrence in place: [a, b, a] becomes [a, b]
        // with one notice.
        std::set<std::string> seen;
        std::vector<std::string> unique;
        for (const auto& o : spec.options) {
          if (!seen.insert(o).second) {
            notice("lists option '" + o + "' twice");
            continue;
          }
          unique.push_back(o);
        }
        spec.options = std::move(unique);
      }
      // This notice is added directly rather than through the notice helper, so its message starts
      // with "enum binding" instead of "view-model binding".
      if (spec.kind == ValueKind::Enum && spec.options.empty())
        notices.push_back("enum binding '" + spec.id + "' declares no options — any slug is accepted; declare its variants");

      // The default.
      OJson def = record.contains("default") ? record["default"] : OJson();
      const std::string defKind = def.is_object() ? def.value("kind", std::string()) : std::string();
      const OJson defValue = def.is_object() && def.contains("value") ? def["value"] : OJson();
      // The branches are tried in order. An image's default is always no picture, and a string or
      // computed input with a mismatched default falls back to its zero value with a notice. A
      // trigger's default must be declared as a trigger. Every other kind must match its declared
      // kind and pass checkValue, or compile fails.
      if (spec.kind == ValueKind::Image) {
        if (defKind == "image" && !defValue.is_null())
          notice("is an image input with default " + def.dump() +
                 " — its default is no picture ({\"kind\":\"image\"})");
        spec.defaultValue = zeroValue(spec);
      } else if (spec.kind == ValueKind::String && defKind != "string") {
        notice("is a string binding with default " + def.dump() + " — its default is a string");
        spec.defaultValue = zeroValue(spec);
      } else if (defKind != kindName && spec.computed) {
        notice("is computed and its default " + def.dump() + " is not a " + kindName);
        spec.defaultValue = zeroValue(spec);
      } else if (spec.kind == ValueKind::Trigger) {
        if (defKind != "trigger") fail("has a default the binding refuses: " + def.dump() + " is not a trigger");
        spec.defaultValue = zeroValue(spec);
      } else {
        if (defKind != kindName) fail("has a default the binding refuses: " + def.dump() + " is not a " + kindName);
        if (spec.kind == ValueKind::Enum && defValue.is_string() && !spec.options.empty() &&
            std::find(spec.options.begin(), spec.options.end(), defValue.get<std::string>()) == spec.options.end()) {
          notice("default " + defValue.dump() + " is not one of its options (" + joinOptions(spec.options) + ")");
          // The default is kept as declared, so an input's starting value can name an option that
          // checkValue would refuse from the host.
          spec.defaultValue = def;
        } else {
          OJson stored;
          // The default passes through hostValueOf first, so a stored colour object is checked as
          // an array, the same way as a host write.
          if (auto refusal = checkValue(spec, hostValueOf(def), stored))
            fail("has a default the binding refuses: " + refusal->message);
          spec.defaultValue = std::move(stored);
        }
      }

      // Settings are only checked for notices; nothing from them is stored in the spec.
      if (auto settings = record.find("settings"); settings != record.end() && settings->is_object()) {
        if (auto step = settings->find("step"); step != settings->end() && step->is_number()) {
          const double s = step->get<double>();
          if (!(s > 0) || !isNumber)
            notice("declares settings.step " + formatNumber(s) + " — a step is above 0, on a number binding");
        }
        if (auto labels = settings->find("optionLabels"); labels != settings->end() && labels->is_object())
          for (auto it = labels->begin(); it != labels->end(); ++it)
            if (std::find(spec.options.begin(), spec.options.end(), it.key()) == spec.options.end())
              notice("labels '" + it.key() + "' in settings.optionLabels, which is not one of its options");
      }
      out.specs_.push_back(std::move(spec));
    }
  }

  // Every per-input vector gets exactly n entries, index-aligned with specs_.
  const std::size_t n = out.specs_.size();
  out.live_.resize(n);
  out.staged_.resize(n);
  out.fired_.assign(n, false);
  out.fireQueued_.assign(n, false);
  out.boundSource_.assign(n, std::string());
  out.ties_.assign(n, SourceTie());
  out.images_.assign(n, ImageState());
  // Fills live_ and staged_ from each spec's default; it needs the vectors above to be sized
  // first.
  out.resetToDefaults();
  return out;
}

// A linear scan where the first match wins; compile does not refuse repeated ids.
std::optional<std::size_t> SceneInputs::indexOf(std::string_view id) const noexcept {
  for (std::size_t i = 0; i < specs_.size(); ++i)
    if (specs_[i].id == id) return i;
  return std::nullopt;
}

// Refusals are checked in order: unknown name, computed, image, bound to a source, then the
// value's own checks. No state changes here.
SceneInputs::Checked SceneInputs::check(std::string_view name, const OJson& hostValue) const {
  Checked result;
  const auto index = indexOf(name);
  if (!index) {
    result.refusal = InputRefusal{"tick.binding.unknown", "unknown binding: " + inQuotes(name)};
    return result;
  }
  const InputSpec& spec = specs_[*index];
  if (spec.computed) {
    result.refusal = InputRefusal{"tick.binding.computed", "binding " + inQuotes(name) +
                                                               " is computed — its expression sets it every tick; it "
                                                               "cannot be written"};
  } else if (spec.kind == ValueKind::Image) {
    result.refusal = InputRefusal{"tick.binding.image",
                                  "binding " + inQuotes(name) +
                                      " is an image input — the app sets it with set_image / image_loading / image_failed"};
  } else if (!boundSource_[*index].empty()) {
    result.refusal = InputRefusal{"tick.binding.bound-to-source", "binding " + inQuotes(name) +
                                                                      " is bound to the host source " +
                                                                      boundSource_[*index] +
                                                                      " — unbind_input it to write it yourself"};
  } else {
    result.refusal = checkValue(spec, hostValue, result.value);
  }
  return result;
}

// Takes a stored-shape record, not a host value, and its kind must equal the input's kind name
// exactly. For a trigger or an image input, only an absent or null value passes.
SceneInputs::Checked SceneInputs::checkDefault(std::size_t i, const OJson& valueRecord) const {
  Checked result;
  const InputSpec& spec = specs_[i];
  const std::string kindName(valueKindName(spec.kind));
  const bool recordShape = valueRecord.is_object() && valueRecord.contains("kind");
  const std::string givenKind = recordShape ? valueRecord.value("kind", std::string()) : std::string();
  auto refuse = [&](std::string code, std::string message) {
    result.refusal = InputRefusal{std::move(code), std::move(message)};
    return result;
  };
  if (givenKind != kindName)
    return refuse("tick.binding.type-mismatch", valueRecord.dump() + " is not a " + kindName);
  if (spec.kind == ValueKind::Trigger || spec.kind == ValueKind::Image) {
    // A trigger has no value; an image input's default is no picture.
    auto v = valueRecord.find("value");
    if (v != valueRecord.end() && !v->is_null())
      return refuse("tick.binding.type-mismatch", valueRecord.dump() + " holds a value — the default of a " + kindName +
                                                      " input is " + OJson{{"kind", kindName}}.dump());
    result.value = zeroValue(spec);
    return result;
  }
  result.refusal = checkValue(spec, hostValueOf(valueRecord), result.value);
  return result;
}

// The staged value follows the new default only when it still equals the old one and the host can
// write the input. A host write that happens to equal the old default is treated the same way and
// is replaced.
void SceneInputs::adoptDefault(std::size_t i, OJson valueRecord) {
  InputSpec& spec = specs_[i];
  const bool holdsDefault = staged_[i] == spec.defaultValue && boundSource_[i].empty() && !spec.computed &&
                            spec.kind != ValueKind::Image && spec.kind != ValueKind::Trigger;
  spec.defaultValue = std::move(valueRecord);
  if (holdsDefault) staged_[i] = spec.defaultValue;
}

// Throws the refusal's own code. On success, indexOf cannot fail because check already found the
// name.
void SceneInputs::setBinding(std::string_view name, const OJson& hostValue) {
  Checked checked = check(name, hostValue);
  if (checked.refusal) throw RuntimeError(checked.refusal->code, checked.refusal->message);
  staged_[*indexOf(name)] = std::move(checked.value);
}

// Every value is checked before any is written, and the loop runs in declaration order, so
// `applied` follows specs_ rather than the object. In strict mode, one refused or unknown name
// means nothing is written. `untouched` lists every declared input neither written nor refused,
// including values withheld by strict mode.
OJson SceneInputs::setInputs(const OJson& values, const OJson& options) {
  if (!values.is_object()) {
    std::string got = values.type_name();
    throw RuntimeError("inputs.batch", "setInputs takes an object of input names and values, got " + got);
  }
  const bool strict = options.is_object() && options.value("strict", false);
  OJson applied = OJson::array(), rejected = OJson::array(), unknown = OJson::array(), untouched = OJson::array();
  std::vector<std::pair<std::size_t, OJson>> accepted;
  std::vector<bool> refused(specs_.size(), false);
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    const InputSpec& spec = specs_[i];
    auto it = values.find(spec.id);
    if (it == values.end()) continue;
    std::optional<InputRefusal> refusal;
    OJson stored;
    if (spec.kind == ValueKind::Trigger) {
      refusal = InputRefusal{"tick.binding.trigger", inQuotes(spec.id) + " is a trigger — a batch sets values, it fires nothing"};
    } else {
      Checked checked = check(spec.id, *it);
      refusal = std::move(checked.refusal);
      stored = std::move(checked.value);
    }
    if (refusal) {
      refused[i] = true;
      OJson row = OJson::object();
      row["name"] = spec.id;
      row["code"] = refusal->code;
      row["message"] = refusal->message;
      rejected.push_back(std::move(row));
    } else {
      accepted.emplace_back(i, std::move(stored));
    }
  }
  for (auto it = values.begin(); it != values.end(); ++it)
    if (!indexOf(it.key())) unknown.push_back(it.key());
  std::vector<bool> written(specs_.size(), false);
  if (!strict || (rejected.empty() && unknown.empty())) {
    for (auto& [i, value] : accepted) {
      staged_[i] = std::move(value);
      written[i] = true;
      applied.push_back(specs_[i].id);
    }
  }
  for (std::size_t i = 0; i < specs_.size(); ++i)
    if (!written[i] && !refused[i]) untouched.push_back(specs_[i].id);
  OJson report = OJson::object();
  report["applied"] = std::move(applied);
  report["rejected"] = std::move(rejected);
  report["unknown"] = std::move(unknown);
  report["untouched"] = std::move(untouched);
  return report;
}

// Reads staged_, so writes made since the last delivery show here before the tick sees them.
OJson SceneInputs::getInputs() const {
  OJson out = OJson::object();
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    // A trigger reads as whether a fire waits for the next tick.
    out[specs_[i].id] = specs_[i].kind == ValueKind::Trigger ? OJson(static_cast<bool>(fireQueued_[i]))
                                                             : hostValueOf(staged_[i]);
  }
  return out;
}

OJson SceneInputs::listBindings() const {
  OJson rows = OJson::array();
  for (const InputSpec& spec : specs_) {
    OJson row = OJson::object();
    row["name"] = spec.id;
    row["kind"] = valueKindName(spec.kind);
    row["options"] = spec.options;
    row["computed"] = spec.computed;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Only sets a flag, so several fires before one delivery become a single fire.
void SceneInputs::trigger(std::string_view name) {
  const auto index = indexOf(name);
  if (!index) throw RuntimeError("tick.trigger.unknown", "unknown event: " + inQuotes(name));
  const InputSpec& spec = specs_[*index];
  if (spec.kind != ValueKind::Trigger)
    throw RuntimeError("tick.trigger.not-a-trigger", "input " + inQuotes(name) + " is not a trigger (kind: " +
                                                         std::string(valueKindName(spec.kind)) + ")");
  fireQueued_[*index] = true;
}

// Also records each image status as delivered, alongside the staged image record it copied into
// live_.
void SceneInputs::deliver() {
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    // Most inputs do not change between two ticks: comparing costs no
    // allocation, copying a vector or text value does.
    if (live_[i] != staged_[i]) live_[i] = staged_[i];
    images_[i].delivered = images_[i].status;
    if (fireQueued_[i]) {
      fired_[i] = true;
      fireQueued_[i] = false;
    }
  }
}

// Resets every fired flag; fires queued since the last delivery stay queued.
void SceneInputs::clearFired() { fired_.assign(specs_.size(), false); }

// Also drops queued fires and scroll samples. Source bindings and their ties are left as they are.
void SceneInputs::resetToDefaults() {
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    live_[i] = specs_[i].defaultValue;
    staged_[i] = specs_[i].defaultValue;
  }
  fired_.assign(specs_.size(), false);
  fireQueued_.assign(specs_.size(), false);
  // A picture is no default: every image input is empty again. Revisions keep
  // growing so a host never mistakes an older picture for a newer one.
  for (ImageState& image : images_) image = ImageState{ImageStatus::Empty, image.revision, 0, 0, {}, ImageStatus::Empty};
  samples_.clear();
}

}  // namespace orbel::runtime_api
