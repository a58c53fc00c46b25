#pragma once

// Timelines (animation clips): compiled once from the manifest's `timelines`,
// sampled at any clip time. The compiled channel store is also what editors
// draw curves from (resolved handles, holds, evenly spaced samples).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/pose.h"

namespace orbel::core {

using TimelineJson = nlohmann::ordered_json;

// A refused timeline operation; what() is the exact message.
class TimelineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class LoopMode { Loop, OneShot, PingPong };
// "loop", "oneShot", "pingPong"; anything else is nullopt.
std::optional<LoopMode> parseLoopMode(std::string_view text);
std::string_view loopModeName(LoopMode mode);

// Clip time for a playing time p under a loop mode. A clip of duration 0
// (or a duration that is not a positive finite number) samples at 0; a
// negative or non-finite playing time reads as 0.
double clipTime(LoopMode mode, double playing, double duration);
// Clip time / duration, 0 for a clip of duration 0.
double clipProgress(double clipTime, double duration);

enum class RotationOrder { Xyz, Yxz };
// "xyz", "yxz"; anything else is nullopt.
std::optional<RotationOrder> parseRotationOrder(std::string_view text);

using Vec3d = std::array<double, 3>;
using Quatd = std::array<double, 4>;  // x, y, z, w

// The quaternion of three Euler angles (radians): xyz = Qx·Qy·Qz, yxz = Qy·Qx·Qz.
Quatd eulerToQuat(const Vec3d& euler, RotationOrder order);
// JSON forms for the stateless operations: euler is an array of 3 numbers,
// order a rotation-order name; throws TimelineError with the exact message.
TimelineJson eulerToQuat(const TimelineJson& euler, std::string_view order);

// The Euler angles of q nearest to `reference`: both solutions of the order,
// each angle moved by whole turns towards the reference, the closer taken.
Vec3d eulerNearest(const Quatd& q, const Vec3d& reference, RotationOrder order);
TimelineJson eulerNearest(const TimelineJson& q, const TimelineJson& reference, std::string_view order);

struct EulerFilterReport {
  std::size_t changedKeys = 0;
  std::vector<double> unalignedTimes;  // times where not all three axes have a key
  TimelineJson toJson() const;         // {"changedKeys", "unalignedTimes"}
};
// Makes the rotation channels (`rotation.x|y|z`) of a keyed object continuous
// in place: each key's angles become the equivalent angles nearest the
// previous key's, keeping the pose. Unkeyed axes at a time read the axis
// channel's sampled value there.
EulerFilterReport eulerFilter(TimelineJson& keyedObject, RotationOrder order);

// Reading a manifest of a version before 0.53.0: the rotation keys of every
// keyed camera whose angles are all within ±π (one axis within ±π/2) go
// through eulerFilter in the camera's rotation order. The manifest reader
// leaves this step to whoever reads a manifest with the timeline code at
// hand; it does nothing for newer versions, and running it twice changes
// nothing more.
void migrateCameraRotationKeys(TimelineJson& manifest);

enum class ValueKind { Number, Bool, Vec3, Color, Quat, Enum, Trigger, Image, String };
std::optional<ValueKind> parseValueKind(std::string_view text);
std::string_view valueKindName(ValueKind kind);

enum class KeyInterpolation { Linear, Spline, Step };

// One key value: numeric components (number 1, vec3 3, colour 4 with alpha,
// quaternion 4, bool 0/1) or text (enum, string).
struct KeyValue {
  ValueKind kind = ValueKind::Number;
  std::array<double, 4> c{0.0, 0.0, 0.0, 0.0};
  std::string text;
  TimelineJson toJson() const;  // the plain value: number, [x,y,z], {r,g,b,a}, [x,y,z,w], bool, string, null
};

// A key with its handles worked out (automatic ones computed). dt in
// seconds (in ≤ 0, out ≥ 0); dv per component for numeric channels, or
// the fraction in dv[0] for channels without a numeric delta.
struct ResolvedKey {
  double time = 0.0;
  KeyValue value;
  KeyInterpolation interpolation = KeyInterpolation::Linear;
  double inDt = 0.0;
  double outDt = 0.0;
  std::array<double, 4> inDv{0.0, 0.0, 0.0, 0.0};
  std::array<double, 4> outDv{0.0, 0.0, 0.0, 0.0};
};

// A segment prepared for sampling: its shape, limited time fractions a, b
// and the two control deltas.
struct PreparedSegment {
  KeyInterpolation shape = KeyInterpolation::Linear;
  double a = 1.0 / 3.0;
  double b = 1.0 / 3.0;
  std::array<double, 4> outDv{0.0, 0.0, 0.0, 0.0};
  std::array<double, 4> inDv{0.0, 0.0, 0.0, 0.0};
};

// Inclusive range of a whole-number property.
struct WholeRange {
  double min = 0.0;
  double max = 0.0;
};

// One compiled channel.
struct CompiledChannel {
  std::string target;     // "/node/<uid>", "/lights/<id>", ...
  std::string property;   // as authored ("translation.y", "intensity", ...)
  std::string pointer;    // normal slash form ("/node/u1/translation/1")
  std::string path;       // the property in slash form ("translation/1")
  ValueKind kind = ValueKind::Number;
  std::size_t components = 1;  // numeric components sampled
  std::vector<ResolvedKey> keys;
  std::vector<PreparedSegment> segments;  // keys.size() - 1 (or empty)
  std::optional<WholeRange> whole;        // rounded into range after sampling
  int rotationAxis = -1;                  // 0..2 for rotation.x|y|z on nodes, lights, cameras

