// Timeline read-outs for editors: a clip's writes at a time, the keys of one
// channel in a window, and the channel list of baked clips.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "handle_state_machine.h"
#include "orbel/core/timeline_baked.h"
#include "orbel/runtime_api/handle.h"

namespace orbel::runtime_api {

namespace {

// The timeline code words its refusals "<operation>: unknown clip_id …" or
// "… out of range"; hosts tell the two apart by kind.
[[noreturn]] void rethrow(const core::TimelineError& e) {
  // The message's last 12 characters are matched against "out of range" (12 long); a message
  // shorter than that, or ending any other way, is reported as timeline.unknown.
  const std::string text = e.what();
  const bool range = text.size() >= 12 && text.compare(text.size() - 12, 12, "out of range") == 0;
  throw RuntimeError(range ? "timeline.range" : "timeline.unknown", text);
}

}  // namespace

OJson RuntimeHandle::evaluateTimelineAt(std::string_view timelineId, double seconds) {
  ensureLive();
  // The scene's own timelines are tried before baked clips, so a timeline shadows a baked clip
  // that shares its id.
  if (behaviour_ && behaviour_->timelines.find(timelineId))
    try {
      return core::evaluateTimelineAt(behaviour_->timelines, timelineId, seconds);
    } catch (const core::TimelineError& e) {
      rethrow(e);
    }
  // Editors show a baked clip the same way: its writes at a time in 0..duration.
  if (bakedClips_)
    if (const auto index = bakedClips_->find(timelineId)) {
      const core::BakedClip& clip = bakedClips_->clips[*index];
      // A NaN or infinite time samples at 0, and finite times clamp into the clip: 7 s on a 5 s
      // clip samples at 5, and -1 s samples at 0.
      const double t = std::isfinite(seconds) ? std::clamp(seconds, 0.0, clip.duration) : 0.0;
      core::PointerWrites writes;
      // A clip that is not playable still answers, with an empty array of writes rather than an
      // error.
      if (clip.playable()) clip.sample(t, writes);
      OJson out = OJson::array();
      for (auto& [pointer, value] : writes) out.push_back(OJson{{"pointer", pointer}, {"value", std::move(value)}});
      return out;
    }
  // Reached only when neither the timelines nor the baked clips know the id.
  throw RuntimeError("timeline.unknown",
                     "evaluate_timeline_at: unknown timeline_id '" + std::string(timelineId) + "'");
}

OJson RuntimeHandle::keyframesInWindow(std::string_view clipId, std::size_t channelIndex, double fromSeconds,
                                       double toSeconds) {
  ensureLive();
  try {
    // Here baked clips are tried first, the reverse of evaluateTimelineAt, so for a shared id the
    // baked clip's keys are returned.
    if (bakedClips_ && bakedClips_->find(clipId))
      return core::bakedKeyframesInWindow(*bakedClips_, clipId, channelIndex, fromSeconds, toSeconds);
    if (behaviour_ && behaviour_->timelines.find(clipId))
      return core::keyframesInWindow(behaviour_->timelines, clipId, channelIndex, fromSeconds, toSeconds);
  } catch (const core::TimelineError& e) {
    rethrow(e);
  }
  throw RuntimeError("timeline.unknown", "keyframes_in_window: unknown clip_id '" + std::string(clipId) + "'");
}

std::size_t RuntimeHandle::bakedClipChannelCount(std::string_view clipId) {
  ensureLive();
  try {
    // Unknown ids and channel indices past the clip's channels come back from the core as
    // TimelineError and leave as timeline.unknown or timeline.range.
    return core::bakedClipChannelCount(*bakedClips_, clipId);
  } catch (const core::TimelineError& e) {
    rethrow(e);
  }
}

OJson RuntimeHandle::bakedClipChannelInfo(std::string_view clipId, std::size_t index) {
  ensureLive();
  try {
    return core::bakedClipChannelInfo(*bakedClips_, manifest(), clipId, index);
  } catch (const core::TimelineError& e) {
    rethrow(e);
  }
}

// Dispatches the four timeline ops by name from a JSON argument list; nullopt means the op is none
// of them, and a wrong count or type of argument throws argument.invalid.
std::optional<OJson> RuntimeHandle::callTimelineOp(std::string_view op, const OJson& list) {
  const bool evaluate = op == "evaluateTimelineAt";
  const bool window = op == "keyframesInWindow";
  const bool count = op == "bakedClipChannelCount";
  const bool info = op == "bakedClipChannelInfo";
  if (!evaluate && !window && !count && !info) return std::nullopt;

  // With three arguments to evaluateTimelineAt the message reads "evaluateTimelineAt takes a
  // timeline id and a time, got 3 arguments"; exactly one argument drops the plural s.
  auto arity = [&](std::size_t n, const char* shape) {
    if (list.size() != n)
      throw RuntimeError("argument.invalid", std::string(op) + " takes " + shape + ", got " +
                                                 std::to_string(list.size()) + " argument" +
                                                 (list.size() == 1 ? "" : "s"));
  };
  auto id = [&](std::size_t i) -> std::string {
    if (!list[i].is_string())
      throw RuntimeError("argument.invalid", std::string(op) + " takes a clip id (a string), got " +
                                                 std::string(list[i].type_name()));
    return list[i].get<std::string>();
  };
  auto seconds = [&](std::size_t i, const char* what) -> double {
    if (!list[i].is_number())
      throw RuntimeError("argument.invalid", std::string(op) + " takes " + what + " in seconds (a number), got " +
                                                 std::string(list[i].type_name()));
    return list[i].get<double>();
  };
  auto index = [&](std::size_t i) -> std::size_t {
    const OJson& v = list[i];
    // Past any channel count a clip can hold (and inside a 32-bit size):
    // reported as out of range.
    constexpr std::uint64_t kPastAnyChannel = 0xFFFFFFFFu;
    // An unsigned index above the cap is cut down to it, so an index of 2^40 becomes 4294967295
    // and the core call then reports it as timeline.range instead of this lambda refusing it.
    if (v.is_number_unsigned()) return static_cast<std::size_t>(std::min(v.get<std::uint64_t>(), kPastAnyChannel));
    // Whole-valued floats such as 3.0 count as indices; 2.5, NaN, infinities, negative numbers and
    // non-numbers are refused as argument.invalid.
    const bool whole = v.is_number_integer() ||
                       (v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>()));
    if (!whole || v.get<double>() < 0)
      throw RuntimeError("argument.invalid", std::string(op) + " takes a channel index (a whole number 0 or more), got " +
                                                 (v.is_number() ? v.dump() : std::string(v.type_name())));
    const double d = v.get<double>();
    // A float at or above the cap maps to the cap itself, matching the unsigned case above.
    return static_cast<std::size_t>(d >= static_cast<double>(kPastAnyChannel) ? kPastAnyChannel
                                                                             : static_cast<std::uint64_t>(d));
  };

  if (evaluate) {
    arity(2, "a timeline id and a time");
    return evaluateTimelineAt(id(0), seconds(1, "a time"));
  }
  if (window) {
    arity(4, "a clip id, a channel index and a window (from, to)");
    // The id and the channel are read into locals first, so a bad id or channel is reported before
    // the window's times are looked at.
    const std::string clip = id(0);
    const std::size_t channel = index(1);
    return keyframesInWindow(clip, channel, seconds(2, "the window's start"), seconds(3, "the window's end"));
  }
  if (count) {
    arity(1, "a clip id");
    return OJson(bakedClipChannelCount(id(0)));
  }
  // Only bakedClipChannelInfo is left at this point, since the other three ops have returned.
  arity(2, "a clip id and a channel index");
  const std::string clip = id(0);
  return bakedClipChannelInfo(clip, index(1));
}

}  // namespace orbel::runtime_api
