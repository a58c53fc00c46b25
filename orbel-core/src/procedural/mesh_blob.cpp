// The stored form of a built mesh, its statistics and hashes, and the
// datablock a recipe becomes when the editor turns it into geometry.

#include <string>

#include "orbel/core/procedural.h"
#include "orbel/schema/uid.h"

namespace orbel::core {

namespace {

using Json = ProceduralJson;

// Little-endian on every host this builds for (x86-64 and WebAssembly).
template <class T>
void append(std::vector<std::uint8_t>& out, const std::vector<T>& values) {
  // Copies each element's bytes as they lie in memory, so the blob keeps the host's byte order and
  // the element type's width.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
  out.insert(out.end(), bytes, bytes + values.size() * sizeof(T));
}

// A slice of the blob file named by uri, starting byteOffset bytes in and byteLength bytes long.
Json bufferRef(const std::string& uri, std::size_t offset, std::size_t length) {
  return Json{{"uri", uri}, {"byteOffset", offset}, {"byteLength", length}};
}

Json attribute(const char* kind, const char* elementType, std::size_t count, const Json& data) {
  Json semantic = {{"kind", kind}};
  // Only the texture-coordinate attribute carries a set index, always 0.
  if (std::string(kind) == "texCoord") semantic["set"] = 0;
  return Json{{"semantic", std::move(semantic)}, {"componentType", "f32"}, {"elementType", elementType},
              {"count", count}, {"normalized", false}, {"byteStride", nullptr}, {"data", data}};
}

// Hashes the raw element bytes, so the hash changes if the element type or byte order changes,
// even when the values are equal.
template <class T>
std::string hashOf(const std::vector<T>& values) {
  return fnv1aHex(reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T));
}

}  // namespace

// 64-bit FNV-1a: each byte is XORed into the hash, then the hash is multiplied by the FNV prime;
// empty input returns the offset basis as hex.
std::string fnv1aHex(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, taking the low nibble and shifting by 4, so all 16 digits cover the 64
  // bits and leading zeros stay.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = digits[h & 0xF];
  return out;
}

MeshBlob meshBlob(const ProceduralMesh& mesh, const std::string& uid) {
  MeshBlob out;
  const std::string uri = "assets/datablocks/" + uid + ".bin";
  // One count serves positions, normals and uvs, so each array must hold exactly n vertices' worth
  // of components.
  const std::size_t n = mesh.vertexCount();
  // One allocation for the whole blob, filled by copies only.
  out.bytes.reserve((mesh.positions.size() + mesh.normals.size() + mesh.uvs.size()) * sizeof(float) +
                    mesh.indices.size() * sizeof(std::uint32_t));
  append(out.bytes, mesh.positions);
  // Each offset is the blob size before the next append, so each attribute's length is the gap
  // between two offsets.
  const std::size_t normalsAt = out.bytes.size();
  append(out.bytes, mesh.normals);
  const std::size_t uvsAt = out.bytes.size();
  append(out.bytes, mesh.uvs);
  const std::size_t indicesAt = out.bytes.size();
  append(out.bytes, mesh.indices);
  // Indices run to the blob's end; a mesh with no data gives zero-length slices at offset 0.
  out.primitive = Json{
      {"topology", "triangles"},
      {"attributes", Json::array({attribute("position", "vec3", n, bufferRef(uri, 0, normalsAt)),
                                  attribute("normal", "vec3", n, bufferRef(uri, normalsAt, uvsAt - normalsAt)),
                                  attribute("texCoord", "vec2", n, bufferRef(uri, uvsAt, indicesAt - uvsAt))})},
      {"indices", {{"componentType", "u32"}, {"count", mesh.indices.size()},
                   {"data", bufferRef(uri, indicesAt, out.bytes.size() - indicesAt)}}},
      {"morphTargets", Json::array()},
      {"material", nullptr},
  };
  return out;
}

Json proceduralStats(const Json& recipe) {
  std::vector<std::string> notices;
  const Json r = normalizeRecipe(recipe, &notices);
  const ProceduralMesh mesh = buildRecipeMesh(r);
  // The uid only shapes the URI inside the primitive, not the bytes, so the blob hash does not
  // depend on it.
  const MeshBlob blob = meshBlob(mesh, "stats");
  Json hashes = {{"blob", fnv1aHex(blob.bytes.data(), blob.bytes.size())},
                 {"positions", hashOf(mesh.positions)},
                 {"normals", hashOf(mesh.normals)},
                 {"uvs", hashOf(mesh.uvs)},
                 {"indices", hashOf(mesh.indices)}};
  Json stats = {{"vertices", mesh.vertexCount()},
                {"triangles", mesh.triangleCount()},
                {"blobBytes", mesh.vertexCount() ? blob.bytes.size() : 0}};
  if (r["type"] == "spline") {
    const Outline outline = splineOutline(r);
    std::size_t points = 0;
    std::vector<double> all;
    for (const auto& loop : outline.loops) {
      // Loops hold flat x,y pairs, so a point is two numbers; all loops are joined in order before
      // hashing.
      points += loop.size() / 2;
      all.insert(all.end(), loop.begin(), loop.end());
    }
    stats["outlinePoints"] = points;
    hashes["outline"] = hashOf(all);
  }
  stats["hashes"] = std::move(hashes);
  stats["notices"] = notices;
  return stats;
}

BuiltDatablock buildProceduralDatablock(const Json& recipe, const std::string& uid, const std::string& name) {
  // The uid is checked before any building, so a bad uid fails without work.
  if (auto problem = schema::mintedUidProblem(uid))
    throw ProceduralError(ProceduralErrorKind::Failed, "uid: '" + uid + "' " + *problem);
  const Json r = normalizeRecipe(recipe);
  const ProceduralMesh mesh = buildRecipeMesh(r);
  MeshBlob blob = meshBlob(mesh, uid);
  Json primitives = Json::array();
  // A contour draws nothing: its datablock has no part to store.
  if (mesh.vertexCount()) primitives.push_back(std::move(blob.primitive));
  Json datablock = {{"uid", uid}, {"name", name}, {"primitives", std::move(primitives)},
                    {"provenance", nullptr}, {"procedural", nullptr}};
  BuiltDatablock out;
  // The entry path matches the uri that meshBlob wrote into each buffer reference.
  out.record = Json{{"datablock", std::move(datablock)}, {"entry", "assets/datablocks/" + uid + ".bin"}};
  out.blob = mesh.vertexCount() ? std::move(blob.bytes) : std::vector<std::uint8_t>{};
  return out;
}

}  // namespace orbel::core
