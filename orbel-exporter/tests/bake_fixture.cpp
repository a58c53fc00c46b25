/*
 * Checks a baked glTF document and its binary buffer against core glTF rules and the exporter's
 * own conventions: one buffer named scene.bin, no empty top-level lists, and a fixed generator
 * string. expectStructurallyValid walks buffers, views, accessors, meshes, nodes, scene roots,
 * materials, textures, cameras and animations in that order. Later sections reuse what earlier
 * ones gathered. Each mesh's morph-target count is used for node weights and weights channels. The
 * set of child indices is what scene roots are checked against. Most checks are EXPECTs, so one
 * call reports every broken rule. The ASSERTs end the call early where going on would index
 * missing data.
 */
#include "bake_fixture.h"

#include <cmath>
#include <set>

namespace orbel::exporter::testing {
namespace {

// Byte size of a glTF componentType code. 5120/5121 are the 8-bit types and 5122/5123 the 16-bit
// ones. Any other code, such as float or 32-bit unsigned, counts as 4 bytes.
std::size_t componentBytes(int type) {
  switch (type) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    default: return 4;
  }
}

// Components per element of an accessor type. Anything other than SCALAR, VEC2 or VEC3 counts as
// 4.
std::size_t componentsOf(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  return 4;
}

}  // namespace

