// The model path: a parsed glTF model taken apart into the scene format's own
// records (nodes, geometry datablocks, pictures, materials, lights, cameras)
// and the blobs they point into. Whatever cannot come in is named in a
// warning.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

#include "gltf_model.h"
#include "orbel/schema/manifest.h"

namespace orbel::importer::detail {

namespace {

// checkModel accepts only these names in extensionsRequired. They are also the only material and
// texture extensions that the material pass does not report as ignored. Adding a name here
// silences both checks for it.
constexpr std::array<std::string_view, 8> kReadExtensions = {
    "KHR_lights_punctual",         "KHR_materials_unlit",      "KHR_materials_emissive_strength",
    "KHR_materials_transmission",  "KHR_materials_ior",        "KHR_materials_volume",
    "KHR_materials_dispersion",    "KHR_materials_diffuse_transmission"};

bool readsExtension(std::string_view name) {
  return std::find(kReadExtensions.begin(), kReadExtensions.end(), name) != kReadExtensions.end();
}

// Returns false on empty text. So "2." fails isGltf2, and a bare "TEXCOORD_" suffix fails
// semanticOf.
bool digitsOnly(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2" or "2.<digits>".
bool isGltf2(std::string_view version) {
  if (version == "2") return true;
  // The part after "2." must be non-empty digits: "2.0" and "2.10" pass, while "2.", "2.0a" and
  // "20" do not.
  return version.size() > 2 && version.substr(0, 2) == "2." && digitsOnly(version.substr(2));
}

// A minVersion above 2.0 asks for features a 2.0 reader does not have.
bool needsNewerThan20(std::string_view minVersion) {
  // An absent minVersion asks for nothing extra.
  if (minVersion.empty()) return false;
  // Any minVersion that is not of the 2.x form, such as "3.0", counts as needing a newer reader.
  if (!isGltf2(minVersion)) return true;
  // "2" alone is treated as minor "0". A minor made only of zeros, such as "2.00", passes, but
  // "2.1" or "2.01" contains a non-zero digit and is refused.
  const std::string_view minor = minVersion.size() > 2 ? minVersion.substr(2) : std::string_view("0");
  return minor.find_first_not_of('0') != std::string_view::npos;
}

// Puts ", " between items. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string shownName(std::string name) {
  // A data: URI tinygltf could not decode is named by its header only.
  if (name.rfind("data:", 0) == 0) {
    // For example, "data:image/png;base64,AAAA" is shown as "data:image/png;base64,…". A data URI
    // without a comma is shown whole.
    const auto comma = name.find(',');
    if (comma != std::string::npos) name = name.substr(0, comma + 1) + "\u2026";
  }
  // Drops a leading "./", so "./tex.png" is shown as "tex.png".
  if (name.rfind("./", 0) == 0) name = name.substr(2);
  return name;
}

// Copies the numbers in order; empty input gives an empty JSON array.
Json vec(const std::vector<double>& values) {
  Json out = Json::array();
  for (double v : values) out.push_back(v);
  return out;
}

// ---------------------------------------------------------------- nodes

struct Trs {
  // The defaults form the identity: zero translation, quaternion (x, y, z, w) = (0, 0, 0, 1) and
  // unit scale. trsOf keeps a default for each field the node leaves out.
  std::array<double, 3> t{0, 0, 0};
  std::array<double, 4> r{0, 0, 0, 1};
  std::array<double, 3> s{1, 1, 1};
};

// Returns the quaternion as (x, y, z, w), normalised and with w never negative. Because q and -q
// are the same rotation, flipping the sign gives one form for each rotation.
std::array<double, 4> quatFromMatrix(const double m[3][3]) {
  // m[row][col] of a pure rotation.
  std::array<double, 4> q{};
  const double trace = m[0][0] + m[1][1] + m[2][2];
  // When the trace is positive, s = 2·sqrt(trace + 1) cannot be near zero. Otherwise the branch
  // with the largest diagonal element keeps s away from zero. For example, the identity matrix has
  // trace 3, so s = 4 and q = (0, 0, 0, 1).
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    q = {(m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, 0.25 * s};
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
    q = {0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s};
  } else if (m[1][1] > m[2][2]) {
    const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
    q = {(m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s};
  } else {
    const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
    q = {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s, (m[1][0] - m[0][1]) / s};
  }
  // Normalising removes drift when the matrix is not exactly orthonormal. A zero or non-finite
  // length, for instance from NaN input, falls back to the identity quaternion.
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (len > 0 && std::isfinite(len))
    for (double& c : q) c /= len;
  else
    q = {0, 0, 0, 1};
  // Negating all four components gives the same rotation with w ≥ 0.
  if (q[3] < 0)
    for (double& c : q) c = -c;
  return q;
}

// glTF matrices are column-major: element (row r, column c) is m[c * 4 + r].
Trs decompose(const std::vector<double>& m) {
  Trs out;
  // Translation is the fourth column, elements 12 to 14 of the column-major array.
  out.t = {m[12], m[13], m[14]};
  double cols[3][3];
  // cols[c] is column c of the upper-left 3×3 block.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) cols[c][r] = m[static_cast<std::size_t>(c * 4 + r)];
  // Each scale is the length of its column, so it is never negative before the mirror check. For
  // example, the column (0, 2, 0) gives a scale of 2.
  for (int c = 0; c < 3; ++c)
    out.s[static_cast<std::size_t>(c)] = std::sqrt(cols[c][0] * cols[c][0] + cols[c][1] * cols[c][1] + cols[c][2] * cols[c][2]);
  // This determinant of the 3×3 block is negative exactly when the matrix mirrors.
  const double det = cols[0][0] * (cols[1][1] * cols[2][2] - cols[1][2] * cols[2][1]) -
                     cols[1][0] * (cols[0][1] * cols[2][2] - cols[0][2] * cols[2][1]) +
                     cols[2][0] * (cols[0][1] * cols[1][2] - cols[0][2] * cols[1][1]);
  if (det < 0) out.s[0] = -out.s[0];  // a mirror lands on one axis
  double rot[3][3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      const double s = out.s[static_cast<std::size_t>(c)];
      // Dividing each column by its signed scale leaves a proper rotation, stored as
      // rot[row][col]. For example, diag(-1, 1, 1) gives scale (-1, 1, 1) and an identity
      // rotation. A zero-scale column cannot be divided, so it is replaced by the identity's
      // column.
      rot[r][c] = s != 0.0 ? cols[c][r] / s : (r == c ? 1.0 : 0.0);
    }
  out.r = quatFromMatrix(rot);
  return out;
}

// A 16-element matrix takes precedence, and the node's separate fields are then ignored. Otherwise
// each field is used only when it has the right length. The rotation is normalised, but unlike
// quatFromMatrix its sign is kept as the file gives it.
Trs trsOf(const tinygltf::Node& node) {
  Trs out;
  if (node.matrix.size() == 16) return decompose(node.matrix);
  if (node.translation.size() == 3) out.t = {node.translation[0], node.translation[1], node.translation[2]};
  if (node.rotation.size() == 4) {
    out.r = {node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]};
    const double len = std::sqrt(out.r[0] * out.r[0] + out.r[1] * out.r[1] + out.r[2] * out.r[2] + out.r[3] * out.r[3]);
    if (len > 0 && std::isfinite(len))
      for (double& c : out.r) c /= len;
    else
      out.r = {0, 0, 0, 1};
  }
  // Scale is taken as given, including zero or negative values.
  if (node.scale.size() == 3) out.s = {node.scale[0], node.scale[1], node.scale[2]};
  return out;
}

// ---------------------------------------------------------------- meshes

struct Semantic {
  // kind is the scene format's attribute name. set is the numeric suffix of an indexed semantic.
  // rank orders attributes within a primitive, from position (0) to weights (6).
  std::string kind;
  int set = -1;  // -1: no set number
  int rank = 0;
};

// Names outside this list, such as custom attributes, give nullopt, and readAttributes reports
// them as dropped.
std::optional<Semantic> semanticOf(const std::string& name) {
  if (name == "POSITION") return Semantic{"position", -1, 0};
  if (name == "NORMAL") return Semantic{"normal", -1, 1};
  if (name == "TANGENT") return Semantic{"tangent", -1, 2};
  static const std::array<std::pair<std::string_view, std::pair<const char*, int>>, 4> kSets = {{
      {"TEXCOORD_", {"texCoord", 3}},
      {"COLOR_", {"color", 4}},
      {"JOINTS_", {"joints", 5}},
      {"WEIGHTS_", {"weights", 6}},
  }};
  for (const auto& [prefix, kind] : kSets) {
    // The prefix must be followed by at least one character, so "TEXCOORD_" alone matches nothing.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      const std::string digits = name.substr(prefix.size());
      // More than six digits is refused, which keeps std::stoi within int range. For example,
      // "TEXCOORD_1" and "TEXCOORD_01" both give set 1, while "COLOR_x" gives nullopt.
      if (!digitsOnly(digits) || digits.size() > 6) return std::nullopt;
      return Semantic{kind.first, std::stoi(digits), kind.second};
    }
  }
  return std::nullopt;
}

// Any type not listed, float included, maps to "f32".
const char* componentTypeName(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: return "i8";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return "u8";
    case TINYGLTF_COMPONENT_TYPE_SHORT: return "i16";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return "u16";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return "u32";
    default: return "f32";
  }
}

