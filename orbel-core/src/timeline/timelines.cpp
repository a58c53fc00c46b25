// The manifest's timelines compiled for playing: per clip its channels, the
// objects whose Euler axes combine into one rotation, and the writes a clip
// gives at a clip time.

#include <algorithm>
#include <cmath>

#include "timeline/timeline_internal.h"

namespace orbel::core {

using namespace timeline_detail;

namespace {

// A string shorter than the prefix yields a shorter slice, so the comparison is simply false
// rather than out of range.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Component letters of vector and colour properties, by index.
std::optional<std::size_t> componentIndex(std::string_view parent, std::string_view letter) {
  if (letter.size() != 1) return std::nullopt;
  const char c = letter[0];
  if (parent == "rotation") return std::nullopt;  // rotation components keep their letter
  // The RGBA letters share indices with XYZW, so "color.g" and "translation.y" both become
  // component 1, and "baseColor.a" becomes 3.
  switch (c) {
    case 'x':
    case 'r': return 0;
    case 'y':
    case 'g': return 1;
    case 'z':
    case 'b': return 2;
    case 'w':
    case 'a': return 3;
    default: return std::nullopt;
  }
}

// Only parts that follow one of these names have their letter turned into an index; under any
// other parent the letter is kept, so "rotation.y" stays "rotation/y".
bool isVectorName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"translation",      "position", "scale",           "color",
                                                "baseColor",        "emissive", "attenuationColor", "background_color"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A missing key, a non-number or a NaN or infinite number all give the fallback; for example, a
// timeline without "fps" plays at 30.
double finiteOr(const TimelineJson& j, const char* key, double fallback) {
  if (!j.contains(key) || !j[key].is_number()) return fallback;
  const double v = j[key].get<double>();
  return std::isfinite(v) ? v : fallback;
}

// Returns the first record in the array whose string field `key` equals `id`; null when the
// section is missing, is not an array or has no match.
const TimelineJson* findById(const TimelineJson& manifest, const char* section, const char* key,
                             std::string_view id) {
  if (!manifest.contains(section) || !manifest[section].is_array()) return nullptr;
  for (const auto& rec : manifest[section])
    if (rec.is_object() && rec.contains(key) && rec[key].is_string() && rec[key].get<std::string>() == id) return &rec;
  return nullptr;
}

// The object's own Euler rotation and order, for axes no channel keys.
ObjectRotation objectRotation(const TimelineJson& manifest, std::string_view target) {
  ObjectRotation out;
  auto readEuler = [&](const TimelineJson* rec) {
    if (!rec || !rec->contains("rotation") || !(*rec)["rotation"].is_array() || (*rec)["rotation"].size() != 3) return;
    for (std::size_t i = 0; i < 3; ++i) out.euler[i] = (*rec)["rotation"][i].is_number() ? (*rec)["rotation"][i].get<double>() : 0.0;
  };
  // The substr offsets 6, 8 and 9 are the lengths of "/node/", "/lights/" and "/cameras/", leaving
  // just the id.
  if (startsWith(target, "/node/")) {
    const TimelineJson* node = findById(manifest, "nodes", "uid", target.substr(6));
    if (node && node->contains("rotation") && (*node)["rotation"].is_array() && (*node)["rotation"].size() == 4) {
      Quatd q{};
      for (std::size_t i = 0; i < 4; ++i) q[i] = (*node)["rotation"][i].is_number() ? (*node)["rotation"][i].get<double>() : 0.0;
      out.euler = eulerNearest(q, Vec3d{0.0, 0.0, 0.0}, RotationOrder::Xyz);
    }
  } else if (startsWith(target, "/lights/")) {
    readEuler(findById(manifest, "lights", "id", target.substr(8)));
  } else if (startsWith(target, "/cameras/")) {
    const TimelineJson* cam = findById(manifest, "cameras", "id", target.substr(9));
    readEuler(cam);
    // An unreadable rotationOrder falls back to XYZ rather than leaving the camera's order unset.
    if (cam && cam->contains("rotationOrder") && (*cam)["rotationOrder"].is_string())
      out.order = parseRotationOrder((*cam)["rotationOrder"].get<std::string>()).value_or(RotationOrder::Xyz);
  }
  return out;
}

}  // namespace

namespace timeline_detail {

// Splits on either '.' or '/', keeps the first part as it is, and prefixes each later part with
// '/'. A later part that is a component letter under a vector parent becomes an index. For
// example, "translation.y" gives first part "translation", then "y" under parent "translation", so
// the result is "translation/1". The parent is always the part just before, not the first part.
std::string normalProperty(std::string_view property) {
  std::string out;
  std::string_view rest = property;
  std::string_view parent;
  bool firstPart = true;
  while (true) {
    const std::size_t cut = rest.find_first_of("./");
    const std::string_view part = rest.substr(0, cut);
    if (!firstPart) {
      out += '/';
      auto index = isVectorName(parent) ? componentIndex(parent, part) : std::nullopt;
      if (index)
        out += std::to_string(*index);
      else
        out += part;
    } else {
      out += part;
      firstPart = false;
    }
    if (cut == std::string_view::npos) break;
    parent = part;
    rest = rest.substr(cut + 1);
  }
  return out;
}

// Accepts exactly "rotation" plus a '.' or '/' separator plus one axis character, so "rotation.x"
// gives 0, "rotation/2" gives 2, and "rotation.xy" gives -1 because of its length.
int rotationAxisOf(std::string_view property) {
  if (property.size() != 10 || !startsWith(property, "rotation") || (property[8] != '.' && property[8] != '/'))
    return -1;
  switch (property[9]) {
    case 'x': case '0': return 0;
    case 'y': case '1': return 1;
    case 'z': case '2': return 2;
    default: return -1;
  }
}

bool isTransformTarget(std::string_view target) {
  return startsWith(target, "/node/") || startsWith(target, "/nodes/") || startsWith(target, "/lights/") ||
         startsWith(target, "/cameras/");
}

}  // namespace timeline_detail

// Unknown text gives nullopt; compileTimelines then falls back to Loop.
std::optional<LoopMode> parseLoopMode(std::string_view text) {
  if (text == "loop") return LoopMode::Loop;
  if (text == "oneShot") return LoopMode::OneShot;
  if (text == "pingPong") return LoopMode::PingPong;
  return std::nullopt;
}

std::string_view loopModeName(LoopMode mode) {
  switch (mode) {
    case LoopMode::Loop: return "loop";
    case LoopMode::OneShot: return "oneShot";
    case LoopMode::PingPong: return "pingPong";
  }
  // Reached only for a value outside the three enumerators.
  return "loop";
}

// Worked example with duration 2: Loop at playing 5 gives 1, and OneShot at 5 gives 2. PingPong at
// 5 gives r = fmod(5, 4) = 1, so 1; PingPong at 3 gives r = 3, which is past 2, so 4 - 3 = 1. The
// negated comparisons also send a NaN duration or NaN playing time to 0.
double clipTime(LoopMode mode, double playing, double duration) {
  if (!(duration > 0.0) || !std::isfinite(duration)) return 0.0;
  if (!(playing > 0.0)) return 0.0;
  // An infinite playing time has no position inside a loop, so only OneShot has a meaningful
  // answer: its end.
  if (!std::isfinite(playing)) return mode == LoopMode::OneShot ? duration : 0.0;
  switch (mode) {
    case LoopMode::Loop: return std::fmod(playing, duration);
    case LoopMode::OneShot: return std::min(playing, duration);
    case LoopMode::PingPong: {
      const double r = std::fmod(playing, 2.0 * duration);
      return r <= duration ? r : 2.0 * duration - r;
    }
  }
  return 0.0;
}

// Clamped, so a time of 3 in a clip of 2 reads as progress 1, and a zero or invalid duration reads
// as 0.
double clipProgress(double time, double duration) {
  if (!(duration > 0.0) || !std::isfinite(duration) || !std::isfinite(time)) return 0.0;
  return std::clamp(time / duration, 0.0, 1.0);
}

// Defaults: no whole-number rounding for any channel, and a fresh pointer table owned by the
// result.
CompiledTimelines compileTimelines(const nlohmann::ordered_json& manifest, std::vector<std::string>& notices) {
  return compileTimelines(manifest, notices, WholeNumberLookup());
}

CompiledTimelines compileTimelines(const nlohmann::ordered_json& manifest, std::vector<std::string>& notices,
                                   const WholeNumberLookup& wholeNumbers) {
  return compileTimelines(manifest, notices, wholeNumbers, std::make_shared<PointerTable>());
}

// Each timeline record needs a string id; otherwise it is skipped with a notice. A bad channel
// throws TimelineError and is dropped with a notice, while its siblings stay. Rotation objects are
// listed once per target, in the order their first axis channel appears.
CompiledTimelines compileTimelines(const nlohmann::ordered_json& manifest, std::vector<std::string>& notices,
                                   const WholeNumberLookup& wholeNumbers, std::shared_ptr<PointerTable> pointers) {
  CompiledTimelines out;
  // A null table is replaced, so out.pointers is never null after compilation.
  out.pointers = pointers ? std::move(pointers) : std::make_shared<PointerTable>();
  if (!manifest.is_object() || !manifest.contains("timelines") || !manifest["timelines"].is_array()) return out;
  for (const auto& rec : manifest["timelines"]) {
    if (!rec.is_object() || !rec.contains("id") || !rec["id"].is_string()) {
      notices.push_back("a timeline without an id was left out");
      continue;
    }
    CompiledTimeline tl;
    tl.id = rec["id"].get<std::string>();
    tl.name = rec.value("name", std::string());
    tl.fps = finiteOr(rec, "fps", 30.0);
    // The -1 fallback makes a missing, non-numeric or non-finite duration take the same notice
    // path as a negative one. The stored duration is therefore always 0 or more, which
    // evaluateTimelineAt's clamp relies on.
    const double d = finiteOr(rec, "duration", -1.0);
    if (d < 0.0) {
      notices.push_back("timeline '" + tl.id + "': a timeline's duration is " +
                        (rec.contains("duration") ? rec["duration"].dump() : std::string("missing")) +
                        " seconds; it must be 0 or more");
      tl.duration = 0.0;
    } else {
      tl.duration = d;
    }
    if (rec.contains("loopMode") && rec["loopMode"].is_string())
      tl.loopMode = parseLoopMode(rec["loopMode"].get<std::string>()).value_or(LoopMode::Loop);
    if (rec.contains("keyedObjects") && rec["keyedObjects"].is_array()) {
      for (const auto& obj : rec["keyedObjects"]) {
        if (!obj.is_object() || !obj.contains("target") || !obj["target"].is_string()) {
          notices.push_back("timeline '" + tl.id + "': a keyed object without a target was left out");
          continue;
        }
        const std::string target = obj["target"].get<std::string>();
        if (!obj.contains("channels") || !obj["channels"].is_array()) continue;
        for (const auto& ch : obj["channels"]) {
          try {
            CompiledChannel c = CompiledChannel::compile(ch, target);
            if (wholeNumbers && c.kind == ValueKind::Number) c.whole = wholeNumbers(target, c.property);
            // Axis combining applies only to numeric channels. Any other kind has its axis
            // cleared, so planOutputs gives it a plain write of its own.
            if (c.rotationAxis >= 0 && c.kind == ValueKind::Number) {
              const bool known = std::any_of(tl.rotations.begin(), tl.rotations.end(),
                                             [&](const auto& r) { return r.first == target; });
              if (!known) tl.rotations.emplace_back(target, objectRotation(manifest, target));
            } else {
              c.rotationAxis = -1;
            }
            tl.channels.push_back(std::move(c));
          } catch (const TimelineError& e) {
            const std::string prop =
                ch.is_object() && ch.contains("property") && ch["property"].is_string() ? ch["property"].get<std::string>() : "?";
            notices.push_back("timeline '" + tl.id + "': the channel '" + prop + "' of '" + target +
                              "' was left out: " + e.what());
          }
        }
      }
    }
    // The uses point into tl.channels, so they are built only after the vector has stopped
    // growing; an earlier push_back could reallocate it and leave them dangling. The plan itself
    // stores indices, so moving tl afterwards is harmless.
    std::vector<ChannelUse> uses;
    uses.reserve(tl.channels.size());
    for (const CompiledChannel& ch : tl.channels) uses.push_back(ChannelUse{&ch, ch.target, ch.rotationAxis});
    tl.outputs = planOutputs(uses, tl.rotations, *out.pointers);
    out.timelines.push_back(std::move(tl));
  }
  return out;
}

// Linear search; with duplicate ids, the first timeline wins.
std::optional<std::size_t> CompiledTimelines::find(std::string_view id) const {
  for (std::size_t i = 0; i < timelines.size(); ++i)
    if (timelines[i].id == id) return i;
  return std::nullopt;
}

// An out-of-range index reads as a zero-length clip instead of throwing.
double CompiledTimelines::duration(std::size_t index) const {
  return index < timelines.size() ? timelines[index].duration : 0.0;
}

void CompiledTimelines::sample(std::size_t index, double t, Pose& out) const {
  if (index >= timelines.size()) return;
  const CompiledTimeline& tl = timelines[index];
  samplePlan(tl.outputs, [&](std::size_t i) -> const CompiledChannel& { return tl.channels[i]; }, tl.rotations, t,
             out);
}

// The writes are appended; out is not cleared first. Interned pointers are turned back into text
// through the table shared by all compiled timelines.
void CompiledTimelines::sample(std::size_t index, double t, PointerWrites& out) const {
  Pose pose;
  sample(index, t, pose);
  for (PoseWrite& w : pose) out.emplace_back(std::string(pointers->text(w.pointer)), w.value.toJson());
}

namespace timeline_detail {

// Worked example: the channels [rotation.x of A, translation of A, rotation.z of A] give the plan
// [rotation of A with axes x=0 and z=2, translation (channel 1)]. The rotation write takes the
// place of A's first axis channel.
std::vector<ClipOutput> planOutputs(const std::vector<ChannelUse>& uses, const ObjectRotations& rotations,
                                    PointerTable& table) {
  std::vector<ClipOutput> plan;
  std::vector<int> rotationAt(rotations.size(), -1);  // the plan entry of each object's rotation
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const ChannelUse& use = uses[i];
    const CompiledChannel& ch = *use.channel;
    // Channels without keys produce no write and never open a rotation entry.
    if (ch.empty()) continue;
    if (use.axis < 0) {
      ClipOutput o;
      o.channel = i;
      // When a use puts the channel under a different object, the pointer is rebuilt from that
      // object and the channel's path; otherwise the channel's own precomputed pointer is used.
      o.pointer = table.intern(use.target == ch.target ? ch.pointer : std::string(use.target) + "/" + ch.path);
      plan.push_back(o);
      continue;
    }
    std::size_t r = 0;
    while (r < rotations.size() && rotations[r].first != use.target) ++r;
    if (r == rotations.size()) continue;  // every object with axis channels has its rotation listed
    if (rotationAt[r] < 0) {
      rotationAt[r] = static_cast<int>(plan.size());
      ClipOutput o;
      o.rotation = static_cast<int>(r);
      // Nodes take a quaternion write; lights and cameras keep three Euler angles.
      o.quaternion = startsWith(use.target, "/node/") || startsWith(use.target, "/nodes/");
      o.pointer = table.intern(std::string(use.target) + "/rotation");
      plan.push_back(o);
    }
    // A later channel keying the same axis wins, as it would writing after the first.
    plan[static_cast<std::size_t>(rotationAt[r])].axes[static_cast<std::size_t>(use.axis)] = static_cast<int>(i);
  }
  return plan;
}

// A local table is enough here because each pointer's text is read back out before the table goes
// away.
void sampleUses(const std::vector<ChannelUse>& uses, const ObjectRotations& rotations, double t, PointerWrites& out) {
  PointerTable table;
  const std::vector<ClipOutput> plan = planOutputs(uses, rotations, table);
  Pose pose;
  samplePlan(plan, [&](std::size_t i) -> const CompiledChannel& { return *uses[i].channel; }, rotations, t, pose);
  for (PoseWrite& w : pose) out.emplace_back(std::string(table.text(w.pointer)), w.value.toJson());
}

}  // namespace timeline_detail

