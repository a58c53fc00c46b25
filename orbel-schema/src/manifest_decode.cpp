// The table-driven manifest decoder: walks a parsed document against the
// tables derived from the schema, checking keys and types, filling defaults.

#include <cmath>
#include <cstring>
#include <mutex>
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
void appendKey(Json& object, const std::string& key, Json value) {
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

class Decoder {
 public:
  Json decode(const Json& in, int type) {
    const TypeDef& t = kTypes[type];
    switch (t.kind) {
      case TypeKind::Any:
        return in;
      case TypeKind::AnyObject:
        if (!in.is_object()) fail(invalidType(in, t.label));
        return in;
      case TypeKind::Null:
        if (!in.is_null()) fail(invalidType(in, t.label));
        return in;
      case TypeKind::Bool:
        if (!in.is_boolean()) fail(invalidType(in, t.label));
        return in;
      case TypeKind::Number:
        return decodeNumber(in, t);
      case TypeKind::Integer:
        return decodeInteger(in, t);
      case TypeKind::String:
        return decodeString(in, t);
      case TypeKind::Array:
        return decodeArray(in, t);
      case TypeKind::Map:
        return decodeMap(in, t);
      case TypeKind::Record:
        return decodeRecord(in, t.ref, t.label);
      case TypeKind::Nullable:
        if (in.is_null()) return in;
        return decode(in, t.ref);
      case TypeKind::Union:
        return decodeUnion(in, t);
      case TypeKind::Tagged:
        return decodeTagged(in, t);
    }
    fail("internal error: unknown schema type");
  }

 private:
  Path path_;

  [[noreturn]] void fail(std::string message, Where where = Where::Value) {
    throw DecodeFailure{std::move(message), path_, where};
  }

  static std::string invalidType(const Json& in, const char* label) {
    return "invalid type: " + describeValue(in) + ", expected " + label;
  }

  Json decodeNumber(const Json& in, const TypeDef& t) {
    if (!in.is_number()) fail(invalidType(in, t.label));
    const double v = in.get<double>();
    if ((t.hasMin && !(v >= t.min)) || (t.hasMax && !(v <= t.max))) {
      if (t.message) fail(fillTemplate(t.message, formatNumber(v)));
      fail("invalid value: " + describeValue(in) + ", expected a number in range");
    }
    return in;
  }

  Json decodeInteger(const Json& in, const TypeDef& t) {
    if (!in.is_number_integer()) fail(invalidType(in, t.label));
    if (t.hasConst) {
      const bool equal = in.is_number_unsigned() ? (t.constValue >= 0 && in.get<unsigned long long>() ==
                                                                             static_cast<unsigned long long>(t.constValue))
                                                 : in.get<long long>() == t.constValue;
      if (!equal) {
        if (t.message) fail(fillTemplate(t.message, in.dump()));
        fail("invalid value: " + describeValue(in) + ", expected " + std::to_string(t.constValue));
      }
      return in;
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
    return in;
  }

  Json decodeString(const Json& in, const TypeDef& t) {
    if (!in.is_string()) fail(invalidType(in, t.label));
    const auto& s = in.get_ref<const std::string&>();
    if (t.count > 0) {
      for (int i = 0; i < t.count; ++i)
        if (s == kEnumStrings[t.first + i]) return in;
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
    return in;
  }

  Json decodeArray(const Json& in, const TypeDef& t) {
    if (!in.is_array()) fail(invalidType(in, t.label));
    const auto n = in.size();
    if ((t.minItems >= 0 && n < static_cast<std::size_t>(t.minItems)) ||
        (t.maxItems >= 0 && n > static_cast<std::size_t>(t.maxItems)))
      fail("invalid length " + std::to_string(n) + ", expected " + t.label);
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      path_.push_back(PathToken{{}, i, true});
      out.push_back(decode(in[i], t.ref));
      path_.pop_back();
    }
    return out;
  }

  Json decodeMap(const Json& in, const TypeDef& t) {
    if (!in.is_object()) fail(invalidType(in, t.label));
    Json out = Json::object();
    for (auto it = in.begin(); it != in.end(); ++it) {
      path_.push_back(PathToken{it.key(), 0, false});
      appendKey(out, it.key(), decode(it.value(), t.ref));
      path_.pop_back();
    }
    return out;
  }

  Json decodeUnion(const Json& in, const TypeDef& t) {
    for (int i = 0; i < t.count; ++i) {
      try {
        return decode(in, kUnionMembers[t.ref + i]);
      } catch (const DecodeFailure&) {
        // try the next member
      }
    }
    fail(invalidType(in, t.label));
  }

  Json decodeTagged(const Json& in, const TypeDef& t) {
    if (!in.is_object()) fail(invalidType(in, t.label));
    const auto tag = in.find(t.tagKey);
    if (tag == in.end()) fail(std::string("missing field `") + t.tagKey + "`", Where::ObjectEnd);
    path_.push_back(PathToken{t.tagKey, 0, false});
    if (!tag->is_string()) fail(invalidType(*tag, "a string"));
    const auto& name = tag->get_ref<const std::string&>();
    int record = -1;
    std::vector<const char*> names;
    for (int i = 0; i < t.count; ++i) {
      names.push_back(kVariants[t.ref + i].tagValue);
      if (name == kVariants[t.ref + i].tagValue) record = kVariants[t.ref + i].record;
    }
    if (record < 0) {
      const std::string expected = names.size() == 1 ? std::string("expected `") + names[0] + "`"
                                                     : "expected one of " + quotedList(names.data(), static_cast<int>(names.size()));
      fail("unknown variant `" + name + "`, " + expected);
    }
    path_.pop_back();
    return decodeRecord(in, record, kRecords[record].name);
  }

  Json decodeRecord(const Json& in, int record, const char* label) {
    if (!in.is_object()) fail(invalidType(in, label));
    const RecordDef& rec = kRecords[record];
    const RecordIndex& index = recordIndex();
    const auto& byName = index.byName[static_cast<std::size_t>(record)];

    std::vector<const Json*> given(static_cast<std::size_t>(rec.fieldCount), nullptr);
    std::vector<Json> decoded(static_cast<std::size_t>(rec.fieldCount));
    Json out = Json::object();
    for (auto it = in.begin(); it != in.end(); ++it) {
      const auto found = byName.find(it.key());
      if (found == byName.end()) {
        if (rec.openness == Openness::Closed) {
          path_.push_back(PathToken{it.key(), 0, false});
          std::vector<const char*> names;
          for (int f = 0; f < rec.fieldCount; ++f) names.push_back(kFields[rec.firstField + f].name);
          fail("unknown field `" + it.key() + "`, " + expectedOneOf(names), Where::Key);
        }
        // The root keeps what it does not know, in place; lenient records drop it.
        if (rec.openness == Openness::Root) appendKey(out, it.key(), it.value());
        continue;
      }
      const int local = found->second - rec.firstField;
      path_.push_back(PathToken{it.key(), 0, false});
      Json value = decode(it.value(), kFields[found->second].type);
      path_.pop_back();
      if (rec.openness == Openness::Root) {
        appendKey(out, it.key(), std::move(value));
      } else {
        decoded[static_cast<std::size_t>(local)] = std::move(value);
      }
      given[static_cast<std::size_t>(local)] = &it.value();
    }
    for (int f = 0; f < rec.fieldCount; ++f) {
      const FieldDef& field = kFields[rec.firstField + f];
      const auto local = static_cast<std::size_t>(f);
      if (given[local]) {
        if (rec.openness != Openness::Root) appendKey(out, field.name, std::move(decoded[local]));
        continue;
      }
      if (field.required) fail(std::string("missing field `") + field.name + "`", Where::ObjectEnd);
      if (field.defaultJson) {
        // A default that is itself a record (e.g. `{}` for an option block) gets its own defaults.
        appendKey(out, field.name, decode(index.defaults[static_cast<std::size_t>(rec.firstField + f)], field.type));
      }
    }
    return out;
  }
};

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

Json decodeManifest(const Json& document) {
  Decoder decoder;
  return decoder.decode(document, kManifestType);
}

}  // namespace orbel::schema::detail