// Any count other than 1, 2 or 3 maps to "vec4".
const char* elementTypeName(std::size_t components) {
  switch (components) {
    case 1: return "scalar";
    case 2: return "vec2";
    case 3: return "vec3";
    default: return "vec4";
  }
}

// Unlisted modes map to "triangles", as triangles does.
const char* topologyOf(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS: return "points";
    case TINYGLTF_MODE_LINE: return "lines";
    case TINYGLTF_MODE_LINE_LOOP: return "lineLoop";
    case TINYGLTF_MODE_LINE_STRIP: return "lineStrip";
    case TINYGLTF_MODE_TRIANGLE_STRIP: return "triangleStrip";
    case TINYGLTF_MODE_TRIANGLE_FAN: return "triangleFan";
    default: return "triangles";
  }
}

// Appends a range to the datablock file, 4-byte aligned, and returns its
// BufferRef.
Json appendRange(schema::Bytes& blob, const std::string& uri, const schema::Bytes& bytes) {
  while (blob.size() % 4 != 0) blob.push_back(0);
  // The offset is taken after padding, so every byteOffset is a multiple of 4. For example, a blob
  // of 6 bytes is padded to 8 and the new range starts at 8.
  const std::size_t offset = blob.size();
  blob.insert(blob.end(), bytes.begin(), bytes.end());
  return Json{{"uri", uri}, {"byteOffset", offset}, {"byteLength", bytes.size()}};
}

struct MeshFailure {
  std::string reason;
};

// Pairs the decoded semantic with the data read for that accessor.
struct ReadAttribute {
  Semantic semantic;
  AccessorData data;
};

