// The channel store and the stateless curve queries editors draw from.

#include <algorithm>
#include <cmath>

#include "orbel/core/timeline_store.h"
#include "timeline/timeline_internal.h"

namespace orbel::core {

using namespace timeline_detail;

namespace {

// Parses without exceptions; a failed parse yields a discarded value, which becomes a
// TimelineError naming what was being parsed.
TimelineJson parseText(std::string_view text, const char* what) {
  TimelineJson j = TimelineJson::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) throw TimelineError(std::string(what) + " is not JSON");
  return j;
}

// Maps the given seconds onto the timeline's own clock and passes the duration back through the
// out parameter. A missing duration reads as 0, and a missing or non-string loopMode means Loop.
double clockOf(const TimelineJson& tl, double seconds, double& duration) {
  duration = 0.0;
  if (tl.contains("duration") && tl["duration"].is_number()) duration = tl["duration"].get<double>();
  LoopMode mode = LoopMode::Loop;
  if (tl.contains("loopMode") && tl["loopMode"].is_string()) {
    auto m = parseLoopMode(tl["loopMode"].get<std::string>());
    if (!m) throw TimelineError("unknown loop mode '" + tl["loopMode"].get<std::string>() + "'");
    mode = *m;
  }
  return clipTime(mode, seconds, duration);
}

// Throws unless the skeleton holds a timelines list; the returned reference lives only as long as
// skeleton.
const TimelineJson& skeletonTimelines(const TimelineJson& skeleton) {
  if (!skeleton.is_object() || !skeleton.contains("timelines") || !skeleton["timelines"].is_array())
    throw TimelineError("the skeleton has no list of timelines");
  return skeleton["timelines"];
}

}  // namespace

ChannelUnknownError::ChannelUnknownError(std::uint32_t id)
    : TimelineError("channel " + std::to_string(id) + " is not in the store") {}

// Samples count evenly spaced times from from to to, both ends included, into one flat list of
// count × components numbers; a count of 0 gives an empty list.
std::vector<double> sampleChannel(const CompiledChannel& channel, double from, double to, std::size_t count,
                                  const SampleOptions& options) {
  if (count > kMaxChannelSamples)
    throw TimelineError("count " + std::to_string(count) + " is more than " + std::to_string(kMaxChannelSamples));
  if (!std::isfinite(from) || !std::isfinite(to)) throw TimelineError("the sample window is not finite");
  std::vector<double> out;
  const std::size_t n = componentCount(channel.kind);
  out.reserve(count * std::max<std::size_t>(n, 1));
  for (std::size_t i = 0; i < count; ++i) {
    // Example: from 0, to 2 and count 5 give 0, 0.5, 1, 1.5, 2; a single sample sits at from.
    const double t = count == 1 ? from : from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1);
    // Kinds with no numeric components emit one number per sample: the index of the key whose
    // value shows, or -1 when there are no keys.
    if (n == 0) {
      // The key whose value shows at t.
      double index = -1.0;
      if (!channel.keys.empty()) {
        auto it = std::upper_bound(channel.keys.begin(), channel.keys.end(), t,
                                   [](double x, const ResolvedKey& k) { return x < k.time; });
        const std::size_t after = static_cast<std::size_t>(it - channel.keys.begin());
        // Before the first key the first key shows; at or after the last key the last one does.
        if (after == 0) {
          index = 0.0;
        } else if (after == channel.keys.size()) {
          index = static_cast<double>(after - 1);
        } else {
          // Inside a segment the sampled value is compared with the start key; if they differ, the
          // later key is already the one showing.
          const std::size_t k = after - 1;
          auto v = channel.sample(t);
          const KeyValue& own = channel.keys[k].value;
          const bool first = v && v->kind == own.kind && v->text == own.text && v->c == own.c;
          index = static_cast<double>(first ? k : k + 1);
        }
      }
      out.push_back(index);
      continue;
    }
    auto v = channel.sample(t);
    // A missing sample, or one of another size, writes n NaNs so that the stride stays fixed.
    if (!v || componentCount(v->kind) != n) {
      out.insert(out.end(), n, std::nan(""));
      continue;
    }
    for (std::size_t c = 0; c < n; ++c) out.push_back(v->c[c]);
    if (options.whole && n == 1 && v->kind == ValueKind::Number) {
      double& last = out.back();
      last = std::round(last);
      // The same whole-number rule as CompiledChannel::roundWhole, but taken from the caller's
      // options rather than the channel's own range.
      const double lo = std::ceil(options.whole->min);
      const double hi = std::floor(options.whole->max);
      if (lo <= hi) last = std::clamp(last, lo, hi);
    }
  }
  return out;
}

