#pragma once

// Keyframes of one glTF-style sampler (times, values, interpolation) turned
// into timeline channels. Shared by glTF animations and the baked clips of
// older archives, which hold the same data.

#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace orbel::importer::detail {

enum class Shape { Linear, Step, Cubic };

struct SamplerKeys {
  Shape shape = Shape::Linear;
  std::size_t width = 3;      // numbers per value: 3, 4 (rotation) or the morph-target count
  std::vector<double> times;  // ascending
  // Per key `width` numbers; cubic splines hold in-tangent, value, out-tangent per key.
  std::vector<double> values;
};

// Channels grouped per keyed object, in the order objects first appear.
class KeyedObjects {
 public:
  Json& channelsOf(const std::string& target);
  Json toJson() const;
  bool empty() const { return objects_.empty(); }

 private:
  std::vector<std::pair<std::string, Json>> objects_;
};

// "translation" or "scale": one vec3 channel.
void addVectorChannel(Json& channels, const std::string& property, const SamplerKeys& keys);
// One number channel per morph target, "weights/<n>".
void addWeightChannels(Json& channels, const SamplerKeys& keys);
// Quaternion keys as "rotation.x|y|z" Euler channels, with keys inserted
// where the Euler motion strays from the file's. Returns the largest
// deviation left (radians) when the insertion budget ran out, else 0.
double addRotationChannels(Json& channels, const SamplerKeys& keys);

// Degrees of an angle in radians, two decimals.
std::string degreesText(double radians);

// The limits of the rotation measurement.
inline constexpr double kRefineAbove = 0.0004363323129985824;  // 0.025°
inline constexpr double kInsertAbove = 0.0008726646259971648;  // 0.05°
inline constexpr std::size_t kMaxInsertedKeys = 64;

}  // namespace orbel::importer::detail