// Positions are three 32-bit floats wherever the scene uses them (bounds,
// picking, the bake). A file that stores them as integers without requiring
// the quantisation extension is read as the numbers it holds, normalised
// where the accessor says so.
bool positionsAsFloats(AccessorData& data, std::string& reason) {
  if (data.components != 3) {
    reason = "its positions are not three numbers per vertex";
    return false;
  }
  // Float positions pass unchanged. Only the integer types below are converted.
  if (data.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) return true;
  const std::size_t values = data.count * 3;
  // The bytes must cover count × 3 values of componentBytes each before anything is read.
  if (data.bytes.size() < values * data.componentBytes) {
    reason = "accessor range exceeds buffer, or a sparse index is out of range";
    return false;
  }
  std::vector<float> floats(values);
  for (std::size_t i = 0; i < values; ++i) {
    // Values are read as little-endian at a stride of componentBytes, which treats the range as
    // tightly packed.
    const std::uint8_t* p = data.bytes.data() + i * data.componentBytes;
    double v = 0;
    double scale = 1;
    switch (data.componentType) {
      // scale is the type's largest value and is used only when the accessor is normalised.
      case TINYGLTF_COMPONENT_TYPE_BYTE: v = static_cast<std::int8_t>(p[0]); scale = 127; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: v = p[0]; scale = 255; break;
      case TINYGLTF_COMPONENT_TYPE_SHORT: v = static_cast<std::int16_t>(p[0] | (p[1] << 8)); scale = 32767; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: v = p[0] | (p[1] << 8); scale = 65535; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        v = static_cast<double>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
        scale = 4294967295.0;
        break;
      // Any other component type stops the whole mesh with this reason.
      default: reason = "matrix-typed vertex attribute"; return false;
    }
    // A normalised value is divided by its type's maximum; for example, u8 255 gives 1.0. The max
    // with -1 clamps signed minimums: i8 -128 / 127 would fall below -1, so it becomes -1. A value
    // that is not normalised stays the raw integer, so u16 1000 becomes 1000.0.
    floats[i] = static_cast<float>(data.normalized ? std::max(v / scale, -1.0) : v);
  }
  // The accessor is rewritten in place as packed floats, so from here on the path sees only f32
  // positions.
  data.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  data.componentBytes = 4;
  data.normalized = false;
  data.bytes.resize(values * 4);
  std::memcpy(data.bytes.data(), floats.data(), values * 4);
  return true;
}

// Walks the attributes in the map's key order and appends each unknown name to dropped. It stops
// at the first accessor or position failure, with reason set. For morph targets only position,
// normal and tangent are kept; any other semantic is reported as dropped.
bool readAttributes(const tinygltf::Model& model, const std::map<std::string, int>& attributes, bool morph,
                    std::vector<ReadAttribute>& out, std::vector<std::string>& dropped, std::string& reason) {
  for (const auto& [name, accessor] : attributes) {
    auto semantic = semanticOf(name);
    if (morph && semantic && semantic->kind != "position" && semantic->kind != "normal" &&
        semantic->kind != "tangent")
      semantic.reset();
    if (!semantic) {
      dropped.push_back(name);
      continue;
    }
    ReadAttribute attribute{*semantic, {}};
    if (!readAccessor(model, accessor, attribute.data, reason)) return false;
    // Positions are converted before they are stored, so a failed conversion fails the whole mesh.
    if (attribute.semantic.kind == "position" && !positionsAsFloats(attribute.data, reason)) return false;
    out.push_back(std::move(attribute));
  }
  // Orders by rank and then by set. For example, TEXCOORD_1, NORMAL, POSITION come out as
  // position, normal, texCoord set 1. Semantics without a set use -1, and equal keys keep their
  // input order.
  std::stable_sort(out.begin(), out.end(), [](const ReadAttribute& a, const ReadAttribute& b) {
    return a.semantic.rank != b.semantic.rank ? a.semantic.rank < b.semantic.rank : a.semantic.set < b.semantic.set;
  });
  return true;
}

// Each call appends this attribute's bytes to blob. Byte offsets therefore follow the order in
// which records are built. "set" is written only for indexed semantics, and "normalized" only when
// true.
Json attributeRecord(const ReadAttribute& attribute, schema::Bytes& blob, const std::string& uri) {
  Json semantic{{"kind", attribute.semantic.kind}};
  if (attribute.semantic.set >= 0) semantic["set"] = attribute.semantic.set;
  Json out{{"semantic", std::move(semantic)},
           {"componentType", componentTypeName(attribute.data.componentType)},
           {"elementType", elementTypeName(attribute.data.components)},
           {"count", attribute.data.count}};
  if (attribute.data.normalized) out["normalized"] = true;
  out["data"] = appendRange(blob, uri, attribute.data.bytes);
  return out;
}

struct MeshResult {
  // datablock is the JSON record and blob holds all of its attribute and index bytes. targets is
  // the largest morph target count of any primitive.
  Json datablock;
  schema::Bytes blob;
  std::size_t targets = 0;
};