TimelineJson evaluateTimelineAt(const CompiledTimelines& timelines, std::string_view timelineId, double seconds) {
  auto index = timelines.find(timelineId);
  if (!index) throw TimelineError("evaluate_timeline_at: unknown timeline_id '" + std::string(timelineId) + "'");
  const double d = timelines.duration(*index);
  // The stored duration is never negative, so the clamp range [0, d] is valid; a NaN or infinite
  // time samples the start.
  const double t = std::isfinite(seconds) ? std::clamp(seconds, 0.0, d) : 0.0;
  PointerWrites writes;
  timelines.sample(*index, t, writes);
  TimelineJson out = TimelineJson::array();
  for (auto& [pointer, value] : writes) out.push_back(TimelineJson{{"pointer", pointer}, {"value", std::move(value)}});
  return out;
}

// channelIndex counts the channels in compile order, including channels without keys. Both window
// bounds are inclusive, so a key exactly at `from` or `to` is returned; a window with from > to
// returns an empty array.
TimelineJson keyframesInWindow(const CompiledTimelines& timelines, std::string_view clipId, std::size_t channelIndex,
                               double from, double to) {
  auto index = timelines.find(clipId);
  if (!index) throw TimelineError("keyframes_in_window: unknown clip_id '" + std::string(clipId) + "'");
  const CompiledTimeline& tl = timelines.timelines[*index];
  if (channelIndex >= tl.channels.size())
    throw TimelineError("keyframes_in_window: animation index " + std::to_string(channelIndex) + " out of range");
  TimelineJson out = TimelineJson::array();
  for (const ResolvedKey& k : tl.channels[channelIndex].keys)
    if (k.time >= from && k.time <= to) out.push_back(TimelineJson{{"time", k.time}, {"value", k.value.toJson()}});
  return out;
}

}  // namespace orbel::core
