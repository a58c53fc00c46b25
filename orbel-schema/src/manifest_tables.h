#pragma once

// Shapes of the decoder tables that tools/gen_manifest_tables.py derives
// from schema/manifest.v1.json at build time.

#include <cstdint>

namespace orbel::schema::detail {

enum class TypeKind : std::uint8_t {
  Any,        // anything, passed through
  AnyObject,  // any JSON object, passed through
  Null,
  Bool,
  Number,
  Integer,
  String,
  Array,
  Map,       // object with free keys, each value of one type
  Record,    // closed, lenient or root record
  Nullable,  // null or the referenced type
  Union,     // the first member type that accepts the value
  Tagged,    // record picked by the string value of a tag key
};

enum class IdFormat : std::uint8_t { None, Slug, Uuid, MintedUid, Pointer };

enum class Openness : std::uint8_t { Closed, Lenient, Root };

struct TypeDef {
  TypeKind kind;
  int ref;         // Array/Map/Nullable: element type; Record: record; Tagged: first variant; Union: first member
  int count;       // Tagged: variant count; Union: member count; String: enum value count
  int first;       // String: first index into kEnumStrings
  int minItems;    // Array: -1 when free
  int maxItems;    // Array: -1 when free
  IdFormat format; // String
  bool hasMin;
  bool hasMax;
  double min;
  double max;
  bool hasConst;       // Integer
  long long constValue;
  const char* message;  // refusal template for a range or const failure ("{}" = value), or nullptr
  const char* tagKey;   // Tagged
  const char* label;    // what the reader expected, for messages ("a number", "u32", "struct Scene")
};

struct FieldDef {
  const char* name;
  int type;
  const char* defaultJson;  // nullptr: no default
  bool required;
  bool omitDefault;
};

struct RecordDef {
  const char* name;
  Openness openness;
  int firstField;
  int fieldCount;
};

struct VariantDef {
  const char* tagValue;
  int record;
};

extern const TypeDef kTypes[];
extern const FieldDef kFields[];
extern const RecordDef kRecords[];
extern const VariantDef kVariants[];
extern const int kUnionMembers[];
extern const char* const kEnumStrings[];
extern const int kTypeCount;
extern const int kRecordCount;
extern const int kManifestType;  // the root record's type

}  // namespace orbel::schema::detail