void expectStructurallyValid(const Json& gltf, const Bytes& bin) {
  ASSERT_TRUE(gltf.is_object());
  EXPECT_EQ(gltf["asset"]["version"], "2.0");
  EXPECT_EQ(gltf["asset"]["generator"], "orbel-exporter 0.0.1");
  // Top-level arrays must be left out rather than written empty.
  for (auto it = gltf.begin(); it != gltf.end(); ++it)
    if (it.value().is_array()) { EXPECT_FALSE(it.value().empty()) << "empty top-level list " << it.key(); }
  // A missing list counts as 0 entries, so any index into it fails expectIndex.
  auto count = [&](const char* key) -> std::size_t { return gltf.contains(key) ? gltf[key].size() : 0; };
  auto expectIndex = [&](const Json& v, const char* list, const std::string& where) {
    // Indices must be unsigned JSON integers, so -1, or 1 written as a float, fails even when in
    // range.
    EXPECT_TRUE(v.is_number_unsigned() && v.get<std::size_t>() < count(list)) << where << " → " << list << " " << v;
  };

  if (gltf.contains("buffers")) {
    ASSERT_EQ(gltf["buffers"].size(), 1u);
    EXPECT_EQ(gltf["buffers"][0]["uri"], "scene.bin");
    EXPECT_EQ(gltf["buffers"][0]["byteLength"], bin.size());
    EXPECT_GT(bin.size(), 0u);
  } else {
    // With no buffer, the binary chunk must be empty and no buffer views may exist.
    EXPECT_TRUE(bin.empty());
    EXPECT_FALSE(gltf.contains("bufferViews"));
  }
  for (const Json& v : gltf.value("bufferViews", Json::array())) {
    EXPECT_EQ(v["buffer"], 0);
    const auto offset = v["byteOffset"].get<std::size_t>();
    const auto length = v["byteLength"].get<std::size_t>();
    // Views start 4-aligned. A stride, when present, is a multiple of 4 from 4 to 252.
    EXPECT_EQ(offset % 4, 0u) << v;
    EXPECT_GE(length, 1u);
    EXPECT_LE(offset + length, bin.size()) << v;
    if (v.contains("byteStride")) {
      EXPECT_EQ(v["byteStride"].get<std::size_t>() % 4, 0u);
      EXPECT_GE(v["byteStride"].get<std::size_t>(), 4u);
      EXPECT_LE(v["byteStride"].get<std::size_t>(), 252u);
    }
  }
  std::vector<std::size_t> accessorCount;
  for (const Json& a : gltf.value("accessors", Json::array())) {
    expectIndex(a["bufferView"], "bufferViews", "accessor");
    const auto n = a["count"].get<std::size_t>();
    accessorCount.push_back(n);
    EXPECT_GE(n, 1u);
    const int type = a["componentType"].get<int>();
    const std::size_t element = componentBytes(type) * componentsOf(a["type"].get<std::string>());
    if (a.contains("normalized")) {
      EXPECT_EQ(a["normalized"], true);
      EXPECT_TRUE(type != 5126 && type != 5125) << a;
    }
    // Skips the fit check when the view index is bad; expectIndex has already reported it.
    if (!a["bufferView"].is_number_unsigned() || a["bufferView"].get<std::size_t>() >= count("bufferViews")) continue;
    const Json& view = gltf["bufferViews"][a["bufferView"].get<std::size_t>()];
    // Without byteStride the data is tightly packed, so the element size acts as the stride.
    const std::size_t stride = view.value("byteStride", element);
    EXPECT_GE(stride, element);
    // The last element starts at (n-1)·stride and must end inside the view. For example, 3 float
    // VEC3s at stride 12 need 2·12 + 12 = 36 bytes.
    EXPECT_LE((n - 1) * stride + element, view["byteLength"].get<std::size_t>()) << a;
  }
  auto accessor = [&](const Json& index) -> const Json& { return gltf["accessors"][index.get<std::size_t>()]; };
  auto viewOf = [&](const Json& a) -> const Json& { return gltf["bufferViews"][a["bufferView"].get<std::size_t>()]; };
  auto expectPosition = [&](const Json& a) {
    EXPECT_EQ(a["componentType"], 5126);
    EXPECT_EQ(a["type"], "VEC3");
    EXPECT_TRUE(a.contains("min") && a.contains("max")) << "POSITION needs min/max: " << a;
  };

  std::vector<std::size_t> meshTargets;
  for (const Json& mesh : gltf.value("meshes", Json::array())) {
    ASSERT_FALSE(mesh["primitives"].empty());
    std::optional<std::size_t> targets;
    for (const Json& p : mesh["primitives"]) {
      ASSERT_FALSE(p["attributes"].empty());
      std::optional<std::size_t> vertices;
      for (auto it = p["attributes"].begin(); it != p["attributes"].end(); ++it) {
        expectIndex(it.value(), "accessors", "attribute " + it.key());
        const Json& a = accessor(it.value());
        // The first attribute's count becomes the vertex count, which every other attribute and
        // every morph target must match.
        if (!vertices) vertices = a["count"].get<std::size_t>();
        EXPECT_EQ(a["count"].get<std::size_t>(), *vertices) << "attribute counts differ";
        // A missing target reads as 0 and fails. Vertex data must sit in 34962 views and indices
        // in 34963 views without stride: glTF's array and element-array buffer targets.
        EXPECT_EQ(viewOf(a).value("target", 0), 34962);
        if (it.key() == "POSITION") expectPosition(a);
      }
      if (p.contains("indices")) {
        expectIndex(p["indices"], "accessors", "indices");
        const Json& a = accessor(p["indices"]);
        EXPECT_FALSE(a.contains("normalized"));
        // Index accessors may be unsigned byte, short or int only.
        EXPECT_TRUE(a["componentType"] == 5121 || a["componentType"] == 5123 || a["componentType"] == 5125);
        EXPECT_EQ(viewOf(a).value("target", 0), 34963);
        EXPECT_FALSE(viewOf(a).contains("byteStride"));
      }
      if (p.contains("material")) expectIndex(p["material"], "materials", "primitive material");
      const Json targetList = p.value("targets", Json::array());
      if (p.contains("targets")) { EXPECT_FALSE(targetList.empty()); }
      for (const Json& t : targetList)
        for (auto it = t.begin(); it != t.end(); ++it) {
          expectIndex(it.value(), "accessors", "target " + it.key());
          EXPECT_EQ(accessor(it.value())["count"].get<std::size_t>(), vertices.value_or(0));
          if (it.key() == "POSITION") expectPosition(accessor(it.value()));
        }
      // Every primitive of a mesh must have as many morph targets as the one before it.
      if (targets) { EXPECT_EQ(*targets, targetList.size()) << "primitives with unequal target counts"; }
      targets = targetList.size();
    }
    if (mesh.contains("weights")) { EXPECT_EQ(mesh["weights"].size(), targets.value_or(0)); }
    // Stored by mesh index for the node weights and weights-channel checks below.
    meshTargets.push_back(targets.value_or(0));
  }

  std::set<std::size_t> children;
  for (std::size_t i = 0; i < count("nodes"); ++i) {
    const Json& n = gltf["nodes"][i];
    if (n.contains("mesh")) expectIndex(n["mesh"], "meshes", "node mesh");
    if (n.contains("camera")) expectIndex(n["camera"], "cameras", "node camera");
    if (n.contains("children")) {
      EXPECT_FALSE(n["children"].empty());
      for (const Json& c : n["children"]) {
        expectIndex(c, "nodes", "child");
        // A node listed twice as a child, by one parent or two, fails the insert. A node may not
        // be its own child.
        EXPECT_TRUE(children.insert(c.get<std::size_t>()).second) << "node " << c << " has two parents";
        EXPECT_NE(c.get<std::size_t>(), i);
      }
    }
    if (n.contains("weights")) {
      ASSERT_TRUE(n.contains("mesh")) << "node weights without a mesh";
      EXPECT_EQ(n["weights"].size(), meshTargets.at(n["mesh"].get<std::size_t>()));
    }
    if (n.contains("rotation")) {
      double l = 0;
      for (const Json& c : n["rotation"]) l += c.get<double>() * c.get<double>();
      // A node rotation must be a unit quaternion within 5e-4.
      EXPECT_NEAR(std::sqrt(l), 1.0, 5e-4);
    }
  }
  // Any node with extensions is read as carrying a light reference, which must index the
  // document's light list.
  if (gltf.contains("extensions") && gltf["extensions"].contains("KHR_lights_punctual"))
    for (const Json& n : gltf["nodes"])
      if (n.contains("extensions")) {
        EXPECT_LT(n["extensions"]["KHR_lights_punctual"]["light"].get<std::size_t>(),
                  gltf["extensions"]["KHR_lights_punctual"]["lights"].size());
      }
  EXPECT_EQ(gltf["scene"], 0);
  ASSERT_EQ(gltf["scenes"].size(), 1u);
  for (const Json& r : gltf["scenes"][0].value("nodes", Json::array())) {
    expectIndex(r, "nodes", "scene root");
    // A root may not also appear in the children set gathered above.
    EXPECT_EQ(children.count(r.get<std::size_t>()), 0u) << "a root is also a child";
  }

  for (const Json& m : gltf.value("materials", Json::array())) {
    auto texture = [&](const Json& info) { expectIndex(info["index"], "textures", "material texture"); };
    const Json& pbr = m["pbrMetallicRoughness"];
    if (pbr.contains("baseColorTexture")) texture(pbr["baseColorTexture"]);
    for (const char* key : {"normalTexture", "emissiveTexture"})
      if (m.contains(key)) texture(m[key]);
    // Base colour components must lie in 0..1. Emissive factors only have their upper bound
    // checked.
    for (const Json& c : pbr["baseColorFactor"]) {
      EXPECT_GE(c.get<double>(), 0.0);
      EXPECT_LE(c.get<double>(), 1.0);
    }
    for (const Json& c : m.value("emissiveFactor", Json::array())) { EXPECT_LE(c.get<double>(), 1.0); }
    // alphaCutoff may appear only with alphaMode MASK.
    if (m.contains("alphaCutoff")) { EXPECT_EQ(m["alphaMode"], "MASK"); }
    const Json extensions = m.value("extensions", Json::object());
    for (auto it = extensions.begin(); it != extensions.end(); ++it) {
      const auto& used = gltf["extensionsUsed"];
      // Every material extension must be declared in extensionsUsed.
      EXPECT_NE(std::find(used.begin(), used.end(), it.key()), used.end()) << it.key() << " not in extensionsUsed";
    }
  }
  for (const Json& t : gltf.value("textures", Json::array())) {
    if (t.contains("source")) expectIndex(t["source"], "images", "texture source");
    if (t.contains("sampler")) expectIndex(t["sampler"], "samplers", "texture sampler");
  }
  if (gltf.contains("extensionsUsed")) {
    std::set<std::string> seen;
    // extensionsUsed must not list a name twice.
    for (const Json& e : gltf["extensionsUsed"]) { EXPECT_TRUE(seen.insert(e.get<std::string>()).second) << e; }
  }
  for (const Json& c : gltf.value("cameras", Json::array())) {
    // Perspective needs a positive yfov and znear, plus zfar above znear when present.
    // Orthographic needs nonzero magnifications and 0 ≤ znear < zfar.
    if (c["type"] == "perspective") {
      const Json& p = c["perspective"];
      EXPECT_GT(p["yfov"].get<double>(), 0.0);
      EXPECT_GT(p["znear"].get<double>(), 0.0);
      if (p.contains("zfar")) { EXPECT_GT(p["zfar"].get<double>(), p["znear"].get<double>()); }
      if (p.contains("aspectRatio")) { EXPECT_GT(p["aspectRatio"].get<double>(), 0.0); }
    } else {
      const Json& o = c["orthographic"];
      EXPECT_NE(o["xmag"].get<double>(), 0.0);
      EXPECT_NE(o["ymag"].get<double>(), 0.0);
      EXPECT_GE(o["znear"].get<double>(), 0.0);
      EXPECT_GT(o["zfar"].get<double>(), o["znear"].get<double>());
    }
  }
  for (const Json& anim : gltf.value("animations", Json::array())) {
    ASSERT_FALSE(anim["channels"].empty());
    ASSERT_FALSE(anim["samplers"].empty());
    for (const Json& ch : anim["channels"]) {
      EXPECT_LT(ch["sampler"].get<std::size_t>(), anim["samplers"].size());
      expectIndex(ch["target"]["node"], "nodes", "channel target");
      const Json& s = anim["samplers"][ch["sampler"].get<std::size_t>()];
      const Json& in = accessor(s["input"]);
      const Json& out = accessor(s["output"]);
      EXPECT_TRUE(in.contains("min") && in.contains("max"));
      EXPECT_EQ(in["type"], "SCALAR");
      // Each key holds one output element, or three (in-tangent, value, out-tangent) for
      // CUBICSPLINE. A weights channel multiplies that by its mesh's target count. For example, 2
      // cubic keys on a one-target mesh need 2·3·1 = 6 elements.
      std::size_t perKey = s["interpolation"] == "CUBICSPLINE" ? 3 : 1;
      if (ch["target"]["path"] == "weights") {
        const Json& node = gltf["nodes"][ch["target"]["node"].get<std::size_t>()];
        ASSERT_TRUE(node.contains("mesh"));
        perKey *= meshTargets.at(node["mesh"].get<std::size_t>());
      }
      EXPECT_EQ(out["count"].get<std::size_t>(), in["count"].get<std::size_t>() * perKey);
    }
  }
}

}  // namespace orbel::exporter::testing