// For each primitive it reads the attributes and targets, checks their vertex counts, validates
// the indices, and then appends everything to one blob per mesh at assets/datablocks/<uid>.bin.
// Any failure returns nullopt for the whole mesh with reason set. Names dropped before the failure
// stay in dropped.
std::optional<MeshResult> readMesh(const tinygltf::Model& model, std::size_t meshIndex, const std::string& uid,
                                   const std::string& sourceId, std::vector<std::string>& dropped,
                                   std::string& reason) {
  const tinygltf::Mesh& mesh = model.meshes[meshIndex];
  MeshResult out;
  const std::string uri = "assets/datablocks/" + uid + ".bin";
  Json primitives = Json::array();
  for (const auto& primitive : mesh.primitives) {
    std::vector<ReadAttribute> attributes;
    if (!readAttributes(model, primitive.attributes, false, attributes, dropped, reason)) return std::nullopt;
    std::vector<std::vector<ReadAttribute>> targets;
    for (std::size_t t = 0; t < primitive.targets.size(); ++t) {
      std::vector<ReadAttribute> target;
      std::vector<std::string> targetDropped;
      if (!readAttributes(model, primitive.targets[t], true, target, targetDropped, reason)) return std::nullopt;
      // Drops inside a morph target carry the target's index, for example "COLOR_0 of morph target
      // 1".
      for (const auto& name : targetDropped) dropped.push_back(name + " of morph target " + std::to_string(t));
      targets.push_back(std::move(target));
    }
    out.targets = std::max(out.targets, targets.size());
    // vertexCount belongs to this primitive. It takes its value from the first attribute checked,
    // so the base attributes and every target must all match that one count.
    std::optional<std::size_t> vertexCount;
    auto sameCount = [&](const std::vector<ReadAttribute>& list) {
      for (const auto& a : list) {
        if (!vertexCount) vertexCount = a.data.count;
        if (*vertexCount != a.data.count) return false;
      }
      return true;
    };
    bool same = sameCount(attributes);
    for (const auto& target : targets) same = same && sameCount(target);
    if (!same) {
      reason = "its vertex attributes hold different vertex counts";
      return std::nullopt;
    }
    Json indices = nullptr;
    AccessorData indexData;
    if (primitive.indices >= 0) {
      if (!readAccessor(model, primitive.indices, indexData, reason)) return std::nullopt;
      // Indices must be single unsigned 8-, 16- or 32-bit integers.
      if (indexData.components != 1 || (indexData.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                                        indexData.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                        indexData.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
        reason = "non-integer index component type";
        return std::nullopt;
      }
      // A primitive with no attributes has 0 vertices, so any index at all fails the range check.
      const std::size_t vertices = vertexCount.value_or(0);
      for (std::size_t i = 0; i < indexData.count; ++i) {
        std::uint32_t v = 0;
        // On a little-endian host, copying componentBytes bytes into the zeroed v widens u8 and
        // u16 indices to their value.
        std::memcpy(&v, indexData.bytes.data() + i * indexData.componentBytes, indexData.componentBytes);
        if (v >= vertices) {
          reason = "an index names a vertex the mesh does not have";
          return std::nullopt;
        }
      }
    }
    Json record{{"topology", topologyOf(primitive.mode)}};
    Json attributeList = Json::array();
    // Within each primitive, the bytes are appended as attributes, then indices, then the morph
    // targets in order.
    for (const auto& a : attributes) attributeList.push_back(attributeRecord(a, out.blob, uri));
    record["attributes"] = std::move(attributeList);
    if (primitive.indices >= 0) {
      indices = Json{{"componentType", componentTypeName(indexData.componentType)},
                     {"count", indexData.count},
                     {"data", appendRange(out.blob, uri, indexData.bytes)}};
    }
    // indices stays null when the primitive has no index accessor.
    record["indices"] = std::move(indices);
    Json morphTargets = Json::array();
    for (const auto& target : targets) {
      Json list = Json::array();
      for (const auto& a : target) list.push_back(attributeRecord(a, out.blob, uri));
      morphTargets.push_back(std::move(list));
    }
    record["morphTargets"] = std::move(morphTargets);
    // "material_<index>" matches the id that the material pass gives each material. An
    // out-of-range index becomes null.
    if (primitive.material >= 0 && static_cast<std::size_t>(primitive.material) < model.materials.size())
      record["material"] = "material_" + std::to_string(primitive.material);
    else
      record["material"] = nullptr;
    primitives.push_back(std::move(record));
  }
  while (out.blob.size() % 4 != 0) out.blob.push_back(0);
  // The blob has just been padded to a multiple of 4 as a whole.
  out.datablock = Json{{"uid", uid}, {"name", mesh.name}, {"primitives", std::move(primitives)}};
  // Rest weights are written only when some primitive has targets and the mesh lists weights. No
  // node weights are passed here.
  if (out.targets > 0 && !mesh.weights.empty())
    out.datablock["weights"] = vec(schema::morphRestWeights(nullptr, &mesh.weights, out.targets).weights);
  // The provenance names this mesh inside the source file through its content id. The version and
  // node are left null.
  out.datablock["provenance"] = Json{{"sourceAssetId", sourceId}, {"sourceVersion", nullptr}, {"sourceNode", nullptr}};
  out.datablock["procedural"] = nullptr;
  return out;
}

// FNV-1a over the source bytes: a stable name for the file the geometry came from.
std::string contentId(schema::ByteView bytes) {
  // These are the standard 64-bit FNV-1a offset basis and prime.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Writes 16 hex digits from the lowest nibble backwards, giving the hash zero-padded with its
  // most significant digit first. Empty input gives the offset basis itself.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

// ---------------------------------------------------------------- materials

std::optional<double> numberIn(const tinygltf::Value& object, const char* key) {
  // Returns nullopt when the value is not an object, lacks the key, or holds something other than
  // a number, so the caller's default takes over.
  if (!object.IsObject() || !object.Has(key)) return std::nullopt;
  const auto& v = object.Get(key);
  if (!v.IsNumber()) return std::nullopt;
  return v.GetNumberAsDouble();
}

std::optional<std::vector<double>> numbersIn(const tinygltf::Value& object, const char* key, std::size_t n) {
  if (!object.IsObject() || !object.Has(key)) return std::nullopt;
  const auto& v = object.Get(key);
  // Requires exactly n numbers. Any other length, or any non-number element, gives nullopt rather
  // than a partial list.
  if (!v.IsArray() || v.ArrayLen() != n) return std::nullopt;
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!v.Get(static_cast<int>(i)).IsNumber()) return std::nullopt;
    out.push_back(v.Get(static_cast<int>(i)).GetNumberAsDouble());
  }
  return out;
}

}  // namespace

