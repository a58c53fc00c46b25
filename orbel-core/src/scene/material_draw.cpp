// How materials are drawn: flat values, the package of a family when it still
// fits the graph and the renderer, and the packages a scene carries.

#include <cmath>

#include "orbel/core/json_fields.h"
#include "orbel/core/materials.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/version.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;

namespace {

// The order parseMaterialFamily tries names in, and the order materialPackageRecords lists a
// material's packages in.
constexpr MaterialFamily kFamilies[] = {MaterialFamily::Mesh, MaterialFamily::Generated, MaterialFamily::Instanced};

// "Mask", "Blend", "Add": the alpha modes as the compiler names them.
std::string compiledModeName(const std::string& mode) {
  // Raises the first character by ASCII offset, so "blend" becomes "Blend"; an empty mode reads as
  // "Opaque".
  if (mode.empty()) return "Opaque";
  std::string out = mode;
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Rejects ".", "..", control characters, DEL, slashes, backslashes and colons, so a name such as
// "../x" or "C:x" cannot point outside assets/materials/ once it is joined into a path.
bool plainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
  return true;
}

}  // namespace

// Reuses materialFamilyName, so parsing and naming share one spelling for each family.
std::optional<MaterialFamily> parseMaterialFamily(std::string_view text) {
  for (MaterialFamily f : kFamilies)
    if (text == materialFamilyName(f)) return f;
  return std::nullopt;
}

std::string_view materialFamilyName(MaterialFamily family) {
  switch (family) {
    case MaterialFamily::Mesh: return "mesh";
    case MaterialFamily::Generated: return "generated";
    case MaterialFamily::Instanced: return "instanced";
  }
  return "mesh";
}

// Null input gives empty facts. A null texture entry is kept as a default PictureSize so the
// positions of later textures still line up. Widths, heights and textureUnits must be whole
// numbers that fit in 32 bits.
ScenePictures ScenePictures::fromJson(const SceneJson& json) {
  ScenePictures out;
  if (json.is_null()) return out;
  if (!json.is_object()) fail(SceneErrorKind::BadInput, "picture facts must be {\"textures\": [...], \"textureUnits\": n}");
  const SceneJson& textures = fieldOf(json, "textures");
  if (!textures.is_null() && !textures.is_array())
    fail(SceneErrorKind::BadInput, "picture facts: textures must be a list");
  if (textures.is_array()) {
    for (const SceneJson& t : textures) {
      if (t.is_null()) {
        out.textures.emplace_back();
        continue;
      }
      const auto w = scene::wholeOf(fieldOf(t, "width"));
      const auto h = scene::wholeOf(fieldOf(t, "height"));
      if (!w || !h || *w > 0xFFFFFFFFu || *h > 0xFFFFFFFFu)
        fail(SceneErrorKind::BadInput, "picture facts: each texture is {\"width\": w, \"height\": h} or null");
      out.textures.push_back(PictureSize{static_cast<unsigned>(*w), static_cast<unsigned>(*h)});
    }
  }
  const SceneJson& units = fieldOf(json, "textureUnits");
  if (!units.is_null()) {
    const auto n = scene::wholeOf(units);
    if (!n || *n > 0xFFFFFFFFu) fail(SceneErrorKind::BadInput, "picture facts: textureUnits must be a whole number");
    out.textureUnits = static_cast<unsigned>(*n);
  }
  return out;
}

// Wraps the material as the only override in a minimal manifest so the schema's manifest reader
// fills in its published defaults. A schema error becomes BadInput prefixed with the material's
// id.
SceneJson effectiveMaterial(const SceneJson& material) {
  if (!material.is_object()) fail(SceneErrorKind::BadInput, "a material must be an object");
  // The manifest reader fills the defaults the schema publishes.
  SceneJson manifest = SceneJson::object();
  manifest["manifestVersion"] = schema::STRUCTURAL_VERSION;
  manifest["orbelRuntimeVersion"] = std::string(schema::FORMAT_VERSION);
  manifest["scene"] = SceneJson::object();
  manifest["materialOverrides"] = SceneJson::array({material});
  try {
    SceneJson parsed = schema::parseManifest(manifest.dump());
    return parsed["materialOverrides"][0];
  } catch (const schema::ManifestError& e) {
    fail(SceneErrorKind::BadInput, "material '" + textOf(material, "id") + "': " + e.detail());
  }
}

SceneJson MaterialDrawPlan::toJson() const {
  SceneJson out = SceneJson::object();
  out["material"] = material;
  out["family"] = std::string(materialFamilyName(family));
  out["draw"] = usesPackage ? "package" : "flat";
  out["alphaMode"] = alphaMode;
  out["alphaCutoff"] = alphaCutoff;
  out["package"] = package;
  out["graphKey"] = graphKey.empty() ? SceneJson() : SceneJson(graphKey);
  out["values"] = values;
  SceneJson list = SceneJson::array();
  for (const std::string& n : notices) list.push_back(n);
  out["notices"] = list;
  return out;
}

