// Procedural meshes on the runtime handle: built on load from the recipes,
// rebuilt when a value edit changes a recipe, handed to hosts as bytes.

#include "handle_procedural.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "orbel/runtime_api/procedural_ops.h"
#include "orbel/schema/manifest.h"

namespace orbel::runtime_api {

namespace {

// The live budget: a mesh above it rebuilds for animated changes at most
// every 15 ticks.
constexpr std::size_t kLiveVertexBudget = 65536;

// The recipes a player builds: the solids, texts (as the flat fill of their
// glyphs, in the scene's fonts) and splines (outlines only, for extrusions).
bool isBuilt(const OJson& recipe) {
  if (!recipe.is_object()) return false;
  const auto type = recipe.find("type");
  return type != recipe.end() && type->is_string() &&
         (*type == "sphere" || *type == "cube" || *type == "plane" || *type == "text" || *type == "spline");
}

const OJson& datablocksOf(const OJson& manifest) {
  static const OJson empty = OJson::array();
  const auto it = manifest.find("datablocks");
  return it != manifest.end() && it->is_array() ? *it : empty;
}

OJson materialOf(const OJson& block) {
  const auto prims = block.find("primitives");
  if (prims == block.end() || !prims->is_array() || prims->empty() || !(*prims)[0].is_object()) return nullptr;
  const auto m = (*prims)[0].find("material");
  return m == (*prims)[0].end() ? OJson(nullptr) : *m;
}

// The recipe with its defaults and clamps, the base keyed values land on;
// null when it does not parse (the build says why).
OJson normalizedOrNull(const OJson& recipe) {
  try {
    return core::normalizeRecipe(recipe);
  } catch (const core::ProceduralError&) {
    return nullptr;
  }
}

// The one-sided face of a text's glyphs at z = 0, looking at +Z, and their
// outlines.
core::ProceduralMesh textFill(const OJson& normalized, std::span<const std::uint8_t> font, const std::string& uid,
                              std::vector<std::string>& missing, core::Outline& outline) {
  core::TextLayout layout = core::layoutText(normalized, font, uid);
  missing = layout.missing;
  static const OJson flat = core::extrudeNormalize(OJson{{"depth", 0.0}});
  outline = std::move(layout.outline);
  return core::extrudeOutlines(outline, flat).face;
}

}  // namespace

// Clears `missing` and `outline` first, so a rebuild never keeps a previous build's lacking
// characters or outline, whichever branch runs below.
void RuntimeHandle::Procedural::build(Built& b, std::vector<std::string>& notices) const {
  b.missing.clear();
  b.outline = {};
  try {
    // Normalises `live` again, this time passing `notices`. When `base` was null, `live` is the
    // raw recipe, which throws here. The catch at the end then turns that into a "draws nothing"
    // notice with the reason.
    const OJson normalized = core::normalizeRecipe(b.live, &notices);
    // A spline keeps an empty mesh and only its outline. `drawn()` is false for it, so hosts never
    // read it as a mesh.
    if (b.type == "spline") {
      b.mesh = {};
      b.outline = core::splineOutline(normalized);
    } else if (b.type != "text") {
      b.mesh = core::buildRecipeMesh(normalized);
    } else {
      // A missing font key gives an empty uid. `fonts` only holds uids that load read, so such a
      // text stays empty without a notice.
      const std::string font = normalized.value("font", std::string());
      const auto bytes = fonts.find(font);
      b.mesh = {};
      // A font that is missing or no font was noticed at load: its texts stay empty.
      if (bytes != fonts.end() && !bytes->second.empty()) {
        // Kept as its own try, so a font that fails at layout gets the font notice and an empty
        // mesh rather than the generic "draws nothing" notice.
        try {
          b.mesh = textFill(normalized, bytes->second, b.uid, b.missing, b.outline);
        } catch (const core::ProceduralError&) {
          notices.push_back("text '" + b.uid + "': its font '" + font + "' does not read — the text is empty");
        }
      }
    }
  } catch (const core::ProceduralError& e) {
    // Drops any mesh from an earlier build, so a recipe that stops parsing draws nothing instead
    // of its last good shape.
    b.mesh = {};
    notices.push_back("datablock '" + b.uid + "' draws nothing: " + e.what());
  }
  // Noticed once per entry: `overBudgetNoticed` is never reset here. A text built at 70000
  // vertices warns on load, and later rebuilds of it stay silent.
  if (b.mesh.vertexCount() > kLiveVertexBudget && !b.overBudgetNoticed) {
    b.overBudgetNoticed = true;
    notices.push_back("datablock '" + b.uid + "' builds " + std::to_string(b.mesh.vertexCount()) +
                      " vertices (> 65536 live budget) — animated changes rebuild at most every 15 ticks");
  }
}

// Clears meshes, fonts and stored geometry together. The `blob` reader is kept so that stored
// geometry can be read from the archive later.
void RuntimeHandle::Procedural::load(const OJson& manifest, const Blob& blob, std::vector<std::string>& notices) {
  meshes.clear();
  fonts.clear();
  stored.clear();
  this->blob = blob;
  const auto listed = manifest.find("fonts");
  // A linear search of `manifest.fonts[]` by uid; null when that list is missing or not an array.
  auto fontEntry = [&](const std::string& uid) -> const OJson* {
    if (listed == manifest.end() || !listed->is_array()) return nullptr;
    for (const OJson& f : *listed)
      if (f.is_object() && f.value("uid", std::string()) == uid) return &f;
    return nullptr;
  };
  for (const OJson& block : datablocksOf(manifest)) {
    const auto recipe = block.find("procedural");
    // Blocks without a recipe, or with a recipe kind `isBuilt` rejects, get no entry at all, so
    // later lookups by their uid find nothing.
    if (recipe == block.end() || !isBuilt(*recipe)) continue;
    Built b;
    b.uid = block.value("uid", std::string());
    // `isBuilt` has already checked that `type` is a string, so this `get` cannot fail.
    b.type = (*recipe)["type"].get<std::string>();
    b.recipe = *recipe;
    b.base = normalizedOrNull(b.recipe);
    // Falls back to the raw recipe when it does not normalise, so `build` re-runs the parse and
    // words the notice.
    b.live = b.base.is_null() ? b.recipe : b.base;
    b.material = materialOf(block);
    if (b.type == "text") {
      const std::string font = b.recipe.value("font", std::string());
      const OJson* entry = fontEntry(font);
      // Throws `load.font` out of the whole load; entries pushed for earlier datablocks stay in
      // `meshes`.
      if (!entry)
        throw RuntimeError("load.font", "text datablock '" + b.uid + "' names font '" + font +
                                            "', which manifest.fonts[] does not list");
      // Only the first text naming a font reads its file. Later texts with the same font reuse the
      // stored bytes, or the stored empty vector, without another notice.
      if (!fonts.count(font)) {
        // Read once per font: its bytes, or nothing when they are no font.
        const std::string file = entry->value("file", std::string());
        const std::vector<std::uint8_t>* bytes = file.empty() ? nullptr : blob(file);
        bool readable = bytes != nullptr;
        if (readable) {
          try {
            // Used only as a probe: the result is discarded, and a throw marks the font
            // unreadable.
            core::fontInfo(*bytes);
          } catch (const core::ProceduralError&) {
            readable = false;
          }
        }
        if (!readable)
          notices.push_back("font '" + font + "' (" + entry->value("family", std::string()) + "): '" + file +
                            "' is missing or not a TrueType / OpenType font — its texts stay empty");
        // An unreadable font is stored as an empty vector. `build` treats an empty vector like an
        // absent font and leaves the text empty.
        fonts.emplace(font, readable ? *bytes : std::vector<std::uint8_t>{});
      }
    }
    build(b, notices);
    meshes.push_back(std::move(b));
  }
}

void RuntimeHandle::Procedural::follow(const std::vector<std::pair<std::string, OJson>>& keyed, std::uint64_t tick,
                                       std::vector<std::string>& notices) {
  static constexpr std::string_view kRoot = "/datablocks/";
  static constexpr std::string_view kRecipe = "/procedural";
  static constexpr std::uint64_t kBudgetTicks = 15;
  for (auto& b : meshes) {
    // A null base means the recipe does not parse, so no keyed value could give it a mesh.
    if (b.base.is_null()) continue;  // draws nothing whatever its keys say
    bool anyKeyed = false;
    // Stays null until this datablock's first key. It is then copied from `base`, so each tick's
    // keys land on the clean recipe, not on last tick's values.
    OJson live;
    for (const auto& [pointer, value] : keyed) {
      // "/datablocks/<uid>/procedural/<leaf path>"
      const std::string_view p = pointer;
      // Compares the uid right after the root. For uid "cube1",
      // "/datablocks/cube1/procedural/radius" passes. For uid "cube", the same pointer also passes
      // here, but its rest is "1/procedural/radius" and is rejected on the next check.
      if (p.size() <= kRoot.size() + b.uid.size() || p.compare(kRoot.size(), b.uid.size(), b.uid) != 0) continue;
      std::string_view rest = p.substr(kRoot.size() + b.uid.size());
      // `kRecipe.size() + 1` is 12 characters, so only "/procedural/" followed by a leaf path
      // counts; "/procedural" alone is skipped.
      if (rest.substr(0, kRecipe.size() + 1) != "/procedural/") continue;
      if (!anyKeyed) live = b.base;
      anyKeyed = true;
      OJson::json_pointer at;
      try {
        // Keeps the leading slash: "/procedural/radius" gives the pointer "/radius" into the
        // normalised recipe. A malformed path is skipped.
        at = OJson::json_pointer(std::string(rest.substr(kRecipe.size())));
      } catch (const nlohmann::json::exception&) {
        continue;
      }
      // A key naming a field the normalised recipe lacks is ignored rather than added.
      if (!live.contains(at)) continue;
      OJson& leaf = live.at(at);
      // A key lands on a leaf of its own kind only; anything else keeps the recipe's.
      if ((leaf.is_number() && value.is_number()) || (leaf.is_boolean() && value.is_boolean())) leaf = value;
    }
    // No key for this datablock this tick. If the entry is already at its base there is nothing to
    // do; otherwise the keys were removed and it returns to the recipe.
    if (!anyKeyed) {
      if (b.atBase) continue;
      live = b.base;  // the keys are gone (a reset): back to the recipe
    }
    // The same values as the last build cost no rebuild and no new revision; only the `atBase`
    // flag is brought up to date.
    if (live == b.live) {
      b.atBase = !anyKeyed;
      continue;
    }
    const bool overBudget = b.mesh.vertexCount() > kLiveVertexBudget;
    // Uses the vertex count of the last built mesh. Rebuilt at tick 100: ticks 101 to 114 skip,
    // and tick 115 rebuilds. A skipped change is not queued; the next tick recomputes `live` from
    // its own keys. The `tick >=` guard keeps the unsigned subtraction from wrapping when ticks go
    // back.
    if (overBudget && b.rebuiltAtTick && tick >= *b.rebuiltAtTick && tick - *b.rebuiltAtTick < kBudgetTicks) continue;
    b.live = std::move(live);
    b.atBase = !anyKeyed;
    build(b, notices);
    ++b.revision;
    b.rebuiltAtTick = tick;
  }
}

// For each manifest block, finds the entry with the same uid. A block with no entry, such as one
// that gained a recipe after load, is passed over.
void RuntimeHandle::Procedural::refresh(const OJson& manifest, std::vector<std::string>& notices) {
  for (const OJson& block : datablocksOf(manifest)) {
    const std::string uid = block.value("uid", std::string());
    for (auto& b : meshes) {
      if (b.uid != uid) continue;
      // The material is taken again even when the recipe is unchanged, so a material edit alone
      // reaches `parametricMesh` without a new revision.
      b.material = materialOf(block);
      const OJson& recipe = block["procedural"];
      // An unchanged recipe keeps its mesh, revision and any keyed `live` values.
      if (recipe == b.recipe) break;
      b.recipe = recipe;
      b.base = normalizedOrNull(recipe);
      b.live = b.base.is_null() ? recipe : b.base;
      // Drops keyed values. The next `follow` that sees keys rebuilds them over the new base,
      // because its `live` then differs.
      b.atBase = true;
      build(b, notices);
      ++b.revision;
      break;
    }
  }
}

// Compares index by index, so datablocks must keep their count and order. Dropping one block gives
// a size mismatch and the refusal.
std::string parametricEditProblem(const OJson& current, const OJson& proposed) {
  static const std::string kNotTheRuntimes = "the parametric datablocks are not the runtime's";
  if (!proposed.is_array() || proposed.size() != current.size()) return kNotTheRuntimes;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const OJson& a = current[i];
    const OJson& b = proposed[i];
    if (!b.is_object() || a.value("uid", std::string()) != b.value("uid", std::string())) return kNotTheRuntimes;
    const OJson& ra = a.contains("procedural") ? a["procedural"] : OJson();
    const OJson& rb = b.contains("procedural") ? b["procedural"] : OJson();
    // Stored geometry, and the kind of every recipe, stay as they are.
    if (ra.is_null() != rb.is_null()) return kNotTheRuntimes;
    // A block without a recipe must match in full, stored geometry included. A procedural block
    // may change anything but its recipe's presence and type.
    if (ra.is_null()) {
      if (a != b) return kNotTheRuntimes;
      continue;
    }
    if (!rb.is_object() || ra.value("type", std::string()) != rb.value("type", std::string())) return kNotTheRuntimes;
  }
  return {};
}

