#pragma once

// Property values as a tick carries them. A scene with a thousand animated
// channels samples, blends and merges every one of them sixty times a second,
// so values travel as plain numbers under small pointer ids; JSON is made
// only where a host reads the frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::core {

using PoseJson = nlohmann::ordered_json;

// A property value: a number, up to four numbers (vectors, colours,
// quaternions), a boolean, a text, or any other JSON value as it is.
struct PoseValue {
  enum class Kind : std::uint8_t { Null, Number, Numbers, Bool, Text, Json };
  Kind kind = Kind::Null;
  std::uint8_t size = 0;  // Numbers: how many of `c` are used
  std::array<double, 4> c{0.0, 0.0, 0.0, 0.0};
  std::string text;  // Text
  PoseJson json;     // Json

  static PoseValue number(double x);
  static PoseValue numbers(const double* values, std::size_t n);  // n ≤ 4
  static PoseValue boolean(bool b);
  static PoseValue ofText(std::string t);
  static PoseValue fromJson(const PoseJson& j);
  PoseJson toJson() const;

  friend bool operator==(const PoseValue& a, const PoseValue& b);
  friend bool operator!=(const PoseValue& a, const PoseValue& b) { return !(a == b); }
};

// Blends two values by w: numbers and equal-length vectors per component (a
// colour without alpha meeting one with it reads its alpha as 1), two
// quaternions spherically when `quaternion`, anything else switching at
// w = 0.5.
PoseValue blendPose(const PoseValue& a, const PoseValue& b, double w, bool quaternion);

// Whether a property pointer's value is a rotation quaternion (it ends in
// "/rotation").
bool isRotationPointer(std::string_view pointer);

using PointerId = std::uint32_t;

// Property pointer texts under small ids. Ids only grow, so a pose sampled
// before an edit still names the right properties after it.
class PointerTable {
 public:
  PointerId intern(std::string_view text);
  std::string_view text(PointerId id) const { return texts_[id]; }
  std::size_t size() const noexcept { return texts_.size(); }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const noexcept { return std::hash<std::string_view>{}(t); }
  };
  std::vector<std::string> texts_;
  std::unordered_map<std::string, PointerId, TextHash, std::equal_to<>> ids_;
};

struct PoseWrite {
  PointerId pointer = 0;
  PoseValue value;
};
using Pose = std::vector<PoseWrite>;

}  // namespace orbel::core