// Plans how one material draws for one family. The transmission rule runs first. Then, for a node
// graph, the checks run in order: graph problem, missing package, renderer version, graph key. The
// first check that fails adds the only package notice and leaves the material flat; only when all
// pass is the package used.
MaterialDrawPlan materialDrawPlan(const SceneJson& material, MaterialFamily family, const ScenePictures& pictures,
                                  unsigned rendererMaterialVersion) {
  MaterialDrawPlan plan;
  plan.values = effectiveMaterial(material);
  plan.material = textOf(plan.values, "id");
  plan.family = family;
  plan.alphaMode = textOf(plan.values, "alphaMode");
  // A missing or non-numeric cutoff reads as 0.5.
  plan.alphaCutoff = fieldOf(plan.values, "alphaCutoff").is_number() ? plan.values["alphaCutoff"].get<double>() : 0.5;
  const std::string who = "material '" + plan.material + "'";

  const double transmission = fieldOf(plan.values, "transmission").is_number()
                                  ? plan.values["transmission"].get<double>()
                                  : 0.0;
  // A material counts as transmissive if its transmission value is above 0 or the transmission
  // input is linked.
  const bool transmissive = transmission > 0.0 || materialActiveLinks(plan.values).contains("transmission");
  if (transmissive && plan.alphaMode != "opaque") {
    plan.notices.push_back(who + ": transmission draws in its own pass — alphaMode " + compiledModeName(plan.alphaMode) +
                           " compiles as Opaque");
    plan.alphaMode = "opaque";
  }

  const SceneJson& nodes = fieldOf(plan.values, "nodes");
  // Only a non-empty nodes object makes a graph. Without one, the material draws flat with no
  // notice and graphKey is written as null.
  if (nodes.is_object() && !nodes.empty()) {
    plan.graphKey = materialGraphKey(plan.values, family);
    const std::string familyName(materialFamilyName(family));
    const SceneJson& pkg = fieldOf(fieldOf(plan.values, "compiled"), familyName.c_str());
    if (auto problem = materialGraphProblem(plan.values, pictures)) {
      plan.notices.push_back(who + ": " + *problem);
    } else if (!pkg.is_object()) {
      plan.notices.push_back(who + " has no package for " + familyName + " objects — it draws flat until it is exported again");
    } else if (fieldOf(pkg, "materialVersion") != SceneJson(rendererMaterialVersion)) {
      plan.notices.push_back(who + ": its package is built for Filament MATERIAL_VERSION " +
                             fieldOf(pkg, "materialVersion").dump() + ", this release reads " +
                             std::to_string(rendererMaterialVersion));
    } else if (textOf(pkg, "graphKey") != plan.graphKey) {
      plan.notices.push_back(who + ": its " + familyName +
                             " package was built for another graph — it draws flat until it is exported again");
    } else {
      plan.usesPackage = true;
      plan.package = pkg;
      // The path is built from the stored package name.
      plan.package["path"] = "assets/materials/" + textOf(pkg, "package") + ".filamat";
    }
  }
  // Additive blending needs the package's own blend; drawn flat it is a see-through cut at 0.5.
  if (!plan.usesPackage && plan.alphaMode == "add") {
    plan.alphaMode = "blend";
    plan.alphaCutoff = 0.5;
  }
  return plan;
}

// Lists every compiled package in the manifest, whether or not it is current. Names that are not
// plain file names go to problems and get no record. "current" compares the stored graphKey with
// one computed now; the renderer's material version is not checked here.
SceneJson materialPackageRecords(const SceneJson& manifest) {
  SceneJson packages = SceneJson::array();
  SceneJson problems = SceneJson::array();
  const SceneJson& materials = fieldOf(manifest, "materialOverrides");
  if (materials.is_array()) {
    for (const SceneJson& material : materials) {
      const SceneJson& compiled = fieldOf(material, "compiled");
      if (!compiled.is_object()) continue;
      const std::string id = textOf(material, "id");
      for (MaterialFamily family : kFamilies) {
        const std::string familyName(materialFamilyName(family));
        const SceneJson& pkg = fieldOf(compiled, familyName.c_str());
        if (!pkg.is_object()) continue;
        const std::string name = textOf(pkg, "package");
        if (!plainFileName(name)) {
          problems.push_back("material '" + id + "': package name '" + name + "' is not a plain file name");
          continue;
        }
        SceneJson record = SceneJson::object();
        record["material"] = id;
        record["family"] = familyName;
        record["package"] = name;
        record["path"] = "assets/materials/" + name + ".filamat";
        record["graphKey"] = fieldOf(pkg, "graphKey");
        record["materialVersion"] = fieldOf(pkg, "materialVersion");
        record["table"] = fieldOf(pkg, "table");
        record["current"] = textOf(pkg, "graphKey") == materialGraphKey(material, family);
        packages.push_back(record);
      }
    }
  }
  SceneJson out = SceneJson::object();
  out["packages"] = packages;
  out["problems"] = problems;
  return out;
}

}  // namespace orbel::core
