// glTF animations become timelines keyed as in the file. Rotations are keyed
// per axis as Euler angles (the order the runtime combines node axes in), so
// each span between keys is measured against the file's own motion and keys
// are inserted where the two part by more than a small angle.

#include <algorithm>
#include <cmath>
#include <queue>
#include <set>

#include "animation_keys.h"
#include "gltf_model.h"
#include "orbel/schema/slug.h"

namespace orbel::importer::detail {

namespace {

// Filled with the animation's label and a reason. Each dropped channel adds one warning, and the
// loop goes on to the animation's other channels.
constexpr const char* kDropped = "Animation \u201C{}\u201D: a channel was not imported ({}); the rest of the animation is kept.";

// The base itself is tried first, then base_2, base_3 and so on until a free one is found. The
// chosen id is recorded in `used`, so two animations both slugged "walk" become "walk" and
// "walk_2".
std::string uniqueId(std::string base, std::set<std::string>& used) {
  std::string id = base;
  for (int n = 2; used.count(id); ++n) id = base + "_" + std::to_string(n);
  used.insert(id);
  return id;
}

// Looks in the target's extensions before the channel's own. When the extension holds a string
// "pointer", that text is returned in curly quotes; any other form gives the generic "a property",
// so the warning sentence always reads whole.
std::optional<std::string> pointerOf(const tinygltf::AnimationChannel& channel) {
  for (const auto* map : {&channel.target_extensions, &channel.extensions}) {
    auto it = map->find("KHR_animation_pointer");
    if (it == map->end()) continue;
    if (it->second.IsObject() && it->second.Has("pointer") && it->second.Get("pointer").IsString())
      return "\u201C" + it->second.Get("pointer").Get<std::string>() + "\u201D";
    return std::string("a property");
  }
  return std::nullopt;
}

// Gives the largest morph-target count over the primitives of the node's mesh, or 0 when the node
// has no mesh or names one past the list. The caller must pass an index inside model.nodes.
std::size_t morphTargetsOf(const tinygltf::Model& model, int nodeIndex) {
  const auto& node = model.nodes[static_cast<std::size_t>(nodeIndex)];
  if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= model.meshes.size()) return 0;
  std::size_t n = 0;
  for (const auto& p : model.meshes[static_cast<std::size_t>(node.mesh)].primitives) n = std::max(n, p.targets.size());
  return n;
}

}  // namespace