std::optional<OJson> RuntimeHandle::callProceduralOp(std::string_view op, const OJson& args) {
  // Deformer and generator operations are tried first. A nullopt from this method tells the caller
  // the operation is none of these.
  if (auto answer = callDeformerOp(op, args)) return answer;
  if (auto answer = callGeneratorOp(op, args)) return answer;
  // Builds messages such as "parametricMesh takes a datablock uid, got 2 arguments"; with 1
  // argument the word stays singular.
  auto arity = [&](std::size_t n, const char* shape) {
    if (args.size() != n)
      throw RuntimeError("argument.invalid", std::string(op) + " takes " + shape + ", got " +
                                                 std::to_string(args.size()) + " argument" + (args.size() == 1 ? "" : "s"));
  };
  // Called only after `arity(1, …)`, so `args[0]` exists.
  auto uid = [&]() -> std::string {
    if (!args[0].is_string())
      throw RuntimeError("argument.invalid",
                         std::string(op) + " takes a datablock uid (a string), got " + args[0].type_name());
    return args[0].get<std::string>();
  };
  if (op == "listParametricNodes") {
    // Checked before the arity, so a call on a dead handle reports that first, whatever its
    // arguments.
    ensureLive();
    arity(0, "no arguments");
    OJson rows = OJson::array();
    const OJson& nodes = manifest().contains("nodes") ? manifest()["nodes"] : OJson::array();
    for (const OJson& node : nodes) {
      // Nodes without a string datablock are skipped. A datablock shared by two nodes gives two
      // rows; a spline gives none, because `find` skips it.
      if (!node.is_object() || !node.contains("datablock") || !node["datablock"].is_string()) continue;
      if (const auto* b = procedural_->find(node["datablock"].get_ref<const std::string&>()))
        rows.push_back(OJson{{"node", node.value("uid", std::string())}, {"datablock", b->uid}, {"type", b->type},
                             {"revision", b->revision}});
    }
    return rows;
  }
  if (op == "parametricMesh") {
    ensureLive();
    arity(1, "a datablock uid");
    const std::string id = uid();
    // `find` returns only drawn meshes, so a spline's uid also ends in this error.
    const auto* b = procedural_->find(id);
    if (!b)
      throw RuntimeError("procedural.failed",
                         "parametricMesh: no procedural solid or text has the datablock uid '" + id + "'");
    OJson out = OJson{{"uid", b->uid},
                 {"type", b->type},
                 {"revision", b->revision},
                 {"material", b->material},
                 {"vertices", b->mesh.vertexCount()},
                 {"triangles", b->mesh.triangleCount()},
                 {"positions", bytesOf(b->mesh.positions)},
                 {"normals", bytesOf(b->mesh.normals)},
                 {"uvs", bytesOf(b->mesh.uvs)},
                 {"indices", bytesOf(b->mesh.indices)}};
    // Only texts carry the characters their font lacks.
    if (b->type == "text") out["missing"] = b->missing;
    return out;
  }
  if (op == "parametricRevisions") {
    ensureLive();
    arity(0, "no arguments");
    OJson out = OJson::object();
    for (const auto& b : procedural_->meshes)
      if (b.drawn()) out[b.uid] = b.revision;
    return out;
  }
  // The stateless operations answer on a live handle too, so a JSON-only
  // host (the command line's session) reaches every one of them.
  const auto names = proceduralOperationNames();
  // Any name outside the handle's and the stateless lists answers nullopt, before the liveness
  // check.
  if (std::find(names.begin(), names.end(), op) == names.end()) return std::nullopt;
  ensureLive();
  try {
    return proceduralCallJson(op, args);
  } catch (const BoundaryError& e) {
    // Keeps the boundary error's kind and message but raises it as the handle's error type.
    throw RuntimeError(e.kind(), e.message());
  }
}

