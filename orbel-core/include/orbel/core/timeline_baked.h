#pragma once

// Baked clips of older imports: key times and values read from archive blobs
// (`assets/clips/<uid>.bin`) and sampled the glTF way (step, linear with
// spherical rotations, cubic spline with stored tangents).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/core/timeline.h"

namespace orbel::core {

// The bytes of an archive entry by name, or null when the archive has none.
using BlobLookup = std::function<const std::vector<std::uint8_t>*(std::string_view uri)>;

enum class BakedPath { Translation, Rotation, Scale, Weights };
enum class BakedInterpolation { Linear, Step, CubicSpline };

struct BakedChannel {
  std::string target;  // node uid
  BakedPath path = BakedPath::Translation;
  BakedInterpolation interpolation = BakedInterpolation::Linear;
  std::size_t width = 3;        // numbers per value: 3, 4, or the morph-target count
  std::vector<double> times;    // ascending
  // Per key `width` numbers; cubic splines hold in-tangent, value, out-tangent per key.
  std::vector<double> values;

  std::size_t count() const { return times.size(); }
  // The value at t (width numbers; rotations normalised).
  std::vector<double> sample(double t) const;
  // The value of key k (the middle element for cubic splines).
  std::vector<double> keyValue(std::size_t k) const;
};

struct BakedClip {
  std::string id;
  std::string name;
  double duration = 0.0;
  std::optional<std::uint32_t> gltfAnimationIndex;
  std::vector<BakedChannel> channels;
  // Why the clip plays nothing: empty when it plays. `lost` marks a clip whose
  // channel list is empty (the data was lost when an older version saved).
  bool lost = false;
  std::string failure;

  bool playable() const { return !lost && failure.empty(); }
  // Appends the writes at clip time t: "/node/<uid>/translation" etc., and
  // one "/node/<uid>/weights/<n>" per morph weight.
  void sample(double t, PointerWrites& out) const;
  // The pointers those writes go to, every channel's in order (a channel
  // without keys writes nothing at any time).
  std::vector<std::string> outputPointers() const;
  // The writes at t as a pose: `ids` holds the id of each output pointer.
  void sample(double t, const std::vector<PointerId>& ids, Pose& out) const;
};

struct BakedClips {
  std::vector<BakedClip> clips;
  std::optional<std::size_t> find(std::string_view id) const;
};

// Reads the manifest's `bakedClips`; a clip whose data cannot be read keeps
// its reason in `failure` and plays nothing.
BakedClips compileBakedClips(const nlohmann::ordered_json& manifest, const BlobLookup& blobs);

// Editor queries on baked clips, as JSON records; TimelineError with the
// exact message for an unknown clip or an index out of range.
std::size_t bakedClipChannelCount(const BakedClips& clips, std::string_view clipId);
// {"targetNodeIndex", "targetNodeName", "property", "valueKind", "keyframeCount"}
TimelineJson bakedClipChannelInfo(const BakedClips& clips, const nlohmann::ordered_json& manifest,
                                  std::string_view clipId, std::size_t index);
// Keys of one baked channel with from ≤ time ≤ to: [{"time", "value"}].
TimelineJson bakedKeyframesInWindow(const BakedClips& clips, std::string_view clipId, std::size_t channelIndex,
                                    double from, double to);

}  // namespace orbel::core
