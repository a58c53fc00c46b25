// Material node graphs: the checks a graph must pass, the surface links that
// count, and the structural key a compiled package is matched against.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "orbel/core/json_fields.h"
#include "orbel/core/material_catalogue.h"
#include "orbel/core/materials.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::numberText;

namespace {

// Checks a material's node graph and derives a structural key for it. materialGraphProblem runs
// its checks in a fixed order and returns the first problem as text. The order is: records and
// types, link targets, link inputs, output compatibility, cycles, input values, picture indices,
// clock rates, then texture units. Each later stage dereferences what the earlier ones proved
// present. graphNodes resolves each node's spec once for these checks. materialActiveLinks and
// reachableNodes narrow the texture-unit count to nodes that actually feed the surface.
// materialGraphKey writes structural fields as sorted canonical text and hashes it, so key order
// in the file and non-structural values do not change the key.
constexpr std::size_t kMaxSequenceFrames = 256;
// Pictures sharing a size and colour space are packed into arrays of at most this many, and
// textureUnitProblem rounds each group up to whole arrays.
constexpr std::size_t kPicturesPerArray = 256;

// A static, so the returned reference stays valid after the call.
const SceneJson& emptyObject() {
  static const SceneJson empty = SceneJson::object();
  return empty;
}
// Never yields a non-object. A links or nodes field written as an array or a number reads as
// empty, which lets every loop below iterate it without checking.
const SceneJson& objectAt(const SceneJson& record, const char* key) {
  const SceneJson& v = fieldOf(record, key);
  return v.is_object() ? v : emptyObject();
}

// Bounds are inclusive: lo 3 and hi 4 accept [1,0,0] and [1,0,0,1] but not [1,0]. An empty array
// passes only when lo is 0.
bool isNumberList(const SceneJson& v, std::size_t lo, std::size_t hi) {
  if (!v.is_array() || v.size() < lo || v.size() > hi) return false;
  return std::all_of(v.begin(), v.end(), [](const SceneJson& c) { return c.is_number(); });
}

// Later code takes indices with *scene::wholeOf, which relies on this check having passed first.
bool isWhole(const SceneJson& v) { return scene::wholeOf(v).has_value(); }

// 'texture' must be whole and 'texCoord' is optional. Any other key refuses the reference, so
// {"texture": 2, "scale": 1} is not a texture reference.
bool isTextureRef(const SceneJson& v) {
  if (!v.is_object() || !v.contains("texture") || !isWhole(v["texture"])) return false;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != "texture" && !(it.key() == "texCoord" && isWhole(it.value()))) return false;
  return true;
}

// Exactly one key, 'frames', holding whole numbers. An empty frames array passes here and is
// refused later by the count check in sequenceProblem.
bool isSequence(const SceneJson& v) {
  if (!v.is_object() || v.size() != 1 || !v.contains("frames") || !v["frames"].is_array()) return false;
  return std::all_of(v["frames"].begin(), v["frames"].end(), isWhole);
}

// Only 'hostImage' being a string is required. Other keys in the object are not looked at.
bool isPhotoSlot(const SceneJson& v) { return v.is_object() && v.contains("hostImage") && v["hostImage"].is_string(); }

// Both keys are optional, so {} passes as a gradient. Any key other than 'interpolation' or
// 'stops' refuses it.
bool isGradient(const SceneJson& v) {
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "interpolation") {
      // A non-string mode becomes empty text and so fails the comparison below.
      const std::string mode = it.value().is_string() ? it.value().get<std::string>() : "";
      if (mode != "linear" && mode != "smooth" && mode != "step") return false;
    } else if (it.key() == "stops") {
      if (!it.value().is_array()) return false;
      for (const SceneJson& stop : it.value())
        if (!stop.is_object() || !fieldOf(stop, "position").is_number() || !isNumberList(fieldOf(stop, "color"), 3, 3))
          return false;
    } else {
      return false;
    }
  }
  return true;
}