// Returns a value only to refuse. When it takes sections, it fills `sections` and rewrites
// `editJson` without them, so the remaining edit goes on to the general reader.
std::optional<OJson> RuntimeHandle::takeParametricEdit(std::string& editJson, std::optional<OJson>& sections) {
  OJson edit;
  try {
    edit = OJson::parse(editJson);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // the edit's own reader words the refusal
  }
  // An edit touching none of the three sections passes through untouched, leaving `sections` and
  // `editJson` as they were.
  if (!edit.is_object() || (!edit.contains("datablocks") && !edit.contains("deformers") && !edit.contains("generators")))
    return std::nullopt;
  auto refuse = [](const char* slice, const std::string& message) {
    return OJson{{"ok", false}, {"applied", OJson::array()}, {"refusal", "structural"}, {"slice", slice},
                 {"message", message}};
  };
  OJson taken = OJson::object();
  // The first refusal returns at once. `editJson` and `sections` are written only after all three
  // checks pass, so a refusal leaves both as given.
  for (const char* key : {"datablocks", "deformers", "generators"}) {
    if (!edit.contains(key)) continue;
    // The section reads as the manifest reads it, defaults and all.
    OJson proposed;
    try {
      // Wraps the one section in a minimal manifest, so the schema reader applies the same
      // defaults and checks it applies at load.
      OJson probe = {{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", OJson::object()}, {key, edit[key]}};
      proposed = schema::parseManifest(probe.dump())[key];
    } catch (const schema::ManifestError& e) {
      return OJson{{"ok", false}, {"applied", OJson::array()}, {"refusal", "invalid"}, {"slice", nullptr},
                   {"message", std::string(key) + ": " + e.detail()}};
    }
    const OJson& current = manifest().contains(key) ? manifest()[key] : OJson::array();
    if (std::string(key) == "datablocks") {
      if (std::string problem = parametricEditProblem(current, proposed); !problem.empty()) return refuse(key, problem);
    } else if (std::string(key) == "generators") {
      bool same = proposed.size() == current.size();
      // Each generator must keep its id and kind at the same index; other fields may change.
      for (std::size_t i = 0; same && i < current.size(); ++i)
        same = current[i]["id"] == proposed[i]["id"] && current[i]["kind"] == proposed[i]["kind"];
      if (!same) return refuse(key, "a generator was added, removed, reordered or changed kind");
    } else {
      bool same = proposed.size() == current.size();
      // Each deformer must keep its id and its `params.type` at the same index.
      for (std::size_t i = 0; same && i < current.size(); ++i)
        same = current[i]["id"] == proposed[i]["id"] && current[i]["params"]["type"] == proposed[i]["params"]["type"];
      if (!same) return refuse(key, "a deformer was added, removed, reordered or changed kind");
    }
    taken[key] = std::move(proposed);
    edit.erase(key);
  }
  sections = std::move(taken);
  editJson = edit.dump();
  return std::nullopt;
}

void RuntimeHandle::adoptParametricEdit(const OJson& sections, OJson& result, std::vector<std::string>& notices) {
  // Reads `manifest()`, so it only rebuilds what the handle's manifest already holds. Deformers
  // get no refresh here; their section is only listed as applied.
  if (sections.contains("datablocks")) procedural_->refresh(manifest(), notices);
  if (sections.contains("generators")) procedural_->refreshGenerators(manifest(), notices);
  for (auto it = sections.begin(); it != sections.end(); ++it) result["applied"].push_back(it.key());
}

void RuntimeHandle::followKeyedRecipes() {
  // With no procedural datablocks there is nothing a keyed value could rebuild.
  if (procedural_->meshes.empty()) return;
  std::vector<std::string> notices;
  // Collects the keyed values under "/datablocks/" for the current tick; the notices `follow`
  // gathers are written once it is done.
  procedural_->follow(output_.drivenUnder("/datablocks/"), current_.number, notices);
  for (const std::string& text : notices) writeNotice(text);
}

const std::vector<std::string_view>& RuntimeHandle::proceduralOperationNamesOnHandle() {
  // Built once: the handle's stateful operations first, then the stateless ones.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list = {"listParametricNodes", "parametricMesh", "parametricRevisions",
                                          "listDeformedNodes", "deformedMesh", "deformerFit", "listGenerators",
                                          "generatedGeometry"};
    for (auto name : proceduralOperationNames()) list.push_back(name);
    return list;
  }();
  return names;
}

}  // namespace orbel::runtime_api
