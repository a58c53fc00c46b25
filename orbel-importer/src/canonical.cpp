// The end both paths share: the canonical manifest is checked, baked into
// scene.gltf and scene.bin, given the bake's metadata maps, checked again and
// written as the canonical archive; the editor's node, camera and light rows
// are read off the same manifest.

#include <algorithm>

#include "internal.h"
#include "orbel/exporter/bake.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/uid.h"
#include "orbel/schema/version.h"

namespace orbel::importer::detail {

namespace {

// Copies the value, or gives JSON null, so each row holds the key either way.
Json nullable(const Json& record, const char* key) { return record.contains(key) ? record[key] : Json(nullptr); }

Json nodeRows(const Json& manifest, const std::map<std::string, std::uint32_t, std::less<>>& gltfIndex) {
  const Json& nodes = manifest["nodes"];
  std::vector<Json> parent(nodes.size(), nullptr);
  // A child entry counts only when it is a non-negative integer inside the node list. A node
  // listed under two parents gets the later parent in list order, and a node never listed keeps a
  // null parentId.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].contains("children"))
      for (const auto& child : nodes[i]["children"])
        if (child.is_number_integer() && child.get<std::int64_t>() >= 0 &&
            child.get<std::uint64_t>() < nodes.size())
          parent[child.get<std::size_t>()] = nodes[i]["uid"];
  Json rows = Json::array();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Json& node = nodes[i];
    const std::string uid = node["uid"].get<std::string>();
    // Nodes the bake did not place get a null gltfIndex.
    auto it = gltfIndex.find(uid);
    rows.push_back(Json{{"id", uid},
                        {"name", node.value("name", std::string())},
                        {"parentId", parent[i]},
                        {"gltfIndex", it != gltfIndex.end() ? Json(it->second) : Json(nullptr)},
                        {"translation", node.value("translation", Json::array({0.0, 0.0, 0.0}))},
                        {"rotation", node.value("rotation", Json::array({0.0, 0.0, 0.0, 1.0}))},
                        {"scale", node.value("scale", Json::array({1.0, 1.0, 1.0}))},
                        {"visible", node.value("visible", true)}});
  }
  return rows;
}

Json cameraRows(const Json& manifest) {
  Json rows = Json::array();
  for (const auto& camera : manifest["cameras"]) {
    const std::string kind = camera.value("kind", std::string("perspective"));
    Json row{{"id", camera["id"]}, {"name", camera.value("name", std::string())}, {"kind", kind}};
    // Orthographic cameras carry xmag and ymag; every other kind, perspective by default, carries
    // yfov and aspectRatio. znear defaults to 0 and zfar to null.
    if (kind == "orthographic") {
      row["xmag"] = nullable(camera, "xmag");
      row["ymag"] = nullable(camera, "ymag");
    } else {
      row["yfov"] = nullable(camera, "yfov");
      row["aspectRatio"] = nullable(camera, "aspectRatio");
    }
    row["znear"] = camera.value("znear", Json(0.0));
    row["zfar"] = nullable(camera, "zfar");
    rows.push_back(std::move(row));
  }
  return rows;
}

Json lightRows(const Json& manifest) {
  Json rows = Json::array();
  for (const auto& light : manifest["lights"]) {
    const std::string type = light.value("lightType", std::string("directional"));
    Json row{{"id", light["id"]},
             {"name", light.value("name", std::string())},
             {"light_type", type},
             {"color", light.value("color", Json::array({1.0, 1.0, 1.0}))},
             {"intensity", light.value("intensity", Json(1.0))},
             {"range", nullable(light, "range")}};
    // Only spot lights get cone angles. Missing color reads as white and missing intensity as 1.
    if (type == "spot") {
      row["inner_cone_angle"] = nullable(light, "innerConeAngle");
      row["outer_cone_angle"] = nullable(light, "outerConeAngle");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Steps run in order: uid check, manifest check, bake, metadata maps from the bake, a second check
// that covers those maps, archive write, viewport model, editor rows.
ImportResult finishImport(SceneParts parts, const FinishOptions& finish, Minter& ids, Warnings& warnings) {
  Json& manifest = parts.manifest;
  for (std::size_t i = 0; i < manifest["nodes"].size(); ++i) {
    const Json& uid = manifest["nodes"][i]["uid"];
    // A non-string uid is dumped to text so the uid check can report it.
    const std::string text = uid.is_string() ? uid.get<std::string>() : uid.dump();
    if (auto problem = schema::mintedUidProblem(text))
      failAs(finish.bakeFailureKind, "node " + std::to_string(i) + " has no valid uid: " + *problem);
  }
  checkManifest(manifest);

  exporter::AssetViews views;
  // The views borrow bytes from parts.blobs, which outlive the bake inside this function.
  for (const auto& [name, bytes] : parts.blobs) views.emplace(name, schema::ByteView(bytes));
  exporter::BakeOutput baked;
  try {
    baked = exporter::bake(manifest, views);
  } catch (const exporter::BakeError& e) {
    // The caller chooses which failure kind a bake error is reported as.
    failAs(finish.bakeFailureKind, "canonical manifest invalid: " + e.kind() + ": " + std::string(e.what()));
  }
  Json nodeMeta = Json::array();
  // The same bake indices feed the gltfIndex column of the editor's node rows.
  std::map<std::string, std::uint32_t, std::less<>> nodeIndex;
  for (const auto& entry : baked.nodeMap) {
    nodeMeta.push_back(Json{{"id", entry.id}, {"gltfIndex", entry.gltfIndex}});
    nodeIndex.emplace(entry.id, entry.gltfIndex);
  }
  Json meshMeta = Json::array();
  for (const auto& entry : baked.meshMap) meshMeta.push_back(Json{{"uid", entry.uid}, {"gltfMeshIndex", entry.gltfMeshIndex}});
  Json carrierMeta = Json::array();
  for (const auto& entry : baked.carrierMap) carrierMeta.push_back(Json{{"id", entry.id}, {"gltfIndex", entry.gltfIndex}});
  manifest["nodeMetadata"] = std::move(nodeMeta);
  manifest["meshMetadata"] = std::move(meshMeta);
  manifest["carrierMetadata"] = std::move(carrierMeta);
  checkManifest(manifest);
  if (finish.clock) finish.clock->mark("pipeline");

  // The manifest is written as 2-space indented JSON ending in a newline.
  const std::string text = manifest.dump(2) + "\n";
  std::vector<schema::StoredEntryView> entries;
  entries.push_back({"manifest.json", schema::asBytes(text)});
  entries.push_back({"scene.gltf", baked.gltfBytes});
  entries.push_back({"scene.bin", baked.bin});
  // Entries go in as manifest.json, scene.gltf and scene.bin, then the kept blobs in map order.
  // They point into text, baked and parts, which all live until the write returns.
  for (const auto& [name, bytes] : parts.blobs) entries.push_back({name, bytes});
  ImportResult result;
  try {
    result.orbBytes = schema::writeStoredArchive(entries);
  } catch (const schema::ArchiveWriteError& e) {
    fail(code::kArchiveIo, "archive I/O: " + std::string(e.what()));
  }
  // Either rebuilds the viewport model from the baked output, or hands on the one the import path
  // already supplied.
  result.sceneGlb = finish.viewportFromCanonical ? viewportGlbOfCanonical(baked.gltfBytes, baked.bin, parts.blobs)
                                                 : std::move(parts.sceneGlb);
  // Each import gets a fresh project id. The name comes from the options when given, else the
  // path's default, such as "Orbel Project" for archives.
  result.metadata = Json{{"projectId", ids.uuid()},
                         {"projectName", finish.projectName.value_or(parts.defaultProjectName)},
                         {"nodes", nodeRows(manifest, nodeIndex)},
                         {"cameras", cameraRows(manifest)},
                         {"lights", lightRows(manifest)}};
  result.canonicalManifest = std::move(manifest);
  result.sourceFormat = finish.sourceFormat;
  // Taken last, so warnings from the import path and from this finishing step are all returned.
  result.warnings = warnings.take();
  if (finish.clock) finish.clock->mark("serialise");
  return result;
}

}  // namespace orbel::importer::detail
