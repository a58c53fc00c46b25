// The table-driven manifest decoder: walks a parsed document against the
// tables derived from the schema, checking keys and types, filling defaults.

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "manifest_internal.h"
#include "manifest_tables.h"
#include "orbel/schema/pointer.h"
#include "orbel/schema/slug.h"
#include "orbel/schema/uid.h"

namespace orbel::schema::detail {
namespace {

// Appends a key known to be new (input keys are unique after the JSON parse),
// skipping ordered_map's linear duplicate search.
template <class Key>
void appendKey(Json& object, const Key& key, Json value) {
  auto& items = object.get_ref<Json::object_t&>();
  static_cast<std::vector<std::pair<const std::string, Json>>&>(items).emplace_back(key, std::move(value));
}

std::string quoteString(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string formatNumber(double v) {
  std::ostringstream os;
  os.precision(17);
  os << v;
  return os.str();
}

std::string fillTemplate(const char* tmpl, const std::string& value) {
  std::string out(tmpl);
  const auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Field lookup per record, built once from the tables.
struct RecordIndex {
  std::vector<std::unordered_map<std::string_view, int>> byName;
  std::vector<Json> defaults;  // per field, parsed once
  RecordIndex() {
    byName.resize(static_cast<std::size_t>(kRecordCount));
    for (int r = 0; r < kRecordCount; ++r) {
      const RecordDef& rec = kRecords[r];
      for (int f = 0; f < rec.fieldCount; ++f)
        byName[static_cast<std::size_t>(r)].emplace(kFields[rec.firstField + f].name, rec.firstField + f);
    }
    int fieldCount = 0;
    for (int r = 0; r < kRecordCount; ++r) fieldCount = std::max(fieldCount, kRecords[r].firstField + kRecords[r].fieldCount);
    defaults.resize(static_cast<std::size_t>(fieldCount));
    for (int f = 0; f < fieldCount; ++f)
      if (kFields[f].defaultJson) defaults[static_cast<std::size_t>(f)] = Json::parse(kFields[f].defaultJson);
  }
};

const RecordIndex& recordIndex() {
  static const RecordIndex index;
  return index;
}

std::string quotedList(const char* const* values, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`";
    out += values[i];
    out += "`";
  }
  return out;
}

std::string expectedOneOf(const std::vector<const char*>& names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return std::string("expected `") + names[0] + "`";
  return "expected one of " + quotedList(names.data(), static_cast<int>(names.size()));
}

class Decoder;

// Each field's default as the decoder turns it out, worked out once. A default
// that does not decode stays out of the table, so its live decode fails the
// same way every time.
struct DecodedDefaults {
  std::vector<std::optional<Json>> byField;
  DecodedDefaults();
};

const DecodedDefaults& decodedDefaults() {
  static const DecodedDefaults table;
  return table;
}

// Decodes a document in place: values that pass unchanged are moved into the
// result, never copied, and the input is left in a valid but unspecified state.
class Decoder {
 public:
  // `withDefaultsTable` is off only while that table is being filled.
  explicit Decoder(bool withDefaultsTable = true) : withDefaultsTable_(withDefaultsTable) {}

  Json decode(Json& in, int type) {
    const TypeDef& t = kTypes[type];
    switch (t.kind) {
      case TypeKind::Any:
        return std::move(in);
      case TypeKind::AnyObject:
        if (!in.is_object()) fail(invalidType(in, t.label));
        return std::move(in);
      case TypeKind::Null:
        if (!in.is_null()) fail(invalidType(in, t.label));
        return std::move(in);
      case TypeKind::Bool:
        if (!in.is_boolean()) fail(invalidType(in, t.label));
        return std::move(in);
      case TypeKind::Number:
        checkNumber(in, t);
        return std::move(in);
      case TypeKind::Integer:
        checkInteger(in, t);
        return std::move(in);
      case TypeKind::String:
        checkString(in, t);
        return std::move(in);
      case TypeKind::Array:
        return decodeArray(in, t);
      case TypeKind::Map:
        return decodeMap(in, t);
      case TypeKind::Record:
        return decodeRecord(in, t.ref, t.label);
      case TypeKind::Nullable:
        if (in.is_null()) return std::move(in);
        return decode(in, t.ref);
      case TypeKind::Union:
        return decodeUnion(in, t);
      case TypeKind::Tagged:
        return decodeTagged(in, t);
    }
    fail("internal error: unknown schema type");
  }

 private:
  // One step of the path to the value being decoded. Keys are borrowed from
  // the document and copied only when a failure needs them.
  struct Step {
    std::string_view key;
    std::size_t index = 0;
    bool isIndex = false;
    std::shared_ptr<const std::string> owned;  // set when the borrowed key may not outlive the step
  };
  std::vector<Step> path_;
  // Per record being decoded, where each of its fields was given (or null);
  // records index it from where their slice begins, as nested ones grow it.
  std::vector<Json*> given_;
  bool withDefaultsTable_;

  void pushKey(std::string_view key) { path_.push_back(Step{key, 0, false, nullptr}); }
  void pushIndex(std::size_t i) { path_.push_back(Step{{}, i, true, nullptr}); }

  [[noreturn]] void fail(std::string message, Where where = Where::Value) {
    Path path;
    path.reserve(path_.size());
    for (const Step& s : path_) path.push_back(PathToken{s.isIndex ? std::string() : std::string(s.key), s.index, s.isIndex});
    throw DecodeFailure{std::move(message), std::move(path), where};
  }

  static std::string invalidType(const Json& in, const char* label) {
    return "invalid type: " + describeValue(in) + ", expected " + label;
  }

  void checkNumber(const Json& in, const TypeDef& t) {
    if (!in.is_number()) fail(invalidType(in, t.label));
    if (!t.hasMin && !t.hasMax) return;
    const double v = in.get<double>();
    if ((t.hasMin && !(v >= t.min)) || (t.hasMax && !(v <= t.max))) {
      if (t.message) fail(fillTemplate(t.message, formatNumber(v)));
      fail("invalid value: " + describeValue(in) + ", expected a number in range");
    }
  }

  void checkInteger(const Json& in, const TypeDef& t) {
    if (!in.is_number_integer()) fail(invalidType(in, t.label));
    if (t.hasConst) {
      const bool equal = in.is_number_unsigned() ? (t.constValue >= 0 && in.get<unsigned long long>() ==
                                                                             static_cast<unsigned long long>(t.constValue))
                                                 : in.get<long long>() == t.constValue;
      if (!equal) {
        if (t.message) fail(fillTemplate(t.message, in.dump()));
        fail("invalid value: " + describeValue(in) + ", expected " + std::to_string(t.constValue));
      }
      return;
    }
    bool inRange = true;
    if (in.is_number_unsigned()) {
      const auto v = in.get<unsigned long long>();
      if (t.hasMax && static_cast<double>(v) > t.max) inRange = false;
      if (t.hasMin && t.min > 0 && static_cast<double>(v) < t.min) inRange = false;
    } else {
      const auto v = in.get<long long>();
      if (t.hasMin && static_cast<double>(v) < t.min) inRange = false;
      if (t.hasMax && static_cast<double>(v) > t.max) inRange = false;
    }
    if (!inRange) {
      if (t.message) fail(fillTemplate(t.message, in.dump()));
      fail("invalid value: " + describeValue(in) + ", expected " + t.label);
    }
  }

  void checkString(const Json& in, const TypeDef& t) {
    if (!in.is_string()) fail(invalidType(in, t.label));
    const auto& s = in.get_ref<const std::string&>();
    if (t.count > 0) {
      for (int i = 0; i < t.count; ++i)
        if (s == kEnumStrings[t.first + i]) return;
      const std::string expected = t.count == 1 ? std::string("expected `") + kEnumStrings[t.first] + "`"
                                                : "expected one of " + quotedList(kEnumStrings + t.first, t.count);
      fail("unknown variant `" + s + "`, " + expected);
    }
    switch (t.format) {
      case IdFormat::None:
        break;
      case IdFormat::Slug:
        if (!isSlugId(s)) fail("invalid value: string " + quoteString(s) + ", expected a slug id matching ^[a-z][a-z0-9_]*$");
        break;
      case IdFormat::Uuid:
        if (!isHyphenatedUuid(s)) fail("invalid value: string " + quoteString(s) + ", expected a UUID");
        break;
      case IdFormat::MintedUid:
        if (!isMintedUid(s)) fail("uid " + quoteString(s) + " " + std::string(kMintedUidMessage));
        break;
      case IdFormat::Pointer:
        try {
          (void)parseJsonPointer(s);
        } catch (const PointerError& e) {
          fail(e.what());
        }
        break;
    }
  }

  Json decodeArray(Json& in, const TypeDef& t) {
    if (!in.is_array()) fail(invalidType(in, t.label));
    const auto n = in.size();
    if ((t.minItems >= 0 && n < static_cast<std::size_t>(t.minItems)) ||
        (t.maxItems >= 0 && n > static_cast<std::size_t>(t.maxItems)))
      fail("invalid length " + std::to_string(n) + ", expected " + t.label);
    auto& items = in.get_ref<Json::array_t&>();
    for (std::size_t i = 0; i < n; ++i) {
      pushIndex(i);
      Json value = decode(items[i], t.ref);
      items[i] = std::move(value);
      path_.pop_back();
    }
    return std::move(in);
  }

  Json decodeMap(Json& in, const TypeDef& t) {
    if (!in.is_object()) fail(invalidType(in, t.label));
    for (auto it = in.begin(); it != in.end(); ++it) {
      pushKey(it.key());
      Json value = decode(it.value(), t.ref);
      it.value() = std::move(value);
      path_.pop_back();
    }
    return std::move(in);
  }

  // Each member is tried on a copy, so a member that fails half-way leaves the
  // value whole for the next one.
  Json decodeUnion(Json& in, const TypeDef& t) {
    const std::size_t depth = path_.size();
    for (int i = 0; i < t.count; ++i) {
      Json attempt = in;
      try {
        return decode(attempt, kUnionMembers[t.ref + i]);
      } catch (const DecodeFailure&) {
        // The failed attempt's steps stay on the path, as they always have;
        // their keys must outlive the copy they were borrowed from.
        for (std::size_t k = depth; k < path_.size(); ++k) {
          Step& s = path_[k];
          if (!s.isIndex && !s.owned) {
            s.owned = std::make_shared<const std::string>(s.key);
            s.key = *s.owned;
          }
        }
      }
    }
    fail(invalidType(in, t.label));
  }

  Json decodeTagged(Json& in, const TypeDef& t) {
    if (!in.is_object()) fail(invalidType(in, t.label));
    const auto tag = in.find(t.tagKey);
    if (tag == in.end()) fail(std::string("missing field `") + t.tagKey + "`", Where::ObjectEnd);
    pushKey(t.tagKey);
    if (!tag->is_string()) fail(invalidType(*tag, "a string"));
    const auto& name = tag->get_ref<const std::string&>();
    int record = -1;
    for (int i = 0; i < t.count && record < 0; ++i)
      if (name == kVariants[t.ref + i].tagValue) record = kVariants[t.ref + i].record;
    if (record < 0) {
      std::vector<const char*> names;
      for (int i = 0; i < t.count; ++i) names.push_back(kVariants[t.ref + i].tagValue);
      const std::string expected = names.size() == 1 ? std::string("expected `") + names[0] + "`"
                                                     : "expected one of " + quotedList(names.data(), static_cast<int>(names.size()));
      fail("unknown variant `" + name + "`, " + expected);
    }
    path_.pop_back();
    return decodeRecord(in, record, kRecords[record].name);
  }

  Json defaultFor(int field, int type) {
    if (withDefaultsTable_) {
      const auto& cached = decodedDefaults().byField[static_cast<std::size_t>(field)];
      if (cached) return *cached;
    }
    // A default that is itself a record (e.g. `{}` for an option block) gets its own defaults.
    Json copy = recordIndex().defaults[static_cast<std::size_t>(field)];
    return decode(copy, type);
  }

  // Whether the record's keys are all known, in the schema's order, with no
  // field left out before the last one given.
  bool inFieldOrder(const Json& in, const RecordDef& rec, std::size_t base) const {
    std::size_t given = 0;
    int last = -1;
    for (int f = 0; f < rec.fieldCount; ++f)
      if (given_[base + static_cast<std::size_t>(f)]) {
        ++given;
        last = f;
      }
    if (given != in.size() || given != static_cast<std::size_t>(last + 1)) return false;
    const auto& items = static_cast<const std::vector<std::pair<const std::string, Json>>&>(in.get_ref<const Json::object_t&>());
    for (std::size_t i = 0; i < given; ++i)
      if (given_[base + i] != &items[i].second) return false;
    return true;
  }

  Json decodeRecord(Json& in, int record, const char* label) {
    if (!in.is_object()) fail(invalidType(in, label));
    const RecordDef& rec = kRecords[record];
    const auto& byName = recordIndex().byName[static_cast<std::size_t>(record)];
    const bool root = rec.openness == Openness::Root;

    const std::size_t base = given_.size();
    given_.resize(base + static_cast<std::size_t>(rec.fieldCount), nullptr);
    for (auto it = in.begin(); it != in.end(); ++it) {
      const auto found = byName.find(it.key());
      if (found == byName.end()) {
        if (rec.openness == Openness::Closed) {
          pushKey(it.key());
          std::vector<const char*> names;
          for (int f = 0; f < rec.fieldCount; ++f) names.push_back(kFields[rec.firstField + f].name);
          fail("unknown field `" + it.key() + "`, " + expectedOneOf(names), Where::Key);
        }
        // The root keeps what it does not know, in place; lenient records drop it.
        continue;
      }
      pushKey(it.key());
      Json value = decode(it.value(), kFields[found->second].type);
      it.value() = std::move(value);
      path_.pop_back();
      given_[base + static_cast<std::size_t>(found->second - rec.firstField)] = &it.value();
    }

    // The root keeps its keys where they stand and gains its defaults at the
    // end; other records come out in the schema's field order, kept in place
    // when they are written in that order already and only defaults after
    // their last given field are missing (what this project's writers give).
    const bool inPlace = root || inFieldOrder(in, rec, base);
    Json rebuilt = inPlace ? Json() : Json::object();
    Json& out = inPlace ? in : rebuilt;
    // Room for every field at once, rather than growing as defaults arrive.
    auto& fields = out.get_ref<Json::object_t&>();
    if (!root) fields.reserve(static_cast<std::size_t>(rec.fieldCount));
    for (int f = 0; f < rec.fieldCount; ++f) {
      const FieldDef& field = kFields[rec.firstField + f];
      // (The root's given values are only tested here, never read: appending
      // its defaults may move them.)
      Json* value = given_[base + static_cast<std::size_t>(f)];
      if (value) {
        if (!inPlace) appendKey(out, field.name, std::move(*value));
        continue;
      }
      if (field.required) fail(std::string("missing field `") + field.name + "`", Where::ObjectEnd);
      if (field.defaultJson) appendKey(out, field.name, defaultFor(rec.firstField + f, field.type));
    }
    given_.resize(base);
    return std::move(out);
  }
};

DecodedDefaults::DecodedDefaults() {
  const RecordIndex& index = recordIndex();
  byField.resize(index.defaults.size());
  for (int r = 0; r < kRecordCount; ++r) {
    const RecordDef& rec = kRecords[r];
    for (int f = rec.firstField; f < rec.firstField + rec.fieldCount; ++f) {
      if (!kFields[f].defaultJson) continue;
      Json copy = index.defaults[static_cast<std::size_t>(f)];
      try {
        byField[static_cast<std::size_t>(f)] = Decoder(false).decode(copy, kFields[f].type);
      } catch (const DecodeFailure&) {
        // left to the live decode, which fails with its own path
      }
    }
  }
}

}  // namespace

std::string describeValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string: {
      std::string s = value.get<std::string>();
      if (s.size() > 60) s = s.substr(0, 60) + "…";
      return "string " + quoteString(s);
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Json decodeManifest(Json& document) {
  Decoder decoder;
  return decoder.decode(document, kManifestType);
}

}  // namespace orbel::schema::detail