// The checks run in a fixed order, and each calls fail with its own code. The order is: unreadable
// file, version, missing scene, unread required extensions, files not embedded, and finally any
// load error that remains.
void checkModel(const LoadedGltf& loaded, std::string_view formatName) {
  const tinygltf::Model& m = loaded.model;
  // externalFiles lists whatever the file points to that is not embedded.
  const bool external = !loaded.externalFiles.empty();
  const auto corrupt = [&] {
    fail(code::kFormatCorrupt, fill("{} format corrupt: {}", {std::string(formatName), loaded.error}));
  };
  // tinygltf reads the asset and the extension lists before the buffers, so
  // a file that fails further on (compressed data it cannot take apart, an
  // external buffer) is still refused for what it requires.
  if (!loaded.ok && m.asset.version.empty()) corrupt();
  // When the version itself is 2.x the message shows minVersion, otherwise it shows the version.
  // An empty value shows "(none)". For example, version "2.0" with minVersion "2.1" reports 2.1.
  if (!isGltf2(m.asset.version) || needsNewerThan20(m.asset.minVersion)) {
    const std::string& shown = isGltf2(m.asset.version) ? m.asset.minVersion : m.asset.version;
    fail(code::kUnsupportedVersion,
         fill("glTF version {} is not supported - Orbel opens glTF 2.0", {shown.empty() ? "(none)" : shown}));
  }
  // A model that failed to load is not refused for lacking scenes; it goes on to the later checks
  // instead.
  if (loaded.ok && m.scenes.empty()) fail(code::kNoScene, "the glTF file has no scene, so there is nothing to show");
  std::vector<std::string> unread;
  // Each unread required extension is listed once, in file order.
  for (const auto& name : m.extensionsRequired)
    if (!readsExtension(name) && std::find(unread.begin(), unread.end(), name) == unread.end()) unread.push_back(name);
  if (!unread.empty())
    fail(code::kUnsupportedExtension, "the glTF file requires extensions Orbel does not read: " + joined(unread));
  if (external) {
    std::vector<std::string> names;
    for (const auto& file : loaded.externalFiles) {
      const std::string shown = shownName(file);
      // Names are deduplicated after shownName has shortened them, so two data URIs with the same
      // header appear once.
      if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(shown);
    }
    fail(code::kAssetMissing,
         "glTF references a file that is not embedded \u2014 export as .glb or embed the buffers and textures; not "
         "resolvable: " +
             joined(names));
  }
  // A load error that none of the checks above explained is reported as corrupt.
  if (!loaded.ok) corrupt();
}

// Uses defaultScene when it is in range, otherwise scene 0, and walks that scene from its roots.
// Nodes the walk does not reach keep position -1 and are left out of order. order lists the
// reached nodes by ascending file index, position maps a file index to its place in order, and
// parent is -1 for roots.
SceneNodes sceneNodesOf(const tinygltf::Model& model) {
  SceneNodes out;
  const std::size_t n = model.nodes.size();
  out.scene = model.defaultScene >= 0 && static_cast<std::size_t>(model.defaultScene) < model.scenes.size()
                  ? model.defaultScene
                  : 0;
  out.position.assign(n, -1);
  out.parent.assign(n, -1);
  std::vector<bool> reached(n, false);
  std::deque<int> queue;
  if (!model.scenes.empty()) {
    for (int root : model.scenes[static_cast<std::size_t>(out.scene)].nodes) {
      // Out-of-range and repeated roots are skipped. Roots are marked before the walk, so a root
      // that is also listed as a child elsewhere stays a root.
      if (root < 0 || static_cast<std::size_t>(root) >= n || reached[static_cast<std::size_t>(root)]) continue;
      reached[static_cast<std::size_t>(root)] = true;
      queue.push_back(root);
    }
  }
  // Breadth first: each node keeps the parent it was first reached from, so
  // a file that lists a child twice (or loops) still gives a tree.
  while (!queue.empty()) {
    const int node = queue.front();
    queue.pop_front();
    for (int child : model.nodes[static_cast<std::size_t>(node)].children) {
      if (child < 0 || static_cast<std::size_t>(child) >= n || reached[static_cast<std::size_t>(child)]) continue;
      reached[static_cast<std::size_t>(child)] = true;
      out.parent[static_cast<std::size_t>(child)] = node;
      queue.push_back(child);
    }
  }
  // For example, if nodes 4, 1 and 7 are reached, order is [1, 4, 7] and position[4] is 1.
  for (std::size_t i = 0; i < n; ++i)
    if (reached[i]) {
      out.position[i] = static_cast<int>(out.order.size());
      out.order.push_back(static_cast<int>(i));
    }
  return out;
}

