// Record readers, asset lookup and error mapping shared by the bake and the
// datablock decoder.

#include <cmath>

#include "bake_internal.h"
#include "orbel/schema/archive_reader.h"

namespace orbel::exporter::detail {

// Every failure raised by these helpers ends here as a BakeError that carries the bake_error kind
// and the message, so callers can treat each failing path as not returning.
void fail(const char* kind, const std::string& message) { throw BakeError(kind, message); }

const Json* field(const Json& record, const char* key) {
  // A record that is not an object has no fields, so a list or scalar passed as a record reads as
  // missing rather than throwing.
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  // A key that is present with a null value counts as absent, so callers never see a null Json
  // through this pointer.
  if (it == record.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* listField(const Json& record, const char* key) {
  const Json* value = field(record, key);
  return value && value->is_array() ? value : nullptr;
}

const Json& listOr(const Json* list) {
  // A static empty array lives for the whole program, so the returned reference stays valid after
  // the call returns.
  static const Json kEmpty = Json::array();
  return list ? *list : kEmpty;
}

double numberOr(const Json& record, const char* key, double fallback) {
  const Json* value = field(record, key);
  if (!value || !value->is_number()) return fallback;
  const double v = value->get<double>();
  // NaN and infinities also fall back, so callers only ever get a finite value or their own
  // fallback.
  return std::isfinite(v) ? v : fallback;
}

std::string textOr(const Json& record, const char* key, std::string fallback) {
  const Json* value = field(record, key);
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::optional<std::uint64_t> wholeNumberOf(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A negative integer such as -1 fails this test and falls through to nullopt.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // A float must be whole and below the 2^64 range so the cast cannot overflow: 3.0 gives 3,
    // while 2.5 and -1.0 give nullopt.
    if (d >= 0 && d < 1.8e19 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::vector<double>> numbersOf(const Json& record, const char* key, std::size_t n) {
  const Json* value = field(record, key);
  // Length must match exactly: with n = 3, both [1,2] and [1,2,3,4] give nullopt.
  if (!value || !value->is_array() || value->size() != n) return std::nullopt;
  std::vector<double> out;
  out.reserve(n);
  for (const Json& c : *value) {
    if (!c.is_number()) return std::nullopt;
    const double d = c.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    out.push_back(d);
  }
  return out;
}

void requireManifestObject(const Json& manifest) {
  if (!manifest.is_object()) fail(bake_error::kManifestInvalid, "manifest: not a JSON object");
}

const schema::ByteView* findAsset(const AssetViews& assets, std::string_view uri) {
  // The exact path is tried first; the archiveEntryNameOf form is searched only when it differs,
  // which saves a second lookup for paths already in that form.
  if (auto it = assets.find(uri); it != assets.end()) return &it->second;
  const std::string_view name = schema::archiveEntryNameOf(uri);
  if (name != uri)
    if (auto it = assets.find(name); it != assets.end()) return &it->second;
  return nullptr;
}

schema::ByteView blobOf(const AssetViews& assets, const Json& bufferRef, const std::string& owner) {
  const Json* uri = field(bufferRef, "uri");
  if (!uri || !uri->is_string()) fail(bake_error::kInvalidGeometry, owner + ": a buffer reference has no `uri`");
  const std::string& text = uri->get_ref<const std::string&>();
  const schema::ByteView* blob = findAsset(assets, text);
  // The message names the blob in its archiveEntryNameOf form rather than the path as written.
  if (!blob)
    fail(bake_error::kAssetNotFound,
         "datablock buffer blob `" + std::string(schema::archiveEntryNameOf(text)) + "` not found in asset source");
  return *blob;
}

void failGeometry(const std::string& owner, const std::exception& error) {
  const std::string message = error.what();
  // The prefix test (rfind at 0) sends out-of-bounds errors through with their message alone;
  // every other error gets the owner prepended.
  if (message.rfind("attribute view out of bounds", 0) == 0) fail(bake_error::kAttributeOutOfBounds, message);
  fail(bake_error::kInvalidGeometry, owner + ": " + message);
}

std::string gltfSemantic(const Json& attribute) {
  const Json* semantic = field(attribute, "semantic");
  const std::string kind = semantic ? textOr(*semantic, "kind", "") : "";
  const Json* setValue = semantic ? field(*semantic, "set") : nullptr;
  // A missing, negative or fractional set reads as 0, so {"kind":"texCoord"} gives "TEXCOORD_0"
  // and {"kind":"color","set":2} gives "COLOR_2".
  const std::string set = std::to_string(setValue ? wholeNumberOf(*setValue).value_or(0) : 0);
  if (kind == "position") return "POSITION";
  if (kind == "normal") return "NORMAL";
  if (kind == "tangent") return "TANGENT";
  if (kind == "texCoord") return "TEXCOORD_" + set;
  if (kind == "color") return "COLOR_" + set;
  if (kind == "joints") return "JOINTS_" + set;
  if (kind == "weights") return "WEIGHTS_" + set;
  // An unrecognised kind keeps its own text after an underscore, e.g. "foo" gives "_foo"; an
  // absent kind gives "_UNKNOWN".
  return kind.empty() ? std::string("_UNKNOWN") : "_" + kind;
}

MaterialIndex indexMaterials(const Json& manifest) {
  MaterialIndex index;
  if (const Json* list = listField(manifest, "materialOverrides"))
    for (const Json& m : *list) index.records.push_back(&m);
  return index;
}

std::optional<std::size_t> MaterialIndex::find(const Json& slug) const {
  if (!slug.is_string()) return std::nullopt;
  const std::string& id = slug.get_ref<const std::string&>();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i]->is_object() && textOr(*records[i], "id", "") == id) return i;
  return std::nullopt;
}

}  // namespace orbel::exporter::detail
