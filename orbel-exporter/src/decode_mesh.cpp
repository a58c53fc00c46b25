// The drawable mesh of one datablock, for an editor that draws a datablock a
// generator uses as a module.

#include "bake_internal.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/geometry.h"

namespace orbel::exporter {

using namespace detail;

// The first datablock whose uid matches is used, and each of its primitives becomes an object of
// flat float arrays plus the resolved material record and base-colour image path.
Json decodeDatablockMesh(const Json& manifest, std::string_view uid, const AssetViews& assets) {
  requireManifestObject(manifest);
  const Json* datablock = nullptr;
  if (const Json* list = listField(manifest, "datablocks"))
    for (const Json& d : *list)
      if (textOr(d, "uid", "") == uid) {
        datablock = &d;
        break;
      }
  if (!datablock) fail(bake_error::kUnknownDatablock, "unknown datablock UID `" + std::string(uid) + "`");

  const MaterialIndex materials = indexMaterials(manifest);
  const Json* textureList = listField(manifest, "textures");
  const Json* imageList = listField(manifest, "images");
  // surfaceTexture only yields indices below this count, which keeps the lookup in imageOf within
  // the texture table.
  const std::size_t textureCount = textureList ? textureList->size() : 0;
  // The archive path of the picture a texture shows, or null.
  auto imageOf = [&](const std::optional<Json>& info) -> Json {
    if (!info || !textureList || !imageList) return nullptr;
    // The index here comes from surfaceTexture bounded by textureCount, so it is in range; the
    // texture's source must still be a whole number below the image count.
    const Json& texture = (*textureList)[(*info)["index"].get<std::size_t>()];
    const Json* source = field(texture, "source");
    const auto s = source ? wholeNumberOf(*source) : std::nullopt;
    if (!s || *s >= imageList->size()) return nullptr;
    // The image uri is given in its archiveEntryNameOf form, and a missing uri gives that form of
    // the empty text.
    return std::string(schema::archiveEntryNameOf(textOr((*imageList)[*s], "uri", "")));
  };

  // Any non-null `procedural` value skips attribute and index reading, so such primitives keep
  // their topology and material but have empty arrays, vertexCount 0 and null indices.
  const bool procedural = field(*datablock, "procedural") != nullptr;
  Json primitives = Json::array();
  const Json* prims = listField(*datablock, "primitives");
  for (std::size_t k = 0; prims && k < prims->size(); ++k) {
    const Json& prim = (*prims)[k];
    const std::string owner = "datablock `" + std::string(uid) + "` primitive " + std::to_string(k);
    Json p = Json::object();
    p["topology"] = textOr(prim, "topology", "triangles");
    // Only a string slug is looked up or reported; a non-object primitive or a non-string material
    // gives null for both.
    const Json slug = prim.is_object() ? prim.value("material", Json()) : Json();
    p["material"] = slug.is_string() ? slug : Json();
    const auto material = materials.find(slug);
    p["materialRecord"] = material ? *materials.records[*material] : Json();
    p["baseColorImage"] =
        material ? imageOf(surfaceTexture(*materials.records[*material], "baseColor", "baseColorTexture", textureCount))
                 : Json();
    Json positions = Json::array(), normals = Json::array(), texcoords = Json::array(), texcoords1 = Json::array(),
         colors = Json::array();
    std::size_t vertexCount = 0;
    if (!procedural)
      for (const Json& attribute : listOr(listField(prim, "attributes"))) {
        const std::string semantic = gltfSemantic(attribute);
        if (semantic != "POSITION" && semantic != "NORMAL" && semantic != "TEXCOORD_0" && semantic != "TEXCOORD_1" &&
            semantic != "COLOR_0")
          continue;
        const Json* data = field(attribute, "data");
        if (!data) fail(bake_error::kInvalidGeometry, owner + ": attribute " + semantic + " has no `data`");
        if (semantic == "POSITION" &&
            (textOr(attribute, "componentType", "") != "f32" || textOr(attribute, "elementType", "") != "vec3"))
          fail(bake_error::kInvalidPosition, "POSITION attribute must be f32 vec3 to compute mandatory min/max");
        const schema::ByteView blob = blobOf(assets, *data, owner);
        std::vector<float> values;
        std::size_t components = 0;
        try {
          values = schema::readAttribute(blob, attribute);
          components = schema::componentsOf(textOr(attribute, "elementType", ""));
        } catch (const schema::GeometryError& e) {
          // failGeometry never returns, so values and components are only used after a successful
          // read.
          failGeometry(owner, e);
        }
        if (semantic == "POSITION") {
          positions = values;
          // Floats are counted as triples: 36 floats give a vertexCount of 12. A later POSITION
          // attribute replaces an earlier one.
          vertexCount = values.size() / 3;
        } else if (semantic == "NORMAL") {
          normals = values;
        } else if (semantic == "TEXCOORD_0") {
          texcoords = values;
        } else if (semantic == "TEXCOORD_1") {
          texcoords1 = values;
        } else {
          // Colours as RGBA, a missing alpha read as 1.
          for (std::size_t i = 0; i + components <= values.size(); i += components) {
            for (std::size_t c = 0; c < 4; ++c) colors.push_back(c < components ? values[i + c] : 1.0f);
          }
        }
      }
    Json indices = nullptr;
    // Indices stay null when the datablock is procedural or the primitive has no `indices`;
    // otherwise they are whatever readIndices returns.
    if (const Json* ib = procedural ? nullptr : field(prim, "indices")) {
      const Json* data = field(*ib, "data");
      if (!data) fail(bake_error::kInvalidGeometry, owner + ": the index buffer has no `data`");
      const schema::ByteView blob = blobOf(assets, *data, owner);
      try {
        indices = schema::readIndices(blob, *ib);
      } catch (const schema::GeometryError& e) {
        failGeometry(owner, e);
      }
    }
    p["vertexCount"] = vertexCount;
    p["positions"] = std::move(positions);
    p["normals"] = std::move(normals);
    p["texcoords"] = std::move(texcoords);
    p["texcoords1"] = std::move(texcoords1);
    p["colors"] = std::move(colors);
    p["indices"] = std::move(indices);
    primitives.push_back(std::move(p));
  }
  Json out = Json::object();
  out["uid"] = std::string(uid);
  out["name"] = textOr(*datablock, "name", "");
  // The procedural description is copied unchanged, while a non-procedural datablock gets null
  // here.
  out["procedural"] = procedural ? (*datablock)["procedural"] : Json();
  out["primitives"] = std::move(primitives);
  return out;
}

}  // namespace orbel::exporter