// Fills one manifest and one blob map in a fixed sequence: identities, meshes, nodes, pictures,
// samplers and textures, materials, lights, cameras, then animations. The viewport GLB comes last
// because it takes the model by move. A mesh or picture that cannot come in is skipped with a
// warning; a texture whose picture was skipped is left out.
SceneParts importModel(tinygltf::Model& model, schema::ByteView source, Minter& ids, Warnings& warnings) {
  SceneParts parts;
  parts.defaultProjectName = "Imported Scene";
  Json manifest = emptyCanonicalManifest();
  const SceneNodes scene = sceneNodesOf(model);

  // Identities first, in a fixed order, so a seed gives the same ones.
  std::vector<std::string> nodeUids(model.nodes.size());
  // Node uids are drawn in scene.order, then mesh uids in index order. Reordering these uuid()
  // calls changes every id a seed produces. Nodes that were not reached keep an empty uid.
  for (int index : scene.order) nodeUids[static_cast<std::size_t>(index)] = ids.uuid();
  std::vector<std::string> meshUids;
  for (std::size_t i = 0; i < model.meshes.size(); ++i) meshUids.push_back(ids.uuid());

  // Meshes → datablocks.
  const std::string sourceId = "gltf-" + contentId(source);
  std::vector<std::optional<std::size_t>> meshTargets(model.meshes.size());
  std::vector<bool> meshKept(model.meshes.size(), false);
  for (std::size_t i = 0; i < model.meshes.size(); ++i) {
    std::vector<std::string> dropped;
    std::string reason;
    auto mesh = readMesh(model, i, meshUids[i], sourceId + "/meshes/" + std::to_string(i), dropped, reason);
    const std::string label = itemLabel(model.meshes[i].name, i);
    std::vector<std::string> named;
    // Each dropped name is warned about once per mesh, even if several primitives or targets drop
    // it.
    for (const auto& name : dropped)
      if (std::find(named.begin(), named.end(), name) == named.end()) named.push_back(name);
    for (const auto& name : named)
      warnings.add("attribute-dropped", fill("Mesh {}: attribute {} is not supported and was dropped.", {label, name}));
    // A failed mesh leaves meshKept false, so the nodes that use it become groups with no
    // datablock.
    if (!mesh) {
      warnings.add("mesh-not-imported",
                   fill("Mesh {} was not imported ({}). It shows now but will be missing after you save.", {label, reason}));
      continue;
    }
    meshKept[i] = true;
    meshTargets[i] = mesh->targets;
    // This key matches the uri that readMesh wrote into every BufferRef of the datablock.
    parts.blobs["assets/datablocks/" + meshUids[i] + ".bin"] = std::move(mesh->blob);
    manifest["datablocks"].push_back(std::move(mesh->datablock));
  }

  // Nodes, in file order.
  for (int index : scene.order) {
    const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(index)];
    const Trs trs = trsOf(node);
    // A node counts as a mesh node only when its mesh index is in range and that mesh was
    // imported.
    const bool hasMesh = node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < model.meshes.size() &&
                         meshKept[static_cast<std::size_t>(node.mesh)];
    Json record{{"uid", nodeUids[static_cast<std::size_t>(index)]}};
    if (!node.name.empty()) record["name"] = node.name;
    record["kind"] = hasMesh ? "mesh" : "group";
    record["translation"] = Json::array({trs.t[0], trs.t[1], trs.t[2]});
    record["rotation"] = Json::array({trs.r[0], trs.r[1], trs.r[2], trs.r[3]});
    record["scale"] = Json::array({trs.s[0], trs.s[1], trs.s[2]});
    Json children = Json::array();
    // A child is listed only under the parent that first reached it in sceneNodesOf. It is written
    // by its place in scene.order, not by its file index; for example, file node 7 at position 2
    // is written as 2.
    for (int child : node.children)
      if (child >= 0 && static_cast<std::size_t>(child) < model.nodes.size() &&
          scene.parent[static_cast<std::size_t>(child)] == index)
        children.push_back(scene.position[static_cast<std::size_t>(child)]);
    if (!children.empty()) record["children"] = std::move(children);
    record["datablock"] = hasMesh ? Json(meshUids[static_cast<std::size_t>(node.mesh)]) : Json(nullptr);
    // Node weights are written only for a kept mesh that has morph targets. The node's and the
    // mesh's weights both go to morphRestWeights with the target count.
    if (hasMesh && !node.weights.empty() && meshTargets[static_cast<std::size_t>(node.mesh)].value_or(0) > 0) {
      const auto& meshWeights = model.meshes[static_cast<std::size_t>(node.mesh)].weights;
      record["weights"] =
          vec(schema::morphRestWeights(&node.weights, &meshWeights, *meshTargets[static_cast<std::size_t>(node.mesh)])
                  .weights);
    }
    record["visible"] = true;
    manifest["nodes"].push_back(std::move(record));
  }

  // Pictures: kept as their own bytes, PNG and JPEG only.
  std::vector<int> imageSlot(model.images.size(), -1);
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    schema::Bytes scratch;
    std::string reason;
    const schema::Bytes* bytes = imageBytes(model, i, scratch, reason);
    std::string_view kind;
    if (bytes) {
      // An empty kind means the bytes are neither PNG nor JPEG.
      kind = pictureKind(*bytes);
      if (kind.empty()) {
        const std::string& mime = model.images[i].mimeType;
        // The reason names the file's mime type, or "the picture" when it has none.
        reason = fill("{} is not PNG or JPEG", {mime.empty() ? std::string("the picture") : mime});
      }
    }
    if (!bytes || kind.empty()) {
      warnings.add("texture-dropped",
                   fill("Texture {} was not imported ({}); its material keeps its colour but not the picture.",
                        {itemLabel(model.images[i].name, i), reason}));
      continue;
    }
    // The uri uses the glTF image index, while the slot counts only imported pictures. For
    // example, if image 0 is dropped and image 1 is kept, image 1 gets the uri
    // assets/textures/1.png and slot 0.
    const std::string uri = "assets/textures/" + std::to_string(i) + "." + std::string(kind);
    imageSlot[i] = static_cast<int>(manifest["images"].size());
    manifest["images"].push_back(Json{{"uri", uri}, {"mimeType", kind == "png" ? "image/png" : "image/jpeg"}});
    parts.blobs[uri] = *bytes;
  }

  // Samplers as they are; textures whose picture came in.
  for (const auto& sampler : model.samplers) {
    // Negative values, which tinygltf uses for unset, become null.
    auto field = [](int v) { return v >= 0 ? Json(v) : Json(nullptr); };
    // Samplers are copied one for one, so a texture's glTF sampler index still points at the same
    // sampler.
    manifest["samplers"].push_back(Json{{"magFilter", field(sampler.magFilter)},
                                        {"minFilter", field(sampler.minFilter)},
                                        {"wrapS", field(sampler.wrapS)},
                                        {"wrapT", field(sampler.wrapT)}});
  }
  std::vector<int> textureSlot(model.textures.size(), -1);
  // A texture whose picture is out of range or was dropped keeps slot -1, and materials that use
  // it get no texture reference.
  for (std::size_t i = 0; i < model.textures.size(); ++i) {
    const auto& texture = model.textures[i];
    if (texture.source < 0 || static_cast<std::size_t>(texture.source) >= model.images.size() ||
        imageSlot[static_cast<std::size_t>(texture.source)] < 0)
      continue;
    textureSlot[i] = static_cast<int>(manifest["textures"].size());
    const bool sampler = texture.sampler >= 0 && static_cast<std::size_t>(texture.sampler) < model.samplers.size();
    manifest["textures"].push_back(Json{{"source", imageSlot[static_cast<std::size_t>(texture.source)]},
                                        {"sampler", sampler ? Json(texture.sampler) : Json(nullptr)}});
  }
  // Maps a glTF texture index to its manifest slot. A negative texCoord becomes 0.
  auto textureRef = [&](int index, int texCoord) -> std::optional<Json> {
    if (index < 0 || static_cast<std::size_t>(index) >= textureSlot.size() || textureSlot[static_cast<std::size_t>(index)] < 0)
      return std::nullopt;
    return Json{{"texture", textureSlot[static_cast<std::size_t>(index)]}, {"texCoord", std::max(texCoord, 0)}};
  };
  // Reads a texture reference from extension JSON. It needs a numeric "index", and texCoord
  // defaults to 0.
  auto textureRefIn = [&](const tinygltf::Value& object, const char* key) -> std::optional<Json> {
    if (!object.IsObject() || !object.Has(key) || !object.Get(key).IsObject()) return std::nullopt;
    const auto& info = object.Get(key);
    const auto index = numberIn(info, "index");
    if (!index) return std::nullopt;
    return textureRef(static_cast<int>(*index), static_cast<int>(numberIn(info, "texCoord").value_or(0)));
  };

  // Materials.
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const tinygltf::Material& m = model.materials[i];
    const std::string label = itemLabel(m.name, i);
    // Every material is written, used or not, under the same "material_<i>" id that readMesh
    // refers to.
    Json record{{"id", "material_" + std::to_string(i)}};
    if (!m.name.empty()) record["name"] = m.name;
    const bool unlit = m.extensions.count("KHR_materials_unlit") > 0;
    record["materialType"] = unlit ? "unlit" : "lit";
    const auto& pbr = m.pbrMetallicRoughness;
    // A factor of the wrong length falls back to opaque white for base colour and to black for
    // emissive.
    record["baseColor"] = pbr.baseColorFactor.size() == 4 ? vec(pbr.baseColorFactor) : Json::array({1.0, 1.0, 1.0, 1.0});
    record["metallic"] = pbr.metallicFactor;
    record["roughness"] = pbr.roughnessFactor;
    record["emissive"] = m.emissiveFactor.size() == 3 ? vec(m.emissiveFactor) : Json::array({0.0, 0.0, 0.0});
    double strength = 1.0;
    // A present extension without the field keeps the strength at 1.
    if (auto it = m.extensions.find("KHR_materials_emissive_strength"); it != m.extensions.end())
      strength = numberIn(it->second, "emissiveStrength").value_or(1.0);
    record["emissiveStrength"] = strength;
    if (auto ref = textureRef(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord)) record["baseColorTexture"] = *ref;
    if (auto ref = textureRef(m.emissiveTexture.index, m.emissiveTexture.texCoord)) record["emissiveTexture"] = *ref;
    std::string alphaMode = m.alphaMode;
    // The mode is lowercased, and anything other than mask or blend becomes opaque. For example,
    // "Blend" becomes "blend" and "" becomes "opaque".
    std::transform(alphaMode.begin(), alphaMode.end(), alphaMode.begin(), [](char c) { return char(std::tolower(c)); });
    if (alphaMode != "mask" && alphaMode != "blend") alphaMode = "opaque";
    record["alphaMode"] = alphaMode;
    record["alphaCutoff"] = m.alphaCutoff;
    record["doubleSided"] = m.doubleSided;

    // Maps that the file uses but this path does not import each produce one warning below.
    std::vector<std::string> maps;
    if (pbr.metallicRoughnessTexture.index >= 0) maps.push_back("metallic-roughness map");
    if (m.normalTexture.index >= 0) maps.push_back("normal map");
    if (m.occlusionTexture.index >= 0) maps.push_back("occlusion map");
    auto hasMap = [](const tinygltf::Value& object, const char* key) {
      return object.IsObject() && object.Has(key) && object.Get(key).IsObject();
    };
    if (auto it = m.extensions.find("KHR_materials_transmission"); it != m.extensions.end()) {
      // Defaults when the field is missing or not a number: transmission 0, ior 1.5, thickness 0,
      // white attenuation, dispersion 0.
      record["transmission"] = numberIn(it->second, "transmissionFactor").value_or(0.0);
      if (hasMap(it->second, "transmissionTexture")) maps.push_back("transmission map");
    }
    if (auto it = m.extensions.find("KHR_materials_ior"); it != m.extensions.end())
      record["ior"] = numberIn(it->second, "ior").value_or(1.5);
    if (auto it = m.extensions.find("KHR_materials_volume"); it != m.extensions.end()) {
      record["thickness"] = numberIn(it->second, "thicknessFactor").value_or(0.0);
      record["attenuationColor"] = vec(numbersIn(it->second, "attenuationColor", 3).value_or(std::vector<double>{1, 1, 1}));
      // Attenuation distance is written only when it is a finite number.
      if (auto d = numberIn(it->second, "attenuationDistance"); d && std::isfinite(*d)) record["attenuationDistance"] = *d;
      if (hasMap(it->second, "thicknessTexture")) maps.push_back("thickness map");
    }
    if (auto it = m.extensions.find("KHR_materials_dispersion"); it != m.extensions.end())
      record["dispersion"] = numberIn(it->second, "dispersion").value_or(0.0);
    if (auto it = m.extensions.find("KHR_materials_diffuse_transmission"); it != m.extensions.end()) {
      record["diffuseTransmission"] = numberIn(it->second, "diffuseTransmissionFactor").value_or(0.0);
      record["diffuseTransmissionColor"] =
          vec(numbersIn(it->second, "diffuseTransmissionColorFactor", 3).value_or(std::vector<double>{1, 1, 1}));
      if (auto ref = textureRefIn(it->second, "diffuseTransmissionColorTexture"))
        record["diffuseTransmissionColorTexture"] = *ref;
      if (hasMap(it->second, "diffuseTransmissionTexture")) maps.push_back("diffuse transmission map");
    }
    for (const auto& map : maps)
      warnings.add("material-map-dropped",
                   fill("Material {}: the {} is not imported (Orbel does not read it yet); the material keeps its other "
                        "settings.",
                        {label, map}));

    std::vector<std::string> ignored;
    // Collects the extension names on the material and its five texture infos that are not in
    // kReadExtensions, each once. For example, KHR_texture_transform on the base colour texture
    // gets one warning.
    auto note = [&](const tinygltf::ExtensionMap& extensions) {
      for (const auto& [name, value] : extensions)
        if (!readsExtension(name) && std::find(ignored.begin(), ignored.end(), name) == ignored.end())
          ignored.push_back(name);
    };
    note(m.extensions);
    note(pbr.baseColorTexture.extensions);
    note(pbr.metallicRoughnessTexture.extensions);
    note(m.normalTexture.extensions);
    note(m.occlusionTexture.extensions);
    note(m.emissiveTexture.extensions);
    for (const auto& name : ignored)
      warnings.add("material-extension-dropped",
                   fill("Material {}: the glTF extension {} is not supported and was ignored.", {label, name}));
    manifest["materialOverrides"].push_back(std::move(record));
  }

  // Lights and cameras: one record per glTF light or camera, nested under
  // the first scene node (in file order) that carries it.
  std::vector<int> lightCarrier(model.lights.size(), -1);
  std::vector<int> cameraCarrier(model.cameras.size(), -1);
  // scene.order rises by file index, so the lowest-indexed reached node that carries an item
  // becomes its carrier.
  for (int index : scene.order) {
    const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(index)];
    if (node.camera >= 0 && static_cast<std::size_t>(node.camera) < model.cameras.size() &&
        cameraCarrier[static_cast<std::size_t>(node.camera)] < 0)
      cameraCarrier[static_cast<std::size_t>(node.camera)] = index;
    if (auto it = node.extensions.find("KHR_lights_punctual"); it != node.extensions.end()) {
      const auto light = numberIn(it->second, "light");
      if (light && *light >= 0 && static_cast<std::size_t>(*light) < model.lights.size() &&
          lightCarrier[static_cast<std::size_t>(*light)] < 0)
        lightCarrier[static_cast<std::size_t>(*light)] = index;
    }
  }
  // A carried record gets the carrier's place in scene.order as gltfIndex and the carrier's uid as
  // parent. A record with no carrier gets neither field.
  auto placeUnder = [&](Json& record, int carrier) {
    if (carrier < 0) return;
    record["gltfIndex"] = scene.position[static_cast<std::size_t>(carrier)];
    record["parent"] = nodeUids[static_cast<std::size_t>(carrier)];
  };
  for (std::size_t i = 0; i < model.lights.size(); ++i) {
    const tinygltf::Light& light = model.lights[i];
    Json record{{"id", "light_" + std::to_string(i)}};
    if (!light.name.empty()) record["name"] = light.name;
    // Any type other than point or spot, unknown ones included, becomes directional.
    const std::string type = light.type == "point" || light.type == "spot" ? light.type : "directional";
    record["lightType"] = type;
    record["color"] = light.color.size() == 3 ? vec(light.color) : Json::array({1.0, 1.0, 1.0});
    record["intensity"] = light.intensity;
    // Range is written only for point and spot lights, and only when it is positive.
    if (type != "directional" && light.range > 0) record["range"] = light.range;
    if (type == "spot") {
      record["innerConeAngle"] = light.spot.innerConeAngle;
      record["outerConeAngle"] = light.spot.outerConeAngle;
    }
    placeUnder(record, lightCarrier[i]);
    manifest["lights"].push_back(std::move(record));
  }
  for (std::size_t i = 0; i < model.cameras.size(); ++i) {
    const tinygltf::Camera& camera = model.cameras[i];
    Json record{{"id", "camera_" + std::to_string(i)}};
    if (!camera.name.empty()) record["name"] = camera.name;
    // Any camera type other than "orthographic" is read as perspective.
    if (camera.type == "orthographic") {
      record["kind"] = "orthographic";
      record["xmag"] = camera.orthographic.xmag;
      record["ymag"] = camera.orthographic.ymag;
      record["znear"] = camera.orthographic.znear;
      record["zfar"] = camera.orthographic.zfar;
    } else {
      record["kind"] = "perspective";
      record["yfov"] = camera.perspective.yfov;
      // aspectRatio and zfar are written only when positive; otherwise the field is left out.
      if (camera.perspective.aspectRatio > 0) record["aspectRatio"] = camera.perspective.aspectRatio;
      record["znear"] = camera.perspective.znear;
      if (camera.perspective.zfar > 0) record["zfar"] = camera.perspective.zfar;
    }
    record["rotationOrder"] = "yxz";
    placeUnder(record, cameraCarrier[i]);
    manifest["cameras"].push_back(std::move(record));
  }

  // Animations receive the same scene and node uids, so their targets line up with the node
  // records. They draw any ids of their own after the node and mesh uids.
  manifest["timelines"] = importAnimations(model, scene, nodeUids, ids, warnings);
  parts.manifest = std::move(manifest);
  // The model is moved away here, so nothing after this line may read it.
  parts.sceneGlb = viewportGlb(std::move(model), scene);
  return parts;
}

}  // namespace orbel::importer::detail
