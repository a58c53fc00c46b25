#pragma once

// The channel store: compiled channels kept by id for editors that draw many
// curves, so that drawing sends only numbers. Also the stateless forms of
// the same queries on a channel given as JSON text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orbel/core/timeline.h"

namespace orbel::core {

// A query named an id that is not stored; the caller uploads again.
class ChannelUnknownError : public TimelineError {
 public:
  explicit ChannelUnknownError(std::uint32_t id);
  static constexpr std::string_view kind() { return "channel.unknown"; }
};

// Layouts of the number arrays:
// - samples: `count` evenly spaced times from `from` to `to` (both included;
//   one sample is taken at `from`), per sample the channel's components in
//   order (number 1, vec3 3, colour r g b a, quaternion x y z w, bool 0/1).
//   Channels without numbers (enum, string, trigger, image) give per sample
//   the index of the key whose value shows there (-1 for a channel without keys).
// - tangents: per key `time, inDt, inDv…, outDt, outDv…` with as many dv
//   numbers as the channel has components (one, the fraction, for channels
//   without a numeric delta).
struct SampleOptions {
  std::optional<WholeRange> whole;  // round every sample into this whole-number range
};
std::vector<double> sampleChannel(const CompiledChannel& channel, double from, double to, std::size_t count,
                                  const SampleOptions& options = {});
std::vector<double> channelTangents(const CompiledChannel& channel);

// Stateless forms on channel JSON text; TimelineError for a channel that
// cannot be read. `extra` may carry {"whole": [min, max]}.
std::vector<double> sampleChannel(std::string_view channelText, double from, double to, std::size_t count,
                                  std::string_view extra = {});
std::vector<bool> channelHolds(std::string_view channelText);
std::vector<double> channelTangents(std::string_view channelText);

// More samples than this in one call are refused.
inline constexpr std::size_t kMaxChannelSamples = std::size_t{1} << 20;

class ChannelStore {
 public:
  // Stores (or replaces) a channel under id; TimelineError when it cannot be read.
  void upload(std::uint32_t id, std::string_view channelText);
  void uploadRecord(std::uint32_t id, const TimelineJson& channel);
  // Drops the ids; returns how many were stored.
  std::size_t release(const std::vector<std::uint32_t>& ids);
  std::size_t size() const { return channels_.size(); }
  // Bytes of channel text uploaded since the counter was last reset (the
  // editor sweeps unused ids once this passes its limit).
  std::size_t uploadedBytes() const { return uploadedBytes_; }
  void resetUploadedBytes() { uploadedBytes_ = 0; }

  // ChannelUnknownError for an id not stored.
  const CompiledChannel& channel(std::uint32_t id) const;
  std::vector<double> sampleChannel(std::uint32_t id, double from, double to, std::size_t count,
                                    const SampleOptions& options = {}) const;
  std::vector<bool> channelHolds(std::uint32_t id) const;
  std::vector<double> channelTangents(std::uint32_t id) const;

  // Evaluates a set of timelines given as a skeleton:
  //   {"timelines": [{"duration": d, "loopMode"?: mode, "objects": [{"target": pointer,
  //     "rotation"?: [x, y, z], "rotationOrder"?: order, "channels": [id, ...]}]}]}
  // at playing time `seconds` (each clip's time mapped by its loop mode,
  // `loop` when absent). resolve gives the writes [{"pointer", "value"}];
  // clocks gives per timeline {"time", "progress"}. TimelineError for a
  // malformed skeleton, ChannelUnknownError for an id not stored.
  TimelineJson resolve(const TimelineJson& skeleton, double seconds) const;
  TimelineJson clocks(const TimelineJson& skeleton, double seconds) const;

 private:
  std::unordered_map<std::uint32_t, CompiledChannel> channels_;
  std::size_t uploadedBytes_ = 0;
};

}  // namespace orbel::core