// Per key, in order: time, inDt, the inDv components, outDt, the outDv components, a stride of 3 +
// 2n. A number channel therefore uses 5 values per key, and non-numeric kinds give one dv per
// side, their blend-fraction handle.
std::vector<double> channelTangents(const CompiledChannel& channel) {
  const std::size_t n = hasNumericDelta(channel.kind) ? componentCount(channel.kind) : 1;
  std::vector<double> out;
  out.reserve(channel.keys.size() * (3 + 2 * n));
  for (const ResolvedKey& k : channel.keys) {
    out.push_back(k.time);
    out.push_back(k.inDt);
    out.insert(out.end(), k.inDv.begin(), k.inDv.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(k.outDt);
    out.insert(out.end(), k.outDv.begin(), k.outDv.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

// extra is optional JSON; only its whole field is read, as [min, max], and an extra that is not a
// record is ignored.
std::vector<double> sampleChannel(std::string_view channelText, double from, double to, std::size_t count,
                                  std::string_view extra) {
  SampleOptions options;
  if (!extra.empty()) {
    const TimelineJson e = parseText(extra, "extra");
    if (e.is_object() && e.contains("whole")) {
      const TimelineJson& w = e["whole"];
      if (!w.is_array() || w.size() != 2 || !w[0].is_number() || !w[1].is_number())
        throw TimelineError("whole is not a range [min, max]");
      options.whole = WholeRange{w[0].get<double>(), w[1].get<double>()};
    }
  }
  return sampleChannel(CompiledChannel::compile(parseText(channelText, "the channel")), from, to, count, options);
}

std::vector<bool> channelHolds(std::string_view channelText) {
  return CompiledChannel::compile(parseText(channelText, "the channel")).holds();
}

std::vector<double> channelTangents(std::string_view channelText) {
  return channelTangents(CompiledChannel::compile(parseText(channelText, "the channel")));
}

// The byte count grows only after the text parses and compiles; a throw leaves the store as it
// was.
void ChannelStore::upload(std::uint32_t id, std::string_view channelText) {
  uploadRecord(id, parseText(channelText, "the channel"));
  uploadedBytes_ += channelText.size();
}

// insert_or_assign replaces any channel already stored under the id.
void ChannelStore::uploadRecord(std::uint32_t id, const TimelineJson& channel) {
  CompiledChannel compiled = CompiledChannel::compile(channel);
  channels_.insert_or_assign(id, std::move(compiled));
}

// Returns how many ids were actually removed; unknown or repeated ids add nothing.
std::size_t ChannelStore::release(const std::vector<std::uint32_t>& ids) {
  std::size_t dropped = 0;
  for (std::uint32_t id : ids) dropped += channels_.erase(id);
  return dropped;
}

// Throws ChannelUnknownError for an id never uploaded or already released.
const CompiledChannel& ChannelStore::channel(std::uint32_t id) const {
  auto it = channels_.find(id);
  if (it == channels_.end()) throw ChannelUnknownError(id);
  return it->second;
}

std::vector<double> ChannelStore::sampleChannel(std::uint32_t id, double from, double to, std::size_t count,
                                                const SampleOptions& options) const {
  return orbel::core::sampleChannel(channel(id), from, to, count, options);
}

std::vector<bool> ChannelStore::channelHolds(std::uint32_t id) const { return channel(id).holds(); }

std::vector<double> ChannelStore::channelTangents(std::uint32_t id) const {
  return orbel::core::channelTangents(channel(id));
}

// For each timeline: find its clock time, gather every object's channel uses and own rotation,
// sample them together, and append the pointer/value writes to one list shared across timelines.
// Any bad record or unknown id throws, and no partial result is returned.
TimelineJson ChannelStore::resolve(const TimelineJson& skeleton, double seconds) const {
  TimelineJson out = TimelineJson::array();
  for (const TimelineJson& tl : skeletonTimelines(skeleton)) {
    if (!tl.is_object()) throw TimelineError("a skeleton timeline is not a record");
    double duration = 0.0;
    const double t = clockOf(tl, seconds, duration);
    std::vector<ChannelUse> uses;
    ObjectRotations rotations;
    std::vector<std::string> targets;  // keeps the views in `uses` alive
    const TimelineJson objects = tl.value("objects", TimelineJson::array());
    if (!objects.is_array()) throw TimelineError("a skeleton timeline's objects are not a list");
    // Reserving up front stops push_back from reallocating, so the references into targets held by
    // uses stay valid.
    targets.reserve(objects.size());
    for (const TimelineJson& obj : objects) {
      if (!obj.is_object() || !obj.contains("target") || !obj["target"].is_string())
        throw TimelineError("a skeleton object has no target");
      targets.push_back(obj["target"].get<std::string>());
      const std::string& target = targets.back();
      ObjectRotation own;
      // A rotation entry that is not a number reads as 0; a missing or malformed rotation keeps
      // ObjectRotation's defaults.
      if (obj.contains("rotation") && obj["rotation"].is_array() && obj["rotation"].size() == 3)
        for (std::size_t i = 0; i < 3; ++i)
          own.euler[i] = obj["rotation"][i].is_number() ? obj["rotation"][i].get<double>() : 0.0;
      if (obj.contains("rotationOrder") && obj["rotationOrder"].is_string()) {
        auto order = parseRotationOrder(obj["rotationOrder"].get<std::string>());
        if (!order) throw TimelineError("unknown rotation order '" + obj["rotationOrder"].get<std::string>() + "'");
        own.order = *order;
      }
      bool hasAxis = false;
      const TimelineJson ids = obj.value("channels", TimelineJson::array());
      if (!ids.is_array()) throw TimelineError("a skeleton object's channels are not a list");
      for (const TimelineJson& id : ids) {
        // Ids must be unsigned integers within 32 bits; larger ones are rejected rather than
        // truncated.
        if (!id.is_number_unsigned() || id.get<std::uint64_t>() > 0xFFFFFFFFull)
          throw TimelineError("a channel id is not an unsigned 32-bit number");
        const CompiledChannel& ch = channel(static_cast<std::uint32_t>(id.get<std::uint64_t>()));
        // Only number channels on transform targets count as rotation axes; the object's own
        // rotation is passed on only when at least one such channel exists.
        const int axis = isTransformTarget(target) && ch.kind == ValueKind::Number ? rotationAxisOf(ch.property) : -1;
        hasAxis = hasAxis || axis >= 0;
        uses.push_back(ChannelUse{&ch, target, axis});
      }
      if (hasAxis) rotations.emplace_back(target, own);
    }
    PointerWrites writes;
    sampleUses(uses, rotations, t, writes);
    for (auto& [pointer, value] : writes) out.push_back(TimelineJson{{"pointer", pointer}, {"value", std::move(value)}});
  }
  return out;
}

// One entry per timeline, holding its clock time and its progress through the duration, from the
// same clock that resolve uses.
TimelineJson ChannelStore::clocks(const TimelineJson& skeleton, double seconds) const {
  TimelineJson out = TimelineJson::array();
  for (const TimelineJson& tl : skeletonTimelines(skeleton)) {
    if (!tl.is_object()) throw TimelineError("a skeleton timeline is not a record");
    double duration = 0.0;
    const double t = clockOf(tl, seconds, duration);
    out.push_back(TimelineJson{{"time", t}, {"progress", clipProgress(t, duration)}});
  }
  return out;
}

}  // namespace orbel::core