// Makes one timeline per glTF animation, in file order, even when every channel is dropped; such a
// timeline has no keyed objects and a duration of 0. Ids are slugs of the names, or
// animation_<index> when a name is empty, and are unique within this call.
Json importAnimations(const tinygltf::Model& model, const SceneNodes& nodes, const std::vector<std::string>& uids,
                      Minter& ids, Warnings& warnings) {
  Json timelines = Json::array();
  std::set<std::string> usedIds;
  for (std::size_t a = 0; a < model.animations.size(); ++a) {
    const tinygltf::Animation& animation = model.animations[a];
    const std::string id =
        uniqueId(animation.name.empty() ? "animation_" + std::to_string(a) : schema::slugFromName(animation.name), usedIds);
    // Warnings and the timeline's name show the file's own name, falling back to the id only when
    // the file gives none.
    const std::string label = animation.name.empty() ? id : animation.name;
    KeyedObjects objects;
    // The largest last key time over the channels that are kept; dropped channels never lengthen
    // the timeline.
    double duration = 0.0;
    // The worst leftover rotation deviation, in radians, over this animation's rotation channels.
    double approximated = 0.0;
    for (const auto& channel : animation.channels) {
      auto drop = [&](const std::string& reason) { warnings.add("clip-channel-dropped", fill(kDropped, {label, reason})); };
      // Checked first, so a pointer-driven channel is reported as such whatever its target node
      // says.
      if (auto pointer = pointerOf(channel)) {
        drop(fill("it animates {} through KHR_animation_pointer, which the importer does not read", {*pointer}));
        continue;
      }
      if (channel.target_node < 0) {
        drop("it names no target node");
        continue;
      }
      // A negative position entry marks a node the scene does not hold, so keys aimed at it would
      // have nowhere to go.
      if (static_cast<std::size_t>(channel.target_node) >= model.nodes.size() ||
          nodes.position[static_cast<std::size_t>(channel.target_node)] < 0) {
        drop(fill("its target node {} is not in the scene", {std::to_string(channel.target_node)}));
        continue;
      }
      const std::string& path = channel.target_path;
      if (path != "translation" && path != "rotation" && path != "scale" && path != "weights") {
        drop(fill("its target path \u201C{}\u201D is not a node's", {path}));
        continue;
      }
      SamplerKeys keys;
      // The times must be a scalar accessor (one component).
      const bool samplerOk = channel.sampler >= 0 && static_cast<std::size_t>(channel.sampler) < animation.samplers.size();
      std::size_t components = 0;
      if (!samplerOk || !readNumbers(model, animation.samplers[static_cast<std::size_t>(channel.sampler)].input, keys.times,
                                     components) ||
          components != 1) {
        // When the sampler exists and its accessor is scalar but empty, the reason given is "no
        // keyframes"; every other failure is reported as unreadable times.
        drop(samplerOk && keys.times.empty() && components == 1 ? "it has no keyframes"
                                                                : "its keyframe times could not be read");
        continue;
      }
      if (keys.times.empty()) {
        drop("it has no keyframes");
        continue;
      }
      // Non-finite times are rejected before the order check, because comparisons with NaN make
      // the sortedness test meaningless.
      if (std::any_of(keys.times.begin(), keys.times.end(), [](double t) { return !std::isfinite(t); })) {
        drop("its keyframe times hold a value that is not a number");
        continue;
      }
      // Equal neighbouring times pass this check; only a later key earlier than the one before it
      // is refused.
      if (!std::is_sorted(keys.times.begin(), keys.times.end())) {
        drop("its keyframe times could not be read");
        continue;
      }
      const auto& sampler = animation.samplers[static_cast<std::size_t>(channel.sampler)];
      // Any interpolation text other than these two reads as Linear.
      keys.shape = sampler.interpolation == "STEP"          ? Shape::Step
                   : sampler.interpolation == "CUBICSPLINE" ? Shape::Cubic
                                                            : Shape::Linear;
      // Rotations are quaternions (4 numbers), weights are scalars per target, and translation and
      // scale are vec3.
      const std::size_t expected = path == "rotation" ? 4 : path == "weights" ? 1 : 3;
      if (!readNumbers(model, sampler.output, keys.values, components) || components != expected) {
        drop("its keyframe values could not be read");
        continue;
      }
      if (std::any_of(keys.values.begin(), keys.values.end(), [](double v) { return !std::isfinite(v); })) {
        drop("its keyframe values hold a value that is not a number");
        continue;
      }
      // A cubic spline stores in-tangent, value and out-tangent for each key, so it needs three
      // times the numbers.
      const std::size_t perKey = keys.shape == Shape::Cubic ? 3 : 1;
      if (path == "weights") {
        std::size_t targets = morphTargetsOf(model, channel.target_node);
        // With no mesh targets to count, the width is inferred when the values divide evenly: 10
        // linear keys with 30 values give 3 targets, and 10 cubic keys with 90 values give 90 / 30
        // = 3.
        if (targets == 0 && keys.values.size() % (keys.times.size() * perKey) == 0)
          targets = keys.values.size() / (keys.times.size() * perKey);
        keys.width = targets;
      } else {
        keys.width = expected;
      }
      // Requires exactly times × perKey × width numbers. For example, 5 linear rotation keys need
      // 20 values and 5 cubic ones need 60.
      if (keys.width == 0 || keys.values.size() != keys.times.size() * perKey * keys.width) {
        drop("its keyframe values do not match its times");
        continue;
      }
      // Objects are keyed by the node's uid, looked up by glTF node index.
      const std::string target = "/node/" + uids[static_cast<std::size_t>(channel.target_node)];
      duration = std::max(duration, keys.times.back());
      if (path == "rotation") {
        // Only rotation channels can report a deviation, and the worst one across the animation is
        // kept.
        approximated = std::max(approximated, addRotationChannels(objects.channelsOf(target), keys));
      } else if (path == "weights") {
        addWeightChannels(objects.channelsOf(target), keys);
      } else {
        addVectorChannel(objects.channelsOf(target), path, keys);
      }
    }
    // One warning per animation, giving the worst deviation in degrees.
    if (approximated > 0.0)
      warnings.add("rotation-approximated",
                   fill("Animation \u201C{}\u201D: a rotation turns up to {}\u00B0 away from the file between some keys.",
                        {label, degreesText(approximated)}));
    // glTF gives no frame rate, so every imported timeline gets 30 fps and loops.
    timelines.push_back(Json{{"id", id},
                             {"uuid", ids.uuid()},
                             {"name", label},
                             {"fps", 30},
                             {"duration", duration},
                             {"loopMode", "loop"},
                             {"keyedObjects", objects.toJson()}});
  }
  return timelines;
}

}  // namespace orbel::importer::detail
