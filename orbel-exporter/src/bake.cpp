// The scene bake: manifest + asset blobs → scene.gltf + scene.bin
// and the maps from manifest identities to the glTF indices written for them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include "bake_internal.h"
#include "orbel/core/timeline.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/geometry.h"
#include "orbel/schema/manifest.h"

namespace orbel::exporter {
namespace {

using namespace detail;

// Only the glTF codes these writers need are named. The bufferView target codes separate vertex
// data from index data, and 5126 is the float componentType. kPi supplies the default spot cone
// angles, the default field of view and the upper cone limit.
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr int kFloat = 5126;
constexpr double kPi = 3.14159265358979323846;

// Maps the manifest's component type names to glTF componentType codes. Every other name, "f32"
// and an empty string included, falls through to float. The result is therefore only as right as
// the type string the caller passes in.
int gltfComponentType(const std::string& type) {
  if (type == "i8") return 5120;
  if (type == "u8") return 5121;
  if (type == "i16") return 5122;
  if (type == "u16") return 5123;
  if (type == "u32") return 5125;
  return kFloat;
}

// Maps a component count to a glTF accessor type. Any count other than 1, 2 or 3 yields "VEC4", so
// a count of 0 or above 4 also comes out as VEC4.
const char* gltfType(std::size_t components) {
  switch (components) {
    case 1: return "SCALAR";
    case 2: return "VEC2";
    case 3: return "VEC3";
    default: return "VEC4";
  }
}

// Maps manifest topology names to glTF primitive modes. "triangles", and any name not listed here,
// give mode 4 (triangles).
int gltfMode(const std::string& topology) {
  if (topology == "points") return 0;
  if (topology == "lines") return 1;
  if (topology == "lineLoop") return 2;
  if (topology == "lineStrip") return 3;
  if (topology == "triangleStrip") return 5;
  if (topology == "triangleFan") return 6;
  return 4;
}

// Renders a value for use inside error messages. A string comes back bare, without JSON quotes.
// Anything else is dumped as compact JSON, with invalid UTF-8 replaced so that building the
// message does not throw.
std::string dumpValue(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// scene.bin with its buffer views and accessors; every view starts 4-byte aligned.

// The per-component minimum and maximum of interleaved float elements, which
// glTF requires on POSITION accessors and animation inputs.
void setBounds(Json& accessor, const std::vector<float>& values, std::size_t components) {
  // Walks the interleaved values once per component, stepping by `components`. For example,
  // {1,5,9, 2,4,8} with 3 components gives min {1,4,8} and max {2,5,9}. The bounds are widened to
  // double for the JSON.
  Json lo = Json::array(), hi = Json::array();
  for (std::size_t c = 0; c < components; ++c) {
    float mn = std::numeric_limits<float>::infinity(), mx = -mn;
    for (std::size_t i = c; i < values.size(); i += components) {
      mn = std::min(mn, values[i]);
      mx = std::max(mx, values[i]);
    }
    lo.push_back(static_cast<double>(mn));
    hi.push_back(static_cast<double>(mx));
  }
  accessor["min"] = std::move(lo);
  accessor["max"] = std::move(hi);
}

// Collects the bytes of scene.bin together with the bufferViews and accessors that describe them.
// Every view names buffer 0, the single buffer run() declares when any bytes were written.
struct Bin {
  schema::Bytes bytes;
  Json bufferViews = Json::array();
  Json accessors = Json::array();

  // Pads to 4 bytes, then appends `length` bytes that `fill` writes.
  template <typename Fill>
  std::size_t view(std::size_t length, std::optional<int> target, std::optional<std::size_t> stride, Fill&& fill) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    // The offset is taken after padding. For example, with 10 bytes already stored, two zero bytes
    // are added and the view starts at 12.
    const std::size_t offset = bytes.size();
    // The new bytes are zero-filled, so any byte `fill` leaves alone (such as the padding inside a
    // widened vertex stride) has a fixed value.
    bytes.resize(offset + length, 0);
    // `fill` must write only within [offset, offset + length). The pointer stays valid only until
    // the next call grows `bytes`.
    fill(bytes.data() + offset);
    Json v = Json::object();
    v["buffer"] = 0;
    v["byteOffset"] = offset;
    v["byteLength"] = length;
    // byteStride and target are emitted only when given. Animation data goes through floats(),
    // which passes neither, so its views carry no target.
    if (stride) v["byteStride"] = *stride;
    if (target) v["target"] = *target;
    bufferViews.push_back(std::move(v));
    return bufferViews.size() - 1;
  }

  // Returns the accessor's index, which is the number primitives and samplers store.
  std::size_t accessor(Json a) {
    accessors.push_back(std::move(a));
    return accessors.size() - 1;
  }

  // A float accessor of `components` per element in a view of its own.
  std::size_t floats(const std::vector<float>& values, std::size_t components, bool minMax) {
    // Floats are copied tightly packed into a view of their own, with no target and no stride.
    const std::size_t view = this->view(values.size() * 4, std::nullopt, std::nullopt,
                                        [&](std::uint8_t* out) { std::memcpy(out, values.data(), values.size() * 4); });
    Json a = Json::object();
    a["bufferView"] = view;
    a["componentType"] = kFloat;
    // Count is in elements. The integer division ignores a trailing partial element, so 7 floats
    // with 3 components give a count of 2.
    a["count"] = values.size() / components;
    a["type"] = gltfType(components);
    if (minMax) setBounds(a, values, components);
    return accessor(std::move(a));
  }
};

// For each datablock: the glTF mesh written for it, which stays empty when the datablock is
// procedural or wrote no primitive, and the morph target count of its first written primitive.
struct MeshInfo {
  std::optional<std::size_t> mesh;
  std::size_t targets = 0;
};

// Single-use worker behind bake(): run() is meant to be called once. It holds references to the
// manifest and the assets, which must outlive it. The write* steps fill the member lists, and
// run() then assembles them into the document.
class Baker {
 public:
  Baker(const Json& manifest, const AssetViews& assets) : manifest_(manifest), assets_(assets) {}
  BakeOutput run();

 private:
  void indexNodes();
  void checkCarrierParents(const char* list);
  void writeMeshes();
  std::optional<std::size_t> writeAttribute(const Json& attribute, const std::string& semantic, const std::string& owner);
  std::optional<std::size_t> writeIndices(const Json& indices, const std::string& owner);
  void writeMaterialsAndPictures();
  std::size_t materialFor(std::size_t material, const Json& attributes);
  void writeNodes();
  void writeLights();
  void writeCameras();
  void attachCarrier(const Json& record, Json node, const std::string& id);
  void writeAnimations();
  std::vector<float> clipFloats(const Json& ref, const std::string& what);
  void collectDegrade();

