// Baked clips: channel data read from archive blobs and sampled as glTF
// animation samplers are.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orbel/core/timeline_baked.h"
#include "timeline/timeline_internal.h"

namespace orbel::core {

namespace {

// Maps a path to the property name used in pointers and channel info; a value outside the four
// cases falls back to "translation".
std::string_view pathName(BakedPath p) {
  switch (p) {
    case BakedPath::Translation: return "translation";
    case BakedPath::Rotation: return "rotation";
    case BakedPath::Scale: return "scale";
    case BakedPath::Weights: return "weights";
  }
  return "translation";
}

// Accepts an unsigned JSON integer or a signed one that is not negative; a float such as 4.0 is
// refused even though it is whole.
bool wholeNumber(const TimelineJson& j) {
  return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

// Builds the 32-bit pattern from little-endian bytes and copies it into a float, so the result is
// the same on any host byte order; bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
float readF32(const std::uint8_t* p) {
  const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The floats of a byte range; throws TimelineError naming what is wrong.
std::vector<double> readFloats(const TimelineJson& ref, const BlobLookup& blobs, const char* what) {
  if (!ref.is_object() || !ref.contains("uri") || !ref["uri"].is_string())
    throw TimelineError(std::string(what) + " has no uri");
  const std::string uri = ref["uri"].get<std::string>();
  if (ref.contains("byteOffset") && !wholeNumber(ref["byteOffset"]))
    throw TimelineError(std::string(what) + " byteOffset is not a whole number");
  const std::uint64_t offset = ref.contains("byteOffset") ? ref["byteOffset"].get<std::uint64_t>() : 0;
  if (!ref.contains("byteLength") || !wholeNumber(ref["byteLength"]))
    throw TimelineError(std::string(what) + " has no byteLength");
  const std::uint64_t length = ref["byteLength"].get<std::uint64_t>();
  const std::vector<std::uint8_t>* blob = blobs ? blobs(uri) : nullptr;
  if (!blob) throw TimelineError(std::string(what) + " blob '" + uri + "' is not in the archive");
  // Checks offset against the size first, then compares length with the bytes left, so offset +
  // length is never formed and cannot wrap; a 16-byte blob with offset 8 and length 12 fails
  // because 12 > 8.
  if (offset > blob->size() || length > blob->size() - offset)
    throw TimelineError(std::string(what) + " range " + std::to_string(offset) + "+" + std::to_string(length) +
                        " is past the end of '" + uri + "' (" + std::to_string(blob->size()) + " bytes)");
  if (length % 4 != 0)
    throw TimelineError(std::string(what) + " range of " + std::to_string(length) + " bytes is not whole floats");
  // One double per 4 bytes; the range was just checked to be a whole number of floats.
  std::vector<double> out(static_cast<std::size_t>(length / 4));
  const std::uint8_t* p = blob->data() + offset;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<double>(readF32(p + 4 * i));
    // NaN and infinity are refused here, so sample() never meets a value that is not finite.
    if (!std::isfinite(out[i])) throw TimelineError(std::string(what) + " holds a number that is not finite");
  }
  return out;
}

// Parses and validates one channel record, throwing TimelineError on the first problem;
// interpolation defaults to linear. A count of 0 returns before either blob is read, leaving empty
// times and values.
BakedChannel readChannel(const TimelineJson& rec, const BlobLookup& blobs) {
  BakedChannel ch;
  if (!rec.is_object()) throw TimelineError("the channel is not a record");
  ch.target = rec.value("target", std::string());
  const std::string path = rec.value("path", std::string());
  if (path == "translation") ch.path = BakedPath::Translation;
  else if (path == "rotation") ch.path = BakedPath::Rotation;
  else if (path == "scale") ch.path = BakedPath::Scale;
  else if (path == "weights") ch.path = BakedPath::Weights;
  else throw TimelineError("unknown path '" + path + "'");
  const std::string interp = rec.value("interpolation", std::string("linear"));
  if (interp == "linear") ch.interpolation = BakedInterpolation::Linear;
  else if (interp == "step") ch.interpolation = BakedInterpolation::Step;
  else if (interp == "cubicSpline") ch.interpolation = BakedInterpolation::CubicSpline;
  else throw TimelineError("unknown interpolation '" + interp + "'");
  if (!rec.contains("count") || !wholeNumber(rec["count"])) throw TimelineError("the channel has no count");
  const std::uint64_t count64 = rec["count"].get<std::uint64_t>();
  // The 32-bit limit keeps products such as count * 4 and count * 3 * 4 far from overflowing
  // size_t.
  if (count64 > 0xFFFFFFFFull) throw TimelineError("count " + std::to_string(count64) + " is not a 32-bit number");
  const std::size_t count = static_cast<std::size_t>(count64);
  if (count == 0) return ch;
  std::vector<double> times = readFloats(rec.value("input", TimelineJson()), blobs, "input");
  // The input range may hold more than count floats; the surplus is dropped by the resize below.
  if (times.size() < count)
    throw TimelineError(std::to_string(count) + " keyframes need " + std::to_string(count * 4) +
                        " bytes of times, the range has " + std::to_string(times.size() * 4));
  times.resize(count);
  // Equal neighbouring times are allowed; sample() resolves a zero gap by taking the later key.
  for (std::size_t i = 1; i < count; ++i)
    if (times[i] < times[i - 1]) throw TimelineError("key times are not ascending");
  std::vector<double> values = readFloats(rec.value("output", TimelineJson()), blobs, "output");
  // A cubicSpline key stores three blocks of width numbers (in-tangent, value, out-tangent), as
  // keyValue() and sample() index them.
  const std::size_t perKey = ch.interpolation == BakedInterpolation::CubicSpline ? 3 : 1;
  const std::size_t fixed = ch.path == BakedPath::Rotation ? 4 : 3;
  // A weights width comes from the data: count 2, linear and 10 numbers give width 5; cubicSpline
  // with 12 numbers gives width 2. Unlike the fixed paths, a remainder is an error here rather
  // than trimmed.
  if (ch.path == BakedPath::Weights) {
    if (values.size() % (count * perKey) != 0 || values.empty())
      throw TimelineError(std::to_string(values.size()) + " output numbers do not split into " +
                          std::to_string(count) + " keyframes");
    ch.width = values.size() / (count * perKey);
  } else {
    ch.width = fixed;
    // Fixed-width paths may carry surplus output numbers, which the resize drops.
    if (values.size() < count * perKey * fixed)
      throw TimelineError(std::to_string(count) + " keyframes need " + std::to_string(count * perKey * fixed) +
                          " output numbers, the range has " + std::to_string(values.size()));
    values.resize(count * perKey * fixed);
  }
  ch.times = std::move(times);
  ch.values = std::move(values);
  return ch;
}

// Scales to unit Euclidean length; an all-zero vector is left unchanged instead of dividing by
// zero.
void normalise(std::vector<double>& q) {
  double len = 0.0;
  for (double c : q) len += c * c;
  len = std::sqrt(len);
  if (len > 0.0)
    for (double& c : q) c /= len;
}

}  // namespace

// Returns the width numbers of key k, skipping the in-tangent block for cubicSpline; with width 4
// and cubicSpline, key 1 starts at 1*12 + 4 = 16. There is no bounds check, so k must be below the
// key count.
std::vector<double> BakedChannel::keyValue(std::size_t k) const {
  const std::size_t stride = interpolation == BakedInterpolation::CubicSpline ? 3 * width : width;
  const std::size_t at = k * stride + (interpolation == BakedInterpolation::CubicSpline ? width : 0);
  return std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(at),
                             values.begin() + static_cast<std::ptrdiff_t>(at + width));
}

// Clamps outside the key range: the negated test also sends a NaN t to the first key. upper_bound
// finds the first time above t, so k is the last key at or before t; with times {0, 1, 3} and t =
// 2, k = 1, gap = 2 and s = 0.5.
std::vector<double> BakedChannel::sample(double t) const {
  if (times.empty()) return {};
  if (!(t > times.front())) return keyValue(0);
  if (t >= times.back()) return keyValue(times.size() - 1);
  auto it = std::upper_bound(times.begin(), times.end(), t);
  const std::size_t k = static_cast<std::size_t>(it - times.begin()) - 1;
  const double gap = times[k + 1] - times[k];
  // A zero gap comes from duplicate times; returning the later key avoids dividing by zero.
  if (!(gap > 0.0)) return keyValue(k + 1);
  const double s = (t - times[k]) / gap;
  std::vector<double> a = keyValue(k);
  std::vector<double> b = keyValue(k + 1);
  switch (interpolation) {
    // Step holds the earlier key's value until the next key time is reached.
    case BakedInterpolation::Step: return a;
    case BakedInterpolation::Linear: {
      // Rotation keys are passed to blendValues as quaternions instead of being blended component
      // by component.
      if (path == BakedPath::Rotation) {
        KeyValue qa{ValueKind::Quat, {a[0], a[1], a[2], a[3]}, {}};
        KeyValue qb{ValueKind::Quat, {b[0], b[1], b[2], b[3]}, {}};
        const KeyValue q = blendValues(qa, qb, s);
        return {q.c[0], q.c[1], q.c[2], q.c[3]};
      }
      for (std::size_t i = 0; i < width; ++i) a[i] += (b[i] - a[i]) * s;
      return a;
    }
    case BakedInterpolation::CubicSpline: {
      // Hermite with the stored tangents scaled by the key gap.
      const double s2 = s * s, s3 = s2 * s;
      // Hermite basis: at s = 0 only h00 is 1 and at s = 1 only h01 is 1, so the curve passes
      // through both keys; at s = 0.5 they are 0.5, 0.125, 0.5 and -0.125.
      const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
      const std::size_t stride = 3 * width;
      // Key k's out-tangent is the last block of its stride and key k+1's in-tangent is the first
      // block of the next.
      const double* outTangent = values.data() + k * stride + 2 * width;
      const double* inTangent = values.data() + (k + 1) * stride;
      std::vector<double> r(width);
      for (std::size_t i = 0; i < width; ++i)
        r[i] = h00 * a[i] + h10 * gap * outTangent[i] + h01 * b[i] + h11 * gap * inTangent[i];
      // A Hermite blend of unit quaternions is generally not unit length, so the result is
      // rescaled.
      if (path == BakedPath::Rotation) normalise(r);
      return r;
    }
  }
  return a;
}

// Lists pointers in channel order, one per channel except weights, which get one per weight:
// target "a" with width 2 gives "/node/a/weights/0" and "/node/a/weights/1". sample(t, ids, out)
// walks the channels in this same order.
std::vector<std::string> BakedClip::outputPointers() const {
  std::vector<std::string> out;
  for (const BakedChannel& ch : channels) {
    const std::string base = "/node/" + ch.target + "/";
    if (ch.path == BakedPath::Weights) {
      for (std::size_t i = 0; i < ch.width; ++i) out.push_back(base + "weights/" + std::to_string(i));
      continue;
    }
    out.push_back(base + std::string(pathName(ch.path)));
  }
  return out;
}

// ids must follow the order of outputPointers(). Writes nothing when playable() is false. at
// advances by each channel's output count even when the channel writes nothing, so later channels
// stay aligned with their ids.
void BakedClip::sample(double t, const std::vector<PointerId>& ids, Pose& out) const {
  if (!playable()) return;
  std::size_t at = 0;
  for (const BakedChannel& ch : channels) {
    const std::size_t outputs = ch.path == BakedPath::Weights ? ch.width : 1;
    const std::vector<double> v = ch.sample(t);
    // A channel whose slots run past the end of ids is skipped, as is one with no keys.
    if (!v.empty() && at + outputs <= ids.size()) {
      if (ch.path == BakedPath::Weights) {
        for (std::size_t i = 0; i < v.size() && i < outputs; ++i)
          out.push_back(PoseWrite{ids[at + i], PoseValue::number(v[i])});
      } else {
        out.push_back(PoseWrite{ids[at], PoseValue::numbers(v.data(), v.size())});
      }
    }
    at += outputs;
  }
}

// Uses positional ids 0..n-1, so each write's pointer indexes pointers directly; results are
// appended to out without clearing it.
void BakedClip::sample(double t, PointerWrites& out) const {
  const std::vector<std::string> pointers = outputPointers();
  std::vector<PointerId> ids(pointers.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<PointerId>(i);
  Pose pose;
  sample(t, ids, pose);
  for (PoseWrite& w : pose) out.emplace_back(pointers[w.pointer], w.value.toJson());
}

// Linear scan; with duplicate ids the first clip wins.
std::optional<std::size_t> BakedClips::find(std::string_view id) const {
  for (std::size_t i = 0; i < clips.size(); ++i)
    if (clips[i].id == id) return i;
  return std::nullopt;
}

// A manifest without a bakedClips array yields no clips, and records without a string id are
// skipped. A clip with no channels is kept and marked lost.
BakedClips compileBakedClips(const nlohmann::ordered_json& manifest, const BlobLookup& blobs) {
  BakedClips out;
  if (!manifest.is_object() || !manifest.contains("bakedClips") || !manifest["bakedClips"].is_array()) return out;
  for (const auto& rec : manifest["bakedClips"]) {
    if (!rec.is_object() || !rec.contains("id") || !rec["id"].is_string()) continue;
    BakedClip clip;
    clip.id = rec["id"].get<std::string>();
    clip.name = rec.value("name", std::string());
    if (rec.contains("duration") && rec["duration"].is_number()) {
      const double d = rec["duration"].get<double>();
      // A non-finite, zero or negative duration becomes 0.
      clip.duration = std::isfinite(d) && d > 0.0 ? d : 0.0;
    }
    if (rec.contains("gltfAnimationIndex") && rec["gltfAnimationIndex"].is_number_unsigned())
      clip.gltfAnimationIndex = rec["gltfAnimationIndex"].get<std::uint32_t>();
    // A channels value that is present but not an array also takes the lost branch below.
    const TimelineJson channels = rec.value("channels", TimelineJson::array());
    if (!channels.is_array() || channels.empty()) {
      clip.lost = true;
      out.clips.push_back(std::move(clip));
      continue;
    }
    for (std::size_t i = 0; i < channels.size(); ++i) {
      try {
        clip.channels.push_back(readChannel(channels[i], blobs));
      } catch (const TimelineError& e) {
        // The first bad channel is recorded with its index, later channels are not read, and every
        // channel already read is dropped, so a clip never keeps a partial channel set.
        clip.failure = "channel " + std::to_string(i) + ": " + e.what();
        clip.channels.clear();
        break;
      }
    }
    out.clips.push_back(std::move(clip));
  }
  return out;
}

std::size_t bakedClipChannelCount(const BakedClips& clips, std::string_view clipId) {
  auto i = clips.find(clipId);
  // Unknown ids throw instead of returning zero.
  if (!i) throw TimelineError("baked_clip_channel_count: unknown clip_id '" + std::string(clipId) + "'");
  return clips.clips[*i].channels.size();
}

TimelineJson bakedClipChannelInfo(const BakedClips& clips, const nlohmann::ordered_json& manifest,
                                  std::string_view clipId, std::size_t index) {
  auto i = clips.find(clipId);
  if (!i) throw TimelineError("baked_clip_channel_info: unknown clip_id '" + std::string(clipId) + "'");
  const BakedClip& clip = clips.clips[*i];
  if (index >= clip.channels.size())
    throw TimelineError("baked_clip_channel_info: channel index " + std::to_string(index) + " out of range");
  const BakedChannel& ch = clip.channels[index];
  TimelineJson nodeIndex = nullptr;
  std::string nodeName;
  // The target is matched against node uids in manifest order; if none matches, targetNodeIndex
  // stays null and the name empty.
  if (manifest.is_object() && manifest.contains("nodes") && manifest["nodes"].is_array()) {
    const TimelineJson& nodes = manifest["nodes"];
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      if (nodes[n].is_object() && nodes[n].value("uid", std::string()) == ch.target) {
        nodeIndex = n;
        nodeName = nodes[n].value("name", std::string());
        break;
      }
    }
  }
  // Translation and scale both report vec3.
  const char* kind = ch.path == BakedPath::Rotation ? "quat" : ch.path == BakedPath::Weights ? "number" : "vec3";
  return TimelineJson{{"targetNodeIndex", nodeIndex},
                      {"targetNodeName", nodeName},
                      {"property", std::string(pathName(ch.path))},
                      {"valueKind", kind},
                      {"keyframeCount", ch.count()}};
}

TimelineJson bakedKeyframesInWindow(const BakedClips& clips, std::string_view clipId, std::size_t channelIndex,
                                    double from, double to) {
  auto i = clips.find(clipId);
  if (!i) throw TimelineError("keyframes_in_window: unknown clip_id '" + std::string(clipId) + "'");
  const BakedClip& clip = clips.clips[*i];
  if (channelIndex >= clip.channels.size())
    throw TimelineError("keyframes_in_window: animation index " + std::to_string(channelIndex) + " out of range");
  const BakedChannel& ch = clip.channels[channelIndex];
  TimelineJson out = TimelineJson::array();
  for (std::size_t k = 0; k < ch.count(); ++k) {
    // The window includes both ends; a NaN bound matches no key because every comparison with it
    // is false.
    if (!(ch.times[k] >= from && ch.times[k] <= to)) continue;
    TimelineJson value = TimelineJson::array();
    // keyValue() leaves out the tangents, so cubicSpline keys report only their values.
    for (double c : ch.keyValue(k)) value.push_back(c);
    out.push_back(TimelineJson{{"time", ch.times[k]}, {"value", std::move(value)}});
  }
  return out;
}

}  // namespace orbel::core