// What a value of each kind must look like, for the refusal.
const char* expected(MaterialValueKind kind) {
  // This text completes the "must be …" refusal when shapeFits rejects a value for an input of
  // this kind.
  switch (kind) {
    case MaterialValueKind::Number: return "a number";
    case MaterialValueKind::Flag: return "0 or 1";
    case MaterialValueKind::Color: return "a colour of 3 or 4 numbers";
    case MaterialValueKind::Vec3: return "3 numbers";
    case MaterialValueKind::Choice: return "a choice name";
    case MaterialValueKind::Picture: return "a texture, a sequence of textures or a photo slot";
    case MaterialValueKind::Gradient: return "a gradient";
    case MaterialValueKind::Link: return "a link";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "a value";
}

// Checks JSON shape only. Choice membership is checked separately against the input's choices.
// Flag accepts any number or boolean, so 2 passes here. Link never fits, so no value is accepted
// for it.
bool shapeFits(MaterialValueKind kind, const SceneJson& v) {
  switch (kind) {
    case MaterialValueKind::Number: return v.is_number();
    case MaterialValueKind::Flag: return v.is_boolean() || v.is_number();
    case MaterialValueKind::Color: return isNumberList(v, 3, 4);
    case MaterialValueKind::Vec3: return isNumberList(v, 3, 3);
    case MaterialValueKind::Choice: return v.is_string();
    // A null counts as a picture, an empty one.
    case MaterialValueKind::Picture: return v.is_null() || isTextureRef(v) || isSequence(v) || isPhotoSlot(v);
    case MaterialValueKind::Gradient: return isGradient(v);
    case MaterialValueKind::Link: return false;
  }
  return false;
}

// Joins the choice values as 'a, b, c' for the refusal that lists what is allowed.
std::string choiceList(const MaterialInputSpec& in) {
  std::string out;
  for (const MaterialChoice& c : in.choices) {
    if (!out.empty()) out += ", ";
    out += c.value;
  }
  return out;
}

// Strings appear without quotes and anything else as its JSON dump, so 3 becomes '3'.
std::string text(const SceneJson& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The graph as the checks walk it: nodes in file order with their kinds.
struct GraphNode {
  // The node's key in the material's nodes object, which is what links name.
  std::string slug;
  // Points into the material JSON, so it is valid only while that material lives unchanged.
  const SceneJson* record = nullptr;
  // Null when the type is not in the catalogue. materialGraphProblem refuses such nodes before any
  // later loop dereferences spec.
  const MaterialNodeSpec* spec = nullptr;
};

// Records are kept as they stand, even non-objects, so that the first check can refuse them by
// slug.
std::vector<GraphNode> graphNodes(const SceneJson& material) {
  std::vector<GraphNode> out;
  const SceneJson& nodes = objectAt(material, "nodes");
  for (auto it = nodes.begin(); it != nodes.end(); ++it)
    out.push_back({it.key(), &it.value(), findMaterialNodeSpec(textOf(it.value(), "type"))});
  return out;
}

// Linear search by slug. Returns nullptr when no node has that key.
const GraphNode* findNode(const std::vector<GraphNode>& nodes, const std::string& slug) {
  for (const GraphNode& n : nodes)
    if (n.slug == slug) return &n;
  return nullptr;
}

// Only a literal true disables a node; 1 or "true" do not.
bool nodeDisabled(const SceneJson& node) { return fieldOf(node, "disabled") == SceneJson(true); }

std::optional<std::string> cycleProblem(const std::vector<GraphNode>& nodes) {
  // None means not yet visited, Open means on the current depth-first path, and Done means
  // finished.
  enum class Mark { None, Open, Done };
  std::map<std::string, Mark> marks;
  std::optional<std::string> found;
  // Depth first along links; reaching a node still open closes a loop through it.
  auto visit = [&](auto&& self, const GraphNode& n) -> void {
    marks[n.slug] = Mark::Open;
    const SceneJson& links = objectAt(*n.record, "links");
    // Stops at the first loop found, and the outer loop breaks too, so only one cycle is ever
    // reported.
    for (auto it = links.begin(); it != links.end() && !found; ++it) {
      // Non-string and dangling links are skipped here. materialGraphProblem refuses them before
      // calling this.
      if (!it.value().is_string()) continue;
      const GraphNode* source = findNode(nodes, it.value().get<std::string>());
      if (!source) continue;
      const Mark m = marks[source->slug];
      // The open node reached is the one reported. If a links to b and b links to a, visiting a
      // opens a, then b, and b's link back to a reports 'a'.
      if (m == Mark::Open) found = source->slug;
      else if (m == Mark::None) self(self, *source);
    }
    marks[n.slug] = Mark::Done;
  };
  for (const GraphNode& n : nodes) {
    if (found) break;
    if (marks[n.slug] == Mark::None) visit(visit, n);
  }
  if (found) return "node '" + *found + "' is part of a cycle";
  return std::nullopt;
}

// Nodes the material's surface links reach, following node links.
std::set<std::string> reachableNodes(const SceneJson& material, const std::vector<GraphNode>& nodes) {
  // Seeded only from active surface links, so nodes feeding a switched-off channel, or an opacity
  // the alpha mode ignores, are not reached.
  std::set<std::string> seen;
  std::vector<std::string> stack;
  const SceneJson active = materialActiveLinks(material);
  // get<std::string> holds because materialActiveLinks keeps only string targets.
  for (auto it = active.begin(); it != active.end(); ++it) stack.push_back(it.value().get<std::string>());
  while (!stack.empty()) {
    const std::string slug = stack.back();
    stack.pop_back();
    const GraphNode* n = findNode(nodes, slug);
    // The seen check expands each slug once, which also ends walks around a loop. Unknown slugs
    // are dropped.
    if (!n || !seen.insert(slug).second) continue;
    const SceneJson& links = objectAt(*n->record, "links");
    for (auto it = links.begin(); it != links.end(); ++it)
      if (it.value().is_string()) stack.push_back(it.value().get<std::string>());
  }
  return seen;
}

std::optional<std::string> textureUnitProblem(const SceneJson& material, const std::vector<GraphNode>& nodes,
                                              const ScenePictures& pictures) {
  // When no unit limit is given, nothing is checked.
  if (!pictures.textureUnits) return std::nullopt;
  // Pictures share arrays by size and colour space, at most 256 to an array;
  // each photo slot takes a unit of its own.
  std::map<std::tuple<unsigned, unsigned, bool>, std::set<std::uint64_t>> groups;
  std::size_t photoSlots = 0;
  for (const std::string& slug : reachableNodes(material, nodes)) {
    const GraphNode* n = findNode(nodes, slug);
    // Only enabled orbel_image nodes count. findNode cannot return null here because
    // reachableNodes records only slugs it found.
    if (!n->spec || n->spec->type != "orbel_image" || nodeDisabled(*n->record)) continue;
    const SceneJson picture = materialNodeInputValue(*n->record, "texture");
    // Anything but an explicit 'linear', including an unset value, counts as sRGB.
    const bool srgb = materialNodeInputValue(*n->record, "colorSpace") != SceneJson("linear");
    std::vector<std::uint64_t> indices;
    if (isTextureRef(picture)) indices.push_back(*scene::wholeOf(picture["texture"]));
    if (isSequence(picture))
      for (const SceneJson& f : picture["frames"]) indices.push_back(*scene::wholeOf(f));
    if (isPhotoSlot(picture)) ++photoSlots;
    for (std::uint64_t i : indices) {
      PictureSize size;
      // An out-of-range index, or a texture whose size is unknown, keeps a default PictureSize, so
      // such pictures share a group.
      if (i < pictures.textures.size() && pictures.textures[i]) size = *pictures.textures[i];
      // A set, so a texture used by several nodes or frames counts once in its group.
      groups[{size.width, size.height, srgb}].insert(i);
    }
  }
  std::size_t units = photoSlots;
  // Rounds up: 256 same-size sRGB pictures need 1 unit and 257 need 2. With 2 photo slots added,
  // that makes 4.
  for (const auto& [key, members] : groups) units += (members.size() + kPicturesPerArray - 1) / kPicturesPerArray;
  if (units <= *pictures.textureUnits) return std::nullopt;
  return "the material needs " + std::to_string(units) + " texture units (a photo slot takes one of its own), the target has " +
         std::to_string(*pictures.textureUnits);
}

std::string sizeText(const PictureSize& s) { return std::to_string(s.width) + "×" + std::to_string(s.height); }

// FNV-1a, 64 bits: stable across platforms and builds, which is all a key needs.
std::string hashText(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[17];
  // Always 16 lowercase hex digits, zero-padded; buf holds them plus the terminator.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace

// Checks in order: shape, frame count, every index in range, then one shared size. The size loop
// can therefore index textures without a bounds check.
std::optional<std::string> sequenceProblem(std::string_view node, const SceneJson& sequence,
                                           const ScenePictures& pictures) {
  const std::string who = "node '" + std::string(node) + "'";
  if (!isSequence(sequence)) return who + ": its sequence must be {\"frames\": [texture indices]}";
  const SceneJson& frames = sequence["frames"];
  // kMaxSequenceFrames is 256, which matches the "1 to 256" in the text.
  if (frames.empty() || frames.size() > kMaxSequenceFrames)
    return who + ": its sequence has " + std::to_string(frames.size()) + " frames — a sequence holds 1 to 256";
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const auto index = *scene::wholeOf(frames[k]);
    if (index >= pictures.textures.size())
      return who + ": frame " + std::to_string(k) + " of its sequence is texture " + std::to_string(index) +
             ", the scene has " + std::to_string(pictures.textures.size());
  }
  const auto& first = pictures.textures[*scene::wholeOf(frames[0])];
  // If the first frame's size is unknown, no sizes are compared at all.
  if (!first) return std::nullopt;
  for (std::size_t k = 1; k < frames.size(); ++k) {
    const auto& size = pictures.textures[*scene::wholeOf(frames[k])];
    // Frames of unknown size are skipped. A first frame of 512×512 and a frame 2 of 512×256
    // refuses at frame 2.
    if (size && (size->width != first->width || size->height != first->height))
      return who + ": frame " + std::to_string(k) + " of its sequence is " + sizeText(*size) + ", its first frame " +
             sizeText(*first) + " — the frames of a sequence share one size";
  }
  return std::nullopt;
}

// Returns the first problem found, or nothing when every stage passes. The stages must stay in
// this order, because later loops call get<std::string>, spec and input() without checking.
std::optional<std::string> materialGraphProblem(const SceneJson& material, const ScenePictures& pictures) {
  const std::string materialId = textOf(material, "id");
  const std::vector<GraphNode> nodes = graphNodes(material);
  const SceneJson& surfaceLinks = objectAt(material, "links");
  // Neither nodes nor surface links means a flat material, with nothing to check.
  if (nodes.empty() && surfaceLinks.empty()) return std::nullopt;

  // Kinds and versions.
  for (const GraphNode& n : nodes) {
    // Past this loop every node is an object with a spec, and every later loop dereferences n.spec
    // on that basis.
    if (!n.record->is_object()) return "node '" + n.slug + "' must be a record";
    if (!n.spec) return "node '" + n.slug + "' is of unknown type '" + textOf(*n.record, "type") + "'";
    // A node written by a newer release is refused rather than read.
    const unsigned version = materialNodeVersion(*n.record);
    if (version > n.spec->version)
      return "node '" + n.slug + "' is " + std::string(n.spec->type) + " version " + std::to_string(version) +
             ", this release reads up to version " + std::to_string(n.spec->version);
  }
  // Links to missing nodes.
  for (const GraphNode& n : nodes) {
    // Past these loops, every link value is a string naming an existing node.
    const SceneJson& links = objectAt(*n.record, "links");
    for (auto it = links.begin(); it != links.end(); ++it)
      if (!it.value().is_string() || !findNode(nodes, it.value().get<std::string>()))
        return "'" + n.slug + "' links input '" + it.key() + "' to '" + text(it.value()) +
               "', which is not a node of the material";
  }
  for (auto it = surfaceLinks.begin(); it != surfaceLinks.end(); ++it)
    if (!it.value().is_string() || !findNode(nodes, it.value().get<std::string>()))
      return "'" + materialId + "' links input '" + it.key() + "' to '" + text(it.value()) +
             "', which is not a node of the material";
  // Links into inputs that do not exist or take none.
  for (const GraphNode& n : nodes) {
    const SceneJson& links = objectAt(*n.record, "links");
    for (auto it = links.begin(); it != links.end(); ++it) {
      // Surface links are checked against the surface catalogue in the next loop, not here.
      const MaterialInputSpec* in = n.spec->input(it.key());
      if (!in) return "node '" + n.slug + "' has no input '" + it.key() + "'";
      if (!in->takesLink()) return "node '" + n.slug + "' input '" + it.key() + "' takes no link";
    }
  }
  for (auto it = surfaceLinks.begin(); it != surfaceLinks.end(); ++it)
    if (!findMaterialSurfaceInput(it.key())) return "the material has no surface input '" + it.key() + "'";
  // Outputs the input cannot take.
  for (const GraphNode& n : nodes) {
    const SceneJson& links = objectAt(*n.record, "links");
    for (auto it = links.begin(); it != links.end(); ++it) {
      // Neither get<std::string> nor source can fail here, given the link checks above.
      const GraphNode* source = findNode(nodes, it.value().get<std::string>());
      // input() is non-null because the previous stage refused unknown inputs.
      if (!n.spec->input(it.key())->takes(source->spec->output))
        return "'" + n.slug + "' input '" + it.key() + "' cannot take the output of '" + source->slug + "'";
    }
  }
  for (auto it = surfaceLinks.begin(); it != surfaceLinks.end(); ++it) {
    const GraphNode* source = findNode(nodes, it.value().get<std::string>());
    if (!surfaceAccepts(source->spec->output))
      return "'" + materialId + "' input '" + it.key() + "' cannot take the output of '" + source->slug + "'";
  }
  // Run after the link checks, because cycleProblem skips bad links rather than refusing them.
  if (auto cycle = cycleProblem(nodes)) return cycle;
  // Values.
  for (const GraphNode& n : nodes) {
    const SceneJson& inputs = objectAt(*n.record, "inputs");
    for (auto it = inputs.begin(); it != inputs.end(); ++it) {
      const MaterialInputSpec* in = n.spec->input(it.key());
      if (!in) return "node '" + n.slug + "' has no input '" + it.key() + "'";
      // A link-only input carrying a value is refused before its shape is checked.
      if (in->linkOnly()) return "node '" + n.slug + "' input '" + it.key() + "' takes links only, not a value";
      if (!shapeFits(in->kind, it.value()))
        return "node '" + n.slug + "' input '" + it.key() + "' must be " + expected(in->kind);
      // get<std::string> holds because shapeFits accepted a string for Choice.
      if (in->kind == MaterialValueKind::Choice && !in->hasChoice(it.value().get<std::string>()))
        return "node '" + n.slug + "' input '" + it.key() + "' is '" + it.value().get<std::string>() +
               "', which is not one of " + choiceList(*in);
    }
  }
  // Pictures.
  for (const GraphNode& n : nodes) {
    // Walks every Picture input the spec declares, reading each through materialNodeInputValue
    // rather than from the raw inputs object.
    for (const MaterialInputSpec& in : n.spec->inputs) {
      if (in.kind != MaterialValueKind::Picture) continue;
      const SceneJson picture = materialNodeInputValue(*n.record, in.name);
      if (isSequence(picture)) {
        if (auto problem = sequenceProblem(n.slug, picture, pictures)) return problem;
      } else if (isTextureRef(picture)) {
        // A single texture gets only a range check. Null pictures and photo slots pass.
        const auto index = *scene::wholeOf(picture["texture"]);
        if (index >= pictures.textures.size())
          return "node '" + n.slug + "' reads texture " + std::to_string(index) + ", the scene has " +
                 std::to_string(pictures.textures.size());
      }
    }
  }
  // A clock in frames per second needs a positive rate to move.
  for (const GraphNode& n : nodes) {
    // Applies only to nodes that have an fps input, whose texture is a sequence and whose timing
    // is 'second'.
    if (!n.spec->input("fps") || !isSequence(materialNodeInputValue(*n.record, "texture"))) continue;
    if (materialNodeInputValue(*n.record, "timing") != SceneJson("second")) continue;
    const SceneJson fps = materialNodeInputValue(*n.record, "fps");
    // The negated comparison also refuses NaN. A non-number fps is not refused here.
    if (fps.is_number() && !(fps.get<double>() > 0.0))
      return "node '" + n.slug + "': fps " + numberText(fps.get<double>()) + " must be above 0 with timing 'second'";
  }
  // Runs last because it walks reachable nodes and reads picture indices that the earlier stages
  // validated.
  return textureUnitProblem(material, nodes, pictures);
}

// Keeps only surface links that take effect: the input is known, the target is a string, and the
// channel is not false. Opacity is kept only in blend, add or mask. Bump is dropped while a normal
// link exists with its channel not false. For example, an opacity link under an unset alphaMode is
// left out.
SceneJson materialActiveLinks(const SceneJson& material) {
  SceneJson out = SceneJson::object();
  const SceneJson& links = objectAt(material, "links");
  const SceneJson& channels = objectAt(material, "channels");
  // An unset or empty alphaMode reads as 'opaque'.
  const std::string alphaMode = textOf(material, "alphaMode").empty() ? "opaque" : textOf(material, "alphaMode");
  for (auto it = links.begin(); it != links.end(); ++it) {
    const MaterialSurfaceInput* in = findMaterialSurfaceInput(it.key());
    if (!in || !it.value().is_string()) continue;
    // Only an explicit false switches a channel off; a missing channel counts as on.
    if (in->channel && fieldOf(channels, std::string(*in->channel).c_str()) == SceneJson(false)) continue;
    if (in->name == "opacity" && alphaMode != "blend" && alphaMode != "add" && alphaMode != "mask") continue;
    if (in->name == "bump" && links.contains("normal") &&
        fieldOf(channels, "normal") != SceneJson(false))
      continue;
    out[it.key()] = it.value();
  }
  return out;
}

std::string materialGraphKey(const SceneJson& material, MaterialFamily family) {
  // A canonical text of everything structural, hashed. Maps are written in
  // sorted order so that key order in the file does not matter.
  std::string canon = "family=" + std::string(materialFamilyName(family));
  // Unset type and alpha mode are written as lit and opaque, so leaving them unset and writing
  // them explicitly give the same key.
  const std::string type = textOf(material, "materialType");
  const std::string alpha = textOf(material, "alphaMode");
  canon += "|type=" + (type.empty() ? std::string("lit") : type);
  canon += "|alpha=" + (alpha.empty() ? std::string("opaque") : alpha);
  std::set<std::string> off;
  const SceneJson& channels = objectAt(material, "channels");
  for (auto it = channels.begin(); it != channels.end(); ++it)
    if (it.value() == SceneJson(false)) off.insert(it.key());
  canon += "|off=";
  for (const std::string& c : off) canon += c + ",";
  std::map<std::string, std::string> surface;
  const SceneJson& links = objectAt(material, "links");
  // Every surface link is recorded as written, active or not. text() lets non-string targets still
  // contribute.
  for (auto it = links.begin(); it != links.end(); ++it) surface[it.key()] = text(it.value());
  canon += "|links=";
  for (const auto& [input, node] : surface) canon += input + ">" + node + ",";

  std::map<std::string, const SceneJson*> nodes;
  const SceneJson& nodeMap = objectAt(material, "nodes");
  // Copying into std::map orders the nodes by slug, whatever the order of the JSON object.
  for (auto it = nodeMap.begin(); it != nodeMap.end(); ++it) nodes[it.key()] = &it.value();
  for (const auto& [slug, node] : nodes) {
    const std::string nodeType = textOf(*node, "type");
    canon += "|node=" + slug + ":" + nodeType + ":v" + std::to_string(materialNodeVersion(*node)) +
             (nodeDisabled(*node) ? ":off" : ":on");
    std::map<std::string, std::string> nodeLinks;
    const SceneJson& ln = objectAt(*node, "links");
    for (auto it = ln.begin(); it != ln.end(); ++it) nodeLinks[it.key()] = text(it.value());
    for (const auto& [input, source] : nodeLinks) canon += ";" + input + "<" + source;
    const MaterialNodeSpec* spec = findMaterialNodeSpec(nodeType);
    if (!spec) {
      // An unknown kind cannot be compiled; its whole record stands in for its structure.
      canon += ";raw=" + node->dump();
      continue;
    }
    for (const MaterialInputSpec& in : spec->inputs) {
      // Inputs marked animation are left out of the key.
      if (in.animation) continue;
      const SceneJson v = materialNodeInputValue(*node, in.name);
      // Only Choice, Picture and Gradient inputs shape the key. Numbers, colours, vectors and
      // flags fall to default, so changing them keeps the key.
      switch (in.kind) {
        case MaterialValueKind::Choice: canon += ";" + std::string(in.name) + "=" + text(v); break;
        case MaterialValueKind::Picture: {
          std::string picture = "none";
          if (isTextureRef(v))
            picture = "tex" + v["texture"].dump() + "/uv" + (v.contains("texCoord") ? v["texCoord"].dump() : "0");
          else if (isSequence(v))
            picture = "seq" + v["frames"].dump();
          else if (isPhotoSlot(v))
            picture = "photo:" + v["hostImage"].get<std::string>();
          canon += ";" + std::string(in.name) + "=" + picture;
          break;
        }
        case MaterialValueKind::Gradient: {
          // Stop colours and positions are package parameters; their number and blend are not.
          const SceneJson& stops = fieldOf(v, "stops");
          const std::string mode = textOf(v, "interpolation");
          // A gradient of three stops with no mode is written as '=3:linear'.
          canon += ";" + std::string(in.name) + "=" + std::to_string(stops.is_array() ? stops.size() : 0) + ":" +
                   (mode.empty() ? std::string("linear") : mode);
          break;
        }
        default: break;
      }
    }
  }
  // The 'g1-' prefix is followed by the 16-digit hash of the canonical text.
  return "g1-" + hashText(canon);
}

}  // namespace orbel::core