  // Held by reference: the Baker never owns or copies the manifest or the asset map.
  const Json& manifest_;
  const AssetViews& assets_;
  BakeOutput out_;
  Bin bin_;
  Json nodesOut_ = Json::array();
  Json meshes_ = Json::array();
  Json materials_ = Json::array();
  Json images_ = Json::array();
  Json textures_ = Json::array();
  Json samplers_ = Json::array();
  Json cameras_ = Json::array();
  Json lights_ = Json::array();
  Json animations_ = Json::array();
  std::vector<std::string> extensionsUsed_;

  // These point into the manifest and are null when the list is absent; every read goes through
  // listOr.
  const Json* nodes_ = nullptr;
  const Json* datablocks_ = nullptr;
  // Filled with emplace, so under a duplicated uid the first index keeps the key, and a missing
  // uid is keyed as "".
  std::unordered_map<std::string, std::size_t> nodeByUid_;
  std::unordered_map<std::string, std::size_t> datablockByUid_;
  std::vector<MeshInfo> meshOfDatablock_;
  // Holds one list per scene node, indexed like the manifest's nodes. attachCarrier later appends
  // carrier node indices to their parent's list, so run() writes "children" only after the lights
  // and cameras.
  std::vector<std::vector<std::size_t>> children_;  // per scene node, then carriers appended
  // Marks each node that has already been given a parent. run() makes every unmarked scene node a
  // root of scene 0.
  std::vector<bool> isChild_;
  // Carriers with no parent. They are added to the scene roots after the manifest's own nodes.
  std::vector<std::size_t> rootCarriers_;
  // Built by indexMaterials in run(). Its records give the material order that materials_ follows.
  MaterialIndex materialIndex_;
  // Materials written again without the pictures whose texture coordinates a
  // primitive lacks, by (material, sets the primitive has).
  std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> materialVariants_;
};

// Builds the uid lookups and the parent/child forest. It refuses unknown datablock references and
// bad child indices before any bytes are written. writeNodes and writeAnimations later call .at()
// on datablockByUid_, and that relies on the check made here.
void Baker::indexNodes() {
  nodes_ = listField(manifest_, "nodes");
  datablocks_ = listField(manifest_, "datablocks");
  const Json& datablocks = listOr(datablocks_);
  // A datablock with no uid is keyed as "". If two datablocks share a uid, the first one wins.
  for (std::size_t i = 0; i < datablocks.size(); ++i)
    datablockByUid_.emplace(textOr(datablocks[i], "uid", ""), i);
  const Json& nodes = listOr(nodes_);
  const std::size_t count = nodes.size();
  // One children list and one parent flag per node, sized before the loop so that a child index
  // can point at a later node.
  children_.assign(count, {});
  isChild_.assign(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& node = nodes[i];
    const std::string uid = textOr(node, "uid", "");
    // As with datablocks, the first node with a given uid keeps it for lookups by lights, cameras
    // and clip channels.
    nodeByUid_.emplace(uid, i);
    // A datablock field that is not a string is refused as well. Because of that, writeNodes can
    // read it with get<std::string> without checking the type.
    if (const Json* datablock = field(node, "datablock"))
      if (!datablock->is_string() || !datablockByUid_.count(datablock->get<std::string>()))
        fail(bake_error::kUnknownDatablock, "node references unknown datablock UID `" + dumpValue(*datablock) + "`");
    for (const Json& child : listOr(listField(node, "children"))) {
      // An index that is not a whole number, or is at least the node count, is refused. For
      // example, child 5 of a 5-node list fails.
      const auto index = wholeNumberOf(child);
      if (!index || *index >= count)
        fail(bake_error::kChildIndexOutOfBounds, "node `" + uid + "` has child index " + dumpValue(child) +
                                                   " out of bounds (node count " + std::to_string(count) + ")");
      // A forest, as glTF needs: a node keeps its first parent and never parents itself.
      const auto c = static_cast<std::size_t>(*index);
      // If nodes 0 and 1 both list child 2, node 2 stays under node 0 only, and node 1's entry is
      // dropped without error.
      if (c == i || isChild_[c]) continue;
      isChild_[c] = true;
      children_[i].push_back(c);
    }
  }
}

// A light or camera parent must be a string naming a scene node. attachCarrier relies on this
// check when it looks the parent up with .at().
void Baker::checkCarrierParents(const char* list) {
  for (const Json& record : listOr(listField(manifest_, list))) {
    const Json* parent = field(record, "parent");
    if (parent && (!parent->is_string() || !nodeByUid_.count(parent->get<std::string>())))
      fail(bake_error::kUnknownParent, "node `" + textOr(record, "id", "") + "` references unknown parent UID `" +
                                      dumpValue(*parent) + "`");
  }
}

// Copies one attribute from its blob into a vertex view of its own and returns the accessor. It
// returns nullopt when the attribute has no elements, so the caller leaves that semantic out.
std::optional<std::size_t> Baker::writeAttribute(const Json& attribute, const std::string& semantic,
                                                 const std::string& owner) {
  const Json* data = field(attribute, "data");
  if (!data) fail(bake_error::kInvalidGeometry, owner + ": attribute " + semantic + " has no `data`");
  const std::string type = textOr(attribute, "componentType", "");
  const std::string element = textOr(attribute, "elementType", "");
  // setBounds reads POSITION as three floats per element, so any other layout would make the
  // mandatory min/max meaningless. Such a layout is refused up front.
  if (semantic == "POSITION" && (type != "f32" || element != "vec3"))
    fail(bake_error::kInvalidPosition, "POSITION attribute must be f32 vec3 to compute mandatory min/max");
  // Resolves the blob that `data` names. The decoded floats below serve only for counting and
  // bounds; the bytes written are the raw source bytes.
  const schema::ByteView blob = blobOf(assets_, *data, owner);
  std::vector<float> values;
  std::size_t components = 0, size = 0;
  try {
    // Reading checks the layout against the blob (the same messages as every reader).
    values = schema::readAttribute(blob, attribute);
    components = schema::componentsOf(element);
    size = schema::componentSize(type);
  } catch (const schema::GeometryError& e) {
    // A schema geometry error is handed to failGeometry together with the owner label, such as
    // "datablock `x` primitive 0".
    failGeometry(owner, e);
  }
  // The element count. For example, 12 decoded floats of a vec3 give 4 elements.
  const std::size_t count = values.size() / components;
  if (count == 0) return std::nullopt;
  const std::size_t elementBytes = components * size;
  // The source stride is the record's byteStride when positive, otherwise the packed element size.
  // For example, u8 vec3 is read every 3 bytes.
  const std::size_t stride = static_cast<std::size_t>(numberOr(attribute, "byteStride", 0)) > 0
                                 ? static_cast<std::size_t>(numberOr(attribute, "byteStride", 0))
                                 : elementBytes;
  // A byteOffset that is missing or not a whole number counts as 0.
  const std::size_t offset = data->contains("byteOffset") ? wholeNumberOf((*data)["byteOffset"]).value_or(0) : 0;
  // Packed, except that vertex elements start on 4-byte boundaries as glTF requires.
  const std::size_t outStride = (elementBytes + 3) / 4 * 4;
  const std::size_t view = bin_.view(count * outStride, kArrayBuffer,
                                     outStride != elementBytes ? std::optional<std::size_t>(outStride) : std::nullopt,
                                     [&](std::uint8_t* out) {
                                       // Each element is copied from its source stride to its
                                       // output stride. Bytes that belong to other interleaved
                                       // attributes are left behind, and padding stays zero.
                                       const std::uint8_t* in = blob.data() + offset;
                                       for (std::size_t e = 0; e < count; ++e)
                                         std::memcpy(out + e * outStride, in + e * stride, elementBytes);
                                     });
  Json a = Json::object();
  a["bufferView"] = view;
  a["componentType"] = gltfComponentType(type);
  // glTF does not allow normalized on float or 32-bit unsigned accessors, so the flag is kept only
  // for the 8- and 16-bit types.
  if (attribute.value("normalized", false) && type != "f32" && type != "u32") a["normalized"] = true;
  a["count"] = count;
  a["type"] = gltfType(components);
  if (semantic == "POSITION") setBounds(a, values, 3);
  return bin_.accessor(std::move(a));
}

// Decodes the indices to check them and count them, then copies count × size raw bytes, contiguous
// from byteOffset. Index views get no stride.
std::optional<std::size_t> Baker::writeIndices(const Json& indices, const std::string& owner) {
  const Json* data = field(indices, "data");
  if (!data) fail(bake_error::kInvalidGeometry, owner + ": the index buffer has no `data`");
  const schema::ByteView blob = blobOf(assets_, *data, owner);
  std::size_t count = 0;
  try {
    count = schema::readIndices(blob, indices).size();
  } catch (const schema::GeometryError& e) {
    failGeometry(owner, e);
  }
  // If decoding yields no indices, the primitive is written without "indices", which glTF draws as
  // a non-indexed primitive.
  if (count == 0) return std::nullopt;
  const std::string type = textOr(indices, "componentType", "");
  // For example, 300 u16 indices take 600 bytes; the next view is then padded to 4-byte alignment.
  const std::size_t size = schema::componentSize(type);
  const std::size_t offset = data->contains("byteOffset") ? wholeNumberOf((*data)["byteOffset"]).value_or(0) : 0;
  const std::size_t view = bin_.view(count * size, kElementArrayBuffer, std::nullopt, [&](std::uint8_t* out) {
    std::memcpy(out, blob.data() + offset, count * size);
  });
  Json a = Json::object();
  a["bufferView"] = view;
  a["componentType"] = gltfComponentType(type);
  a["count"] = count;
  a["type"] = "SCALAR";
  return bin_.accessor(std::move(a));
}

// Writes one glTF mesh for each non-procedural datablock that keeps at least one primitive, and
// records it in meshOfDatablock_ and meshMap. It must run after writeMaterialsAndPictures, because
// materialFor reads and extends materials_.
void Baker::writeMeshes() {
  const Json& datablocks = listOr(datablocks_);
  meshOfDatablock_.assign(datablocks.size(), {});
  for (std::size_t d = 0; d < datablocks.size(); ++d) {
    const Json& datablock = datablocks[d];
    // A procedural datablock gets no mesh. Nodes that use it are written without "mesh" and count
    // 0 morph targets.
    if (field(datablock, "procedural")) continue;  // players build it from its recipe
    const std::string uid = textOr(datablock, "uid", "");
    Json primitives = Json::array();
    std::optional<std::size_t> targetCount;
    const Json& prims = listOr(listField(datablock, "primitives"));
    for (std::size_t k = 0; k < prims.size(); ++k) {
      const Json& prim = prims[k];
      const Json& attributes = listOr(listField(prim, "attributes"));
      // A primitive without attributes is skipped before anything is checked or written.
      if (attributes.empty()) continue;
      const Json* indices = field(prim, "indices");
      // An indexed draw of no indices draws nothing; glTF has no empty accessor.
      if (indices && indices->is_object() && indices->contains("count") && (*indices)["count"] == 0) continue;
      const std::string owner = "datablock `" + uid + "` primitive " + std::to_string(k);
      // Morph semantics first: a refused primitive writes nothing.
      for (const Json& target : listOr(listField(prim, "morphTargets")))
        if (target.is_array())
          for (const Json& attribute : target) {
            // Every morph semantic is checked before any attribute of this primitive is written.
            // One unsupported semantic fails the whole bake.
            const std::string semantic = gltfSemantic(attribute);
            if (semantic != "POSITION" && semantic != "NORMAL" && semantic != "TANGENT")
              fail(bake_error::kUnsupportedMorphSemantic, "unsupported morph-target semantic " + semantic +
                                                          " (glTF allows POSITION / NORMAL / TANGENT only)");
          }
      Json attrs = Json::object();
      for (const Json& attribute : attributes) {
        const std::string semantic = gltfSemantic(attribute);
        if (auto accessor = writeAttribute(attribute, semantic, owner)) attrs[semantic] = *accessor;
      }
      // If every attribute was empty, the primitive is dropped. Its material and indices are then
      // never looked at.
      if (attrs.empty()) continue;
      Json p = Json::object();
      p["attributes"] = std::move(attrs);
      if (indices)
        if (auto accessor = writeIndices(*indices, owner)) p["indices"] = *accessor;
      // A primitive with no material, or one the index cannot find, is written without "material".
      // Otherwise materialFor may substitute a variant.
      if (auto material = materialIndex_.find(prim.value("material", Json())))
        p["material"] = materialFor(*material, p["attributes"]);
      // A primitive with no topology is drawn as triangles.
      p["mode"] = gltfMode(textOr(prim, "topology", "triangles"));
      Json targets = Json::array();
      for (const Json& target : listOr(listField(prim, "morphTargets"))) {
        Json t = Json::object();
        if (target.is_array())
          for (const Json& attribute : target) {
            // A delta for an attribute the primitive lacks moves nothing, and glTF refuses it.
            const std::string semantic = gltfSemantic(attribute);
            // Only semantics the primitive's own attributes wrote can take deltas. For example, a
            // TANGENT delta on a primitive without TANGENT is dropped.
            if (!p["attributes"].contains(semantic)) continue;
            if (auto accessor = writeAttribute(attribute, semantic, owner)) t[semantic] = *accessor;
          }
        // A target left with no deltas is not written, so this primitive's target count can be
        // smaller than the manifest's list.
        if (!t.empty()) targets.push_back(std::move(t));
      }
      // The mesh's target count comes from the first primitive written. It sizes the mesh and node
      // weights and the expected width of "weights" channels.
      if (!targetCount) targetCount = targets.size();
      if (!targets.empty()) p["targets"] = std::move(targets);
      primitives.push_back(std::move(p));
    }
    // A datablock that kept no primitive gets no mesh and no meshMap entry, and its MeshInfo stays
    // empty.
    if (primitives.empty()) continue;
    Json mesh = Json::object();
    if (const std::string name = textOr(datablock, "name", ""); !name.empty()) mesh["name"] = name;
    mesh["primitives"] = std::move(primitives);
    const std::size_t targets = targetCount.value_or(0);
    // Mesh weights are written only when the mesh has targets. Non-numeric entries become 0 before
    // morphRestWeights shapes them for `targets`.
    if (const Json* weights = listField(datablock, "weights"); weights && !weights->empty() && targets > 0) {
      std::vector<double> own;
      for (const Json& w : *weights) own.push_back(w.is_number() ? w.get<double>() : 0.0);
      mesh["weights"] = schema::morphRestWeights(nullptr, &own, targets).weights;
    }
    meshes_.push_back(std::move(mesh));
    // The datablock's slot stores the index of the mesh just pushed and its target count.
    meshOfDatablock_[d] = MeshInfo{meshes_.size() - 1, targets};
    out_.meshMap.push_back(MeshIndex{uid, static_cast<std::uint32_t>(meshes_.size() - 1)});
  }
}

// Materials follow materialIndex_ order, so material index i in the manifest is glTF material i,
// and variants are appended after them. Images are written through archiveEntryNameOf. Textures
// keep source and sampler only while they point in range. Samplers keep only the enum values glTF
// lists.
void Baker::writeMaterialsAndPictures() {
  const Json& images = listOr(listField(manifest_, "images"));
  const Json& textures = listOr(listField(manifest_, "textures"));
  const Json& samplers = listOr(listField(manifest_, "samplers"));
  for (const Json* material : materialIndex_.records)
    materials_.push_back(gltfMaterial(*material, textures.size(), extensionsUsed_));
  for (const Json& image : images) {
    Json i = Json::object();
    i["uri"] = std::string(schema::archiveEntryNameOf(textOr(image, "uri", "")));
    if (const Json* mime = field(image, "mimeType"); mime && mime->is_string()) i["mimeType"] = *mime;
    images_.push_back(std::move(i));
  }
  for (const Json& texture : textures) {
    Json t = Json::object();
    if (const Json* source = field(texture, "source"))
      if (auto s = wholeNumberOf(*source); s && *s < images.size()) t["source"] = *s;
    if (const Json* sampler = field(texture, "sampler"))
      if (auto s = wholeNumberOf(*sampler); s && *s < samplers.size()) t["sampler"] = *s;
    textures_.push_back(std::move(t));
  }
  auto known = [](std::uint64_t v, std::initializer_list<std::uint64_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
  };
  for (const Json& sampler : samplers) {
    Json s = Json::object();
    auto copy = [&](const char* key, std::initializer_list<std::uint64_t> allowed) {
      if (const Json* v = field(sampler, key))
        if (auto n = wholeNumberOf(*v); n && known(*n, allowed)) s[key] = *n;
    };
    // Each list holds the values the glTF sampler schema accepts for that key. Any other value is
    // dropped, so the viewer's default applies.
    copy("magFilter", {9728, 9729});
    copy("minFilter", {9728, 9729, 9984, 9985, 9986, 9987});
    copy("wrapS", {33071, 33648, 10497});
    copy("wrapT", {33071, 33648, 10497});
    samplers_.push_back(std::move(s));
  }
}

// The texture-coordinate sets a glTF material's pictures read.
std::uint64_t texCoordSetsOf(const Json& info) {
  // Returns a bitmask of coordinate sets. For example, texCoord 2 gives 0b100, and an absent
  // texCoord means set 0, giving bit 0. A set of 64 or more sets every bit, so it counts as
  // missing unless a primitive has all 64 sets.
  const auto set = info.contains("texCoord") ? info["texCoord"].get<std::uint64_t>() : 0;
  return set < 64 ? std::uint64_t{1} << set : ~std::uint64_t{0};
}

// Visits every texture info of a glTF material, with a way to remove it.
template <typename Visit>
void forEachTextureInfo(Json& material, Visit&& visit) {
  // Any key longer than "Texture" that ends in it and holds an object counts as a texture info.
  // When `visit` returns false the entry is erased, and erase returns the next iterator, so the
  // loop continues without skipping an entry.
  auto visitIn = [&](Json& owner) {
    for (auto it = owner.begin(); it != owner.end();) {
      if (it.key().size() > 7 && it.key().compare(it.key().size() - 7, 7, "Texture") == 0 && it.value().is_object() &&
          !visit(it.value())) {
        it = owner.erase(it);
      } else {
        ++it;
      }
    }
  };
  // Searched in three places: top-level pictures such as normalTexture, those under
  // pbrMetallicRoughness, and those inside each extension object.
  visitIn(material);
  if (material.contains("pbrMetallicRoughness")) visitIn(material["pbrMetallicRoughness"]);
  if (material.contains("extensions"))
    for (auto& extension : material["extensions"]) visitIn(extension);
}

// translation / rotation / scale of a node record, left out at identity.
void writeTransform(Json& out, const Json& record) {
  // Each part is written only when numbersOf yields it and it differs from identity, so a default
  // transform leaves the node bare.
  if (auto t = numbersOf(record, "translation", 3); t && (*t != std::vector<double>{0, 0, 0})) out["translation"] = *t;
  if (auto r = numbersOf(record, "rotation", 4)) {
    // A zero-length quaternion is dropped. For example, (0,0,2,0) has length 2 and is written as
    // (0,0,1,0).
    const double length = std::sqrt((*r)[0] * (*r)[0] + (*r)[1] * (*r)[1] + (*r)[2] * (*r)[2] + (*r)[3] * (*r)[3]);
    if (length > 0.0 && (*r != std::vector<double>{0, 0, 0, 1})) {
      // glTF wants a unit quaternion; a slightly long one from rounding is scaled back.
      if (std::fabs(length - 1.0) > 1e-9)
        for (double& c : *r) c /= length;
      out["rotation"] = *r;
    }
  }
  if (auto s = numbersOf(record, "scale", 3); s && (*s != std::vector<double>{1, 1, 1})) out["scale"] = *s;
}

// Writes one glTF node per manifest node at the same index. That is why child indices in children_
// and nodeMap indices carry over unchanged. Carriers are appended after these by writeLights and
// writeCameras.
void Baker::writeNodes() {
  const Json& nodes = listOr(nodes_);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Json& node = nodes[i];
    Json n = Json::object();
    if (const std::string name = textOr(node, "name", ""); !name.empty()) n["name"] = name;
    writeTransform(n, node);
    std::optional<MeshInfo> mesh;
    if (const Json* datablock = field(node, "datablock")) {
      // This lookup cannot miss, because indexNodes refused every node whose datablock is not a
      // known uid.
      const MeshInfo& info = meshOfDatablock_[datablockByUid_.at(datablock->get<std::string>())];
      if (info.mesh) mesh = info;
    }
    if (mesh) n["mesh"] = *mesh->mesh;
    // Node weights need a mesh with targets. morphRestWeights takes the node's weights as the
    // first argument here, where meshes pass theirs as the second.
    if (const Json* weights = listField(node, "weights"); weights && !weights->empty() && mesh && mesh->targets > 0) {
      std::vector<double> own;
      for (const Json& w : *weights) own.push_back(w.is_number() ? w.get<double>() : 0.0);
      n["weights"] = schema::morphRestWeights(&own, nullptr, mesh->targets).weights;
    }
    nodesOut_.push_back(std::move(n));
    out_.nodeMap.push_back(IdIndex{textOr(node, "uid", ""), static_cast<std::uint32_t>(i)});
  }
}

// A glTF picture needs its texture-coordinate set on every primitive that
// wears it; a primitive without it wears the material without that picture.
std::size_t Baker::materialFor(std::size_t material, const Json& attributes) {
  // Builds a bitmask of the TEXCOORD_n sets this primitive wrote, for n from 0 to 63.
  std::uint64_t present = 0;
  for (std::uint64_t set = 0; set < 64; ++set)
    if (attributes.contains("TEXCOORD_" + std::to_string(set))) present |= std::uint64_t{1} << set;
  std::uint64_t needed = 0;
  // Collects the sets the material's pictures read. The visitor returns true, so nothing is
  // removed here.
  forEachTextureInfo(materials_[material], [&](const Json& info) {
    needed |= texCoordSetsOf(info);
    return true;
  });
  // For example, a material reading set 1 on a primitive with only TEXCOORD_0 gives present = 1
  // and needed = 2. Since 2 & ~1 is nonzero, a variant is needed. The same (material, present)
  // pair reuses one variant.
  if ((needed & ~present) == 0) return material;
  const auto key = std::make_pair(material, present);
  if (auto it = materialVariants_.find(key); it != materialVariants_.end()) return it->second;
  // The copy drops each picture that reads a set the primitive lacks. It is appended after the
  // originals, so every existing material index stays valid.
  Json variant = materials_[material];
  forEachTextureInfo(variant, [&](const Json& info) { return (texCoordSetsOf(info) & ~present) == 0; });
  materials_.push_back(std::move(variant));
  materialVariants_.emplace(key, materials_.size() - 1);
  return materials_.size() - 1;
}

// Appends a carrier node for a light or camera: its position and Euler
// rotation, under its parent's node when it has one.
void Baker::attachCarrier(const Json& record, Json node, const std::string& id) {
  // The index this carrier takes in nodesOut_, which is also its value in carrierMap and in its
  // parent's children.
  const std::size_t index = nodesOut_.size();
  const std::string name = textOr(record, "name", "");
  Json carrier = Json::object();
  // A carrier with no name is named after its id.
  carrier["name"] = name.empty() ? id : name;
  if (auto p = numbersOf(record, "position", 3); p && (*p != std::vector<double>{0, 0, 0})) carrier["translation"] = *p;
  if (auto r = numbersOf(record, "rotation", 3)) {
    // Lights always convert in XYZ order. Cameras read rotationOrder, and an unrecognised order
    // falls back to XYZ. The identity quaternion is left out.
    core::RotationOrder order = core::RotationOrder::Xyz;
    if (node.contains("camera"))
      order = core::parseRotationOrder(textOr(record, "rotationOrder", "xyz")).value_or(core::RotationOrder::Xyz);
    const core::Quatd q = core::eulerToQuat({(*r)[0], (*r)[1], (*r)[2]}, order);
    if (q != core::Quatd{0, 0, 0, 1}) carrier["rotation"] = Json::array({q[0], q[1], q[2], q[3]});
  }
  // The caller's camera or extensions fields are copied onto the carrier after its transform.
  for (auto it = node.begin(); it != node.end(); ++it) carrier[it.key()] = it.value();
  nodesOut_.push_back(std::move(carrier));
  // The .at() lookup relies on checkCarrierParents having refused unknown parents. A parented
  // carrier joins its parent's children, which run() writes after all carriers.
  if (const Json* parent = field(record, "parent"))
    children_[nodeByUid_.at(parent->get<std::string>())].push_back(index);
  else
    rootCarriers_.push_back(index);
  out_.carrierMap.push_back(IdIndex{id, static_cast<std::uint32_t>(index)});
}

// Each light record becomes one KHR_lights_punctual light plus a carrier node that points at it by
// its position in lights_.
void Baker::writeLights() {
  for (const Json& record : listOr(listField(manifest_, "lights"))) {
    const std::string id = textOr(record, "id", "");
    std::string type = textOr(record, "lightType", "directional");
    // Any type other than point or spot, including a missing one, becomes directional.
    if (type != "point" && type != "spot") type = "directional";
    Json light = Json::object();
    if (const std::string name = textOr(record, "name", ""); !name.empty()) light["name"] = name;
    light["type"] = type;
    auto color = numbersOf(record, "color", 3).value_or(std::vector<double>{1, 1, 1});
    // Colour channels are clamped to [0, 1], and intensity is raised to at least 0.
    for (double& c : color) c = std::clamp(c, 0.0, 1.0);
    light["color"] = color;
    light["intensity"] = std::max(0.0, numberOr(record, "intensity", 1.0));
    // Range is written only for point and spot lights, and only when positive.
    if (type != "directional")
      if (const double range = numberOr(record, "range", 0.0); range > 0.0) light["range"] = range;
    if (type == "spot") {
      // glTF: 0 ≤ inner < outer ≤ π/2.
      double outer = numberOr(record, "outerConeAngle", kPi / 4);
      // A cone that is not positive, NaN included, falls back to π/4, and the result is capped at
      // π/2. If inner is not below outer it is pulled under it: outer 0.5 with inner 0.6 gives
      // inner 0.4995.
      if (!(outer > 0.0)) outer = kPi / 4;
      outer = std::min(outer, kPi / 2);
      double inner = std::max(0.0, numberOr(record, "innerConeAngle", 0.0));
      if (inner >= outer) inner = outer * 0.999;
      light["spot"] = Json{{"innerConeAngle", inner}, {"outerConeAngle", outer}};
    }
    lights_.push_back(std::move(light));
    Json node = Json::object();
    node["extensions"] = Json{{"KHR_lights_punctual", Json{{"light", lights_.size() - 1}}}};
    attachCarrier(record, std::move(node), id);
  }
  // Added once, and only when at least one light was written.
  if (!lights_.empty()) extensionsUsed_.emplace_back("KHR_lights_punctual");
}

// Each camera record becomes a glTF camera plus a carrier node whose "camera" field is the
// camera's position in cameras_.
void Baker::writeCameras() {
  for (const Json& record : listOr(listField(manifest_, "cameras"))) {
    const std::string id = textOr(record, "id", "");
    Json camera = Json::object();
    if (const std::string name = textOr(record, "name", ""); !name.empty()) camera["name"] = name;
    const double znear = numberOr(record, "znear", 0.0);
    const double zfar = numberOr(record, "zfar", std::numeric_limits<double>::infinity());
    if (textOr(record, "kind", "perspective") == "orthographic") {
      // glTF requires all four; the editor's own defaults fill what is missing.
      double xmag = numberOr(record, "xmag", 10.0), ymag = numberOr(record, "ymag", 10.0);
      if (xmag == 0.0) xmag = 10.0;
      if (ymag == 0.0) ymag = 10.0;
      // For example, znear −1 with no zfar gives near 0 and far 1000. A zfar at or under near is
      // replaced the same way.
      const double near = std::max(0.0, znear);
      const double far = std::isfinite(zfar) && zfar > near ? zfar : near + 1000.0;
      camera["type"] = "orthographic";
      camera["orthographic"] = Json{{"xmag", xmag}, {"ymag", ymag}, {"zfar", far}, {"znear", near}};
    } else {
      Json p = Json::object();
      // aspectRatio is written only when positive. A yfov that is not positive becomes π/3.
      if (const double aspect = numberOr(record, "aspectRatio", 0.0); aspect > 0.0) p["aspectRatio"] = aspect;
      const double yfov = numberOr(record, "yfov", 0.0);
      p["yfov"] = yfov > 0.0 ? yfov : kPi / 3;
      // glTF wants a near plane above 0: a record at 0 gets 0.01 m (a thousandth of
      // the far plane when that is nearer than 10 m).
      double near = znear;
      // For example, zfar 5 gives near min(0.01, 0.005) = 0.005, and an infinite zfar gives 0.01.
      if (!(near > 0.0)) near = std::isfinite(zfar) && zfar > 0.0 ? std::min(0.01, zfar / 1000.0) : 0.01;
      // A far plane that is infinite or not beyond near is left out, which glTF reads as an
      // infinite projection.
      if (std::isfinite(zfar) && zfar > near) p["zfar"] = zfar;
      p["znear"] = near;
      camera["type"] = "perspective";
      camera["perspective"] = std::move(p);
    }
    cameras_.push_back(std::move(camera));
    Json node = Json::object();
    node["camera"] = cameras_.size() - 1;
    attachCarrier(record, std::move(node), id);
  }
}

// Reads a raw float slice for a clip channel. The range is checked as offset ≤ size and then
// length ≤ size − offset, so the sum cannot overflow. For example, a 100-byte blob with offset 96
// and length 8 is refused, because 8 > 4.
std::vector<float> Baker::clipFloats(const Json& ref, const std::string& what) {
  const Json* uri = field(ref, "uri");
  if (!uri || !uri->is_string()) fail(bake_error::kInvalidClipChannel, what + " has no uri");
  const std::string& text = uri->get_ref<const std::string&>();
  const schema::ByteView* blob = findAsset(assets_, text);
  if (!blob)
    fail(bake_error::kAssetNotFound,
         "datablock buffer blob `" + std::string(schema::archiveEntryNameOf(text)) + "` not found in asset source");
  const std::uint64_t offset = field(ref, "byteOffset") ? wholeNumberOf(ref["byteOffset"]).value_or(0) : 0;
  const std::uint64_t length = field(ref, "byteLength") ? wholeNumberOf(ref["byteLength"]).value_or(0) : 0;
  if (offset > blob->size() || length > blob->size() - offset)
    fail(bake_error::kAttributeOutOfBounds, "attribute view out of bounds in blob `" +
                                             std::string(schema::archiveEntryNameOf(text)) + "`: need " +
                                             std::to_string(length) + " bytes from offset " + std::to_string(offset) +
                                             ", blob is " + std::to_string(blob->size()) + " bytes");
  // Reads length / 4 floats, so trailing bytes beyond a multiple of 4 are not read. A zero length
  // gives an empty vector, which the caller refuses.
  std::vector<float> out(static_cast<std::size_t>(length / 4));
  if (!out.empty()) std::memcpy(out.data(), blob->data() + offset, out.size() * 4);
  return out;
}

// Each baked clip becomes a glTF animation built from its usable channels. A structural mismatch
// fails the bake. A channel glTF cannot hold is skipped, for example one with an unknown target,
// an unknown path or unfit key times. Only clips that keep a channel enter clipMap.
void Baker::writeAnimations() {
  for (const Json& clip : listOr(listField(manifest_, "bakedClips"))) {
    const std::string id = textOr(clip, "id", "");
    const std::string prefix = "baked clip `" + id + "`: ";
    Json samplers = Json::array(), channels = Json::array();
    for (const Json& ch : listOr(listField(clip, "channels"))) {
      const Json* countField = field(ch, "count");
      // A missing, non-whole or zero count is refused before any blob is read.
      const std::uint64_t count = countField ? wholeNumberOf(*countField).value_or(0) : 0;
      if (count == 0) fail(bake_error::kInvalidClipChannel, prefix + "a channel has no keyframes");
      const std::vector<float> times = clipFloats(ch.value("input", Json()), prefix + "the input");
      if (times.size() != count)
        fail(bake_error::kInvalidClipChannel,
             prefix + "input holds " + std::to_string(times.size()) + " times, the channel says " + std::to_string(count));
      std::vector<float> values = clipFloats(ch.value("output", Json()), prefix + "the output");
      const std::string interpolation = textOr(ch, "interpolation", "linear");
      const bool cubic = interpolation == "cubicSpline";
      // A cubic key stores an in-tangent, a value and an out-tangent. For example, a 2-key cubic
      // rotation holds 2 × 3 × 4 = 24 floats.
      const std::uint64_t perKey = cubic ? 3 : 1;
      if (values.empty() || values.size() % (count * perKey) != 0)
        fail(bake_error::kInvalidClipChannel, prefix + "output holds " + std::to_string(values.size()) +
                                              " values, not a whole number per " + std::to_string(count) +
                                              " keyframes");
      // The width per key value. For example, 6 floats over 2 linear keys give 3.
      const std::size_t width = values.size() / (count * perKey);
      const std::string path = textOr(ch, "path", "");
      const auto node = nodeByUid_.find(textOr(ch, "target", ""));
      std::optional<std::size_t> expected;
      // translation and scale expect 3, and rotation expects 4. weights expects the target count
      // of the node's mesh, or 0 when the node has no datablock. Any other path has no
      // expectation, so the channel is skipped below.
      if (path == "translation" || path == "scale") expected = 3;
      else if (path == "rotation") expected = 4;
      else if (path == "weights" && node != nodeByUid_.end()) {
        // Weights need one value per morph target of the node's mesh.
        expected = 0;
        // This lookup relies on indexNodes having refused unknown datablocks.
        if (const Json* datablock = field((*nodes_)[node->second], "datablock"))
          expected = meshOfDatablock_[datablockByUid_.at(datablock->get<std::string>())].targets;
      }
      // The width check runs even for a channel whose target is not a scene node, so a bad
      // translation width still fails the bake.
      if (expected && width != *expected)
        fail(bake_error::kInvalidClipChannel,
             prefix + path + " needs a different value width than " + std::to_string(width));
      // A channel whose target is not a scene node, or whose path glTF lacks, animates nothing.
      if (!expected || node == nodeByUid_.end()) continue;
      // glTF wants key times that start at 0 or later and rise strictly; the
      // players sample other keys too, from the manifest, so only glTF goes without.
      bool timesFit = std::isfinite(times[0]) && times[0] >= 0.0f;
      // Times must rise strictly. For example, {0, 0.5, 0.5} fails and the channel is skipped
      // without error.
      for (std::size_t k = 1; timesFit && k < times.size(); ++k) timesFit = times[k] > times[k - 1];
      if (!timesFit) continue;
      std::string gltfInterpolation = cubic ? "CUBICSPLINE" : interpolation == "step" ? "STEP" : "LINEAR";
      // The slice [width, 2·width) is the key's value between its two tangents.
      if (cubic && count == 1) {
        // A spline needs two keys in glTF; one key holds its value.
        values = std::vector<float>(values.begin() + static_cast<std::ptrdiff_t>(width),
                                    values.begin() + static_cast<std::ptrdiff_t>(2 * width));
        gltfInterpolation = "STEP";
      }
      // Each linear or step quaternion more than 1e-6 away from unit length is rescaled. Cubic
      // outputs also hold tangents, which are not unit quaternions, so they are left alone.
      if (path == "rotation" && gltfInterpolation != "CUBICSPLINE")
        for (std::size_t k = 0; k + 3 < values.size(); k += 4) {
          const double l = std::sqrt(double(values[k]) * values[k] + double(values[k + 1]) * values[k + 1] +
                                     double(values[k + 2]) * values[k + 2] + double(values[k + 3]) * values[k + 3]);
          if (l > 0.0 && std::fabs(l - 1.0) > 1e-6)
            for (std::size_t c = 0; c < 4; ++c) values[k + c] = static_cast<float>(values[k + c] / l);
        }
      // The input accessor gets min and max, which glTF requires on animation inputs.
      const std::size_t input = bin_.floats(times, 1, true);
      // A weights output is written as a scalar accessor of keys × targets values, as glTF lays
      // weights out.
      const std::size_t output = bin_.floats(values, path == "weights" ? 1 : width, false);
      samplers.push_back(Json{{"input", input},
                              {"interpolation", gltfInterpolation},
                              {"output", output}});
      // The node's manifest index is also its glTF node index, because writeNodes keeps the order.
      channels.push_back(Json{{"sampler", samplers.size() - 1}, {"target", Json{{"node", node->second}, {"path", path}}}});
    }
    // glTF has no animation without channels: a clip whose data was lost gets none.
    if (channels.empty()) continue;
    Json animation = Json::object();
    if (const std::string name = textOr(clip, "name", ""); !name.empty()) animation["name"] = name;
    animation["channels"] = std::move(channels);
    animation["samplers"] = std::move(samplers);
    animations_.push_back(std::move(animation));
    out_.clipMap.push_back(IdIndex{id, static_cast<std::uint32_t>(animations_.size() - 1)});
  }
}

// Lists the manifest features this bake has no glTF form for, in the fixed order of `categories`.
// It sets status to "baked", or for example "baked (degraded: events, tags)".
void Baker::collectDegrade() {
  auto nonEmpty = [](const Json* v) { return v && (v->is_array() || v->is_object()) && !v->empty(); };
  const Json* scene = field(manifest_, "scene");
  static const Json kNoScene = Json::object();
  const Json& s = scene ? *scene : kNoScene;
  bool tags = false, procedural = false, text = false;
  for (const Json& node : listOr(nodes_)) tags = tags || nonEmpty(field(node, "tags"));
  for (const Json& datablock : listOr(datablocks_))
    if (const Json* recipe = field(datablock, "procedural"))
      (textOr(*recipe, "type", "") == "text" ? text : procedural) = true;
  const Json* graph = field(manifest_, "bindingsGraph");
  // The presence tests differ by category. Most need a non-empty list or object, while
  // renderSettings and environmentSettings count as present whenever the key exists.
  const std::pair<const char*, bool> categories[] = {
      {"stateMachines", nonEmpty(field(s, "stateMachines")) || nonEmpty(field(s, "states"))},
      {"inputs", nonEmpty(field(manifest_, "bindings"))},
      {"bindingsGraph", (graph && nonEmpty(field(*graph, "nodes"))) || nonEmpty(field(manifest_, "dataBindings"))},
      {"events", nonEmpty(field(manifest_, "events"))},
      {"listeners", nonEmpty(field(manifest_, "listeners"))},
      {"timelines", nonEmpty(field(manifest_, "timelines"))},
      {"generators", nonEmpty(field(manifest_, "generators"))},
      {"effectors", nonEmpty(field(manifest_, "effectors"))},
      {"fields", nonEmpty(field(manifest_, "fields"))},
      {"deformers", nonEmpty(field(manifest_, "deformers"))},
      {"tags", tags},
      {"proceduralGeometry", procedural},
      {"text", text},
      {"renderSettings", field(manifest_, "renderSettings") != nullptr},
      {"environmentSettings", field(manifest_, "environmentSettings") != nullptr || field(s, "environment") != nullptr},
  };
  for (const auto& [name, present] : categories)
    if (present) out_.degrade.emplace_back(name);
  out_.status = "baked";
  if (!out_.degrade.empty()) {
    out_.status += " (degraded: ";
    for (std::size_t i = 0; i < out_.degrade.size(); ++i) out_.status += (i ? ", " : "") + out_.degrade[i];
    out_.status += ")";
  }
}

// Indexing and every reference check run before anything is written. After that, each writer
// appends to the lists the earlier steps left, and the document is assembled last.
BakeOutput Baker::run() {
  requireManifestObject(manifest_);
  materialIndex_ = indexMaterials(manifest_);
  // 1. The scene graph and what it refers to, before anything is written.
  indexNodes();
  checkCarrierParents("lights");
  checkCarrierParents("cameras");
  // 2–4. Materials and pictures first: a primitive may need a variant of its material.
  writeMaterialsAndPictures();
  writeMeshes();
  writeNodes();
  // 5. Carriers after the scene nodes: lights, then cameras.
  writeLights();
  writeCameras();
  // Children are written only now, once the carriers have joined their parents' lists.
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (!children_[i].empty()) nodesOut_[i]["children"] = children_[i];
  // 6. Baked clips.
  writeAnimations();
  // 7. What has no glTF form.
  collectDegrade();

  // 8. The document; empty lists are left out.
  Json gltf = Json::object();
  // Every document carries the same asset record, with version "2.0".
  gltf["asset"] = Json{{"version", "2.0"}, {"generator", "orbel-exporter 0.0.1"}};
  if (!extensionsUsed_.empty()) gltf["extensionsUsed"] = extensionsUsed_;
  if (!lights_.empty()) gltf["extensions"] = Json{{"KHR_lights_punctual", Json{{"lights", lights_}}}};
  Json scene = Json::object();
  Json roots = Json::array();
  // The roots are the manifest nodes without a parent, in index order, followed by the parentless
  // carriers.
  for (std::size_t i = 0; i < isChild_.size(); ++i)
    if (!isChild_[i]) roots.push_back(i);
  for (std::size_t c : rootCarriers_) roots.push_back(c);
  if (!roots.empty()) scene["nodes"] = std::move(roots);
  // Scene 0 is always present and selected, even when it has no nodes.
  gltf["scene"] = 0;
  gltf["scenes"] = Json::array({std::move(scene)});
  // Moves each non-empty list into the document, so these members must not be read after this
  // point.
  auto put = [&gltf](const char* key, Json& list) {
    if (!list.empty()) gltf[key] = std::move(list);
  };
  put("nodes", nodesOut_);
  put("meshes", meshes_);
  put("materials", materials_);
  put("textures", textures_);
  put("images", images_);
  put("samplers", samplers_);
  put("cameras", cameras_);
  put("animations", animations_);
  put("accessors", bin_.accessors);
  put("bufferViews", bin_.bufferViews);
  // glTF has no empty buffer: a scene with no stored data has none.
  if (!bin_.bytes.empty())
    gltf["buffers"] = Json::array({Json{{"byteLength", bin_.bytes.size()}, {"uri", "scene.bin"}}});
  std::string text;
  try {
    // dump throws when a string holds invalid UTF-8, and that becomes a kSerialize refusal.
    text = gltf.dump(2) + "\n";
  } catch (const Json::exception& e) {
    fail(bake_error::kSerialize, std::string("glTF serialisation failed: ") + e.what());
  }
  out_.gltfBytes.assign(text.begin(), text.end());
  out_.bin = std::move(bin_.bytes);
  // Moves the maps, degrade list and status gathered by the steps above into the result.
  return std::move(out_);
}

}  // namespace

// Builds a new Baker for each call, so nothing carries over from one bake to the next.
BakeOutput bake(const Json& manifest, const AssetViews& assets) { return Baker(manifest, assets).run(); }

// Builds the printable record. Because Json is ordered_json, its keys keep the order written here.
Json bakeOutputRecord(const BakeOutput& output) {
  auto ids = [](const std::vector<IdIndex>& rows) {
    Json list = Json::array();
    for (const IdIndex& row : rows) list.push_back(Json{{"id", row.id}, {"gltfIndex", row.gltfIndex}});
    return list;
  };
  Json meshes = Json::array();
  for (const MeshIndex& row : output.meshMap) meshes.push_back(Json{{"uid", row.uid}, {"gltfMeshIndex", row.gltfMeshIndex}});
  return Json{{"nodeMap", ids(output.nodeMap)},     {"meshMap", std::move(meshes)},
              {"carrierMap", ids(output.carrierMap)}, {"clipMap", ids(output.clipMap)},
              {"degrade", output.degrade},           {"status", output.status}};
}

}  // namespace orbel::exporter
