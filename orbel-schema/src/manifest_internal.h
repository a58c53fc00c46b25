#pragma once

// Pieces shared by the manifest operations: the table-driven decoder, the
// migrations and the locator that turns a JSON path into a line and column.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orbel/schema/manifest.h"

namespace orbel::schema::detail {

struct PathToken {
  std::string key;  // object key, when !isIndex
  std::size_t index = 0;
  bool isIndex = false;
};
using Path = std::vector<PathToken>;

// Which place of the value at a path a failure points at.
enum class Where {
  Value,      // the value itself (its start for containers, its end for scalars)
  Key,        // the end of the key that names the value
  ObjectEnd,  // the closing brace of the object at the path
};

// A failure of the decoder or a migration, before it gets its position.
struct DecodeFailure {
  std::string message;
  Path path;
  Where where = Where::Value;
};

// Checks a document against the manifest schema, fills defaults, drops
// unknown keys of lenient records and keeps unknown root keys in place.
// Consumes the document: its values are moved into the result. Throws
// DecodeFailure.
Json decodeManifest(Json& document);

// Migrations that reshape older records before the schema sees them
// (scene-level states, older transition conditions, field remaps).
void migrateBeforeDecode(Json& document, std::vector<std::string>& warnings);

// 1-based line and column of the place a failure points at; {0, 0} when the
// path is not in the text.
std::pair<std::size_t, std::size_t> locate(std::string_view text, const Path& path, Where where);
// 1-based line and column of a byte offset.
std::pair<std::size_t, std::size_t> lineColumnAt(std::string_view text, std::size_t offset);

// The whole-text parse shared by the public operations. Throws ManifestError
// (kind validate.failed) with position.
ParsedManifest parseText(std::string_view text, const Json* alreadyParsed = nullptr);

// Serde-style description of a JSON value for "invalid type" messages.
std::string describeValue(const Json& value);

}  // namespace orbel::schema::detail