  // Compiles one `Channel` record; throws TimelineError for a record that
  // cannot be read.
  static CompiledChannel compile(const TimelineJson& channel, std::string target = {});

  bool empty() const { return keys.empty(); }
  // The sampled value at t, or nullopt for a channel without keys.
  std::optional<KeyValue> sample(double t) const;
  // Numeric components at t (whole-number rounding applied); empty when no key.
  std::vector<double> sampleNumbers(double t) const;
  // A sampled number rounded into the whole-number range (as it is without one).
  double roundWhole(double x) const;
  // One flag per segment: true where the value really holds still.
  std::vector<bool> holds() const;
};

// Scalar spline helpers, exposed for tests and editors.
// Limits the two time fractions (each to 0..4/3, then kept single-valued).
std::pair<double, double> limitTimeFractions(double a, double b);
// The parameter s with x(s) = u for the time curve with fractions a, b.
double solveTimeCurve(double a, double b, double u);

// Blend of two key values by f: numbers per component, quaternions by the
// shorter spherical arc in single precision, bool/enum switching at 0.5.
KeyValue blendValues(const KeyValue& a, const KeyValue& b, double f);

// Per object: what the rotation combination needs (unkeyed axes, order).
struct ObjectRotation {
  Vec3d euler{0.0, 0.0, 0.0};
  RotationOrder order = RotationOrder::Xyz;
};

// One write of a clip's sample: a channel's value, or the rotation an
// object's Euler axis channels make together.
struct ClipOutput {
  PointerId pointer = 0;
  std::size_t channel = 0;              // a channel's own write
  int rotation = -1;                    // else: index into the clip's `rotations`
  std::array<int, 3> axes{-1, -1, -1};  // the channel keying each axis, -1 for the object's own angle
  bool quaternion = false;              // nodes take a quaternion; lights and cameras Euler angles
};

struct CompiledTimeline {
  std::string id;
  std::string name;
  double duration = 0.0;
  double fps = 30.0;
  LoopMode loopMode = LoopMode::Loop;
  std::vector<CompiledChannel> channels;  // in file order, objects flattened
  // Per target with rotation axis channels: the object's own rotation.
  std::vector<std::pair<std::string, ObjectRotation>> rotations;
  // What a sample writes, in order, with pointer ids of the timelines' table.
  std::vector<ClipOutput> outputs;
};

using PointerWrites = std::vector<std::pair<std::string, TimelineJson>>;

// Lookup of whole-number properties: the range of (target, property), or nullopt.
using WholeNumberLookup = std::function<std::optional<WholeRange>(std::string_view target, std::string_view property)>;

struct CompiledTimelines {
  std::vector<CompiledTimeline> timelines;
  // The pointers of every clip's writes; compiling again after an edit keeps
  // it (and so every id) and adds what is new.
  std::shared_ptr<PointerTable> pointers = std::make_shared<PointerTable>();

  // Index of a timeline by id, or nullopt.
  std::optional<std::size_t> find(std::string_view id) const;
  double duration(std::size_t index) const;
  // Samples clip `index` at clip time t (seconds, already mapped by the loop
  // mode) and appends (pointer, value JSON) pairs: dot forms as slash forms,
  // Euler axis channels combined into one quaternion `rotation` write.
  void sample(std::size_t index, double t, PointerWrites& out) const;
  // The same writes with pointer ids of `pointers`: the tick's form.
  void sample(std::size_t index, double t, Pose& out) const;
};

// Compiles the manifest's `timelines`. A channel that cannot be read is left
// out with a notice; the rest of the clip still plays. Object rotations
// (for unkeyed Euler axes) and orders come from the manifest's nodes,
// lights and cameras.
CompiledTimelines compileTimelines(const nlohmann::ordered_json& manifest, std::vector<std::string>& notices);
CompiledTimelines compileTimelines(const nlohmann::ordered_json& manifest, std::vector<std::string>& notices,
                                   const WholeNumberLookup& wholeNumbers);
// The same, interning pointers into `pointers` (shared with the result).
CompiledTimelines compileTimelines(const nlohmann::ordered_json& manifest, std::vector<std::string>& notices,
                                   const WholeNumberLookup& wholeNumbers, std::shared_ptr<PointerTable> pointers);

// The mutations clip `timelineId` gives at `seconds` (clip time, clamped to
// 0..duration), as [{"pointer", "value"}]; throws TimelineError for an
// unknown id.
TimelineJson evaluateTimelineAt(const CompiledTimelines& timelines, std::string_view timelineId, double seconds);

// The keys of channel `channelIndex` of clip `clipId` with from ≤ time ≤ to,
// as [{"time", "value"}].
TimelineJson keyframesInWindow(const CompiledTimelines& timelines, std::string_view clipId, std::size_t channelIndex,
                               double from, double to);

}  // namespace orbel::core
