// The host's sound feed from untrusted bytes: a sequence of begin (any rate,
// channel count and kind), append (any start time, samples from the bytes as
// floats, NaN and infinities included), end, reset, setTime and probe reads
// on two inputs. Only AudioError may escape; memory stays within the one-hour
// cut, and every spectrum read lies within the track.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "orbel/core/audio.h"

namespace core = orbel::core;

namespace {

// Reads fixed-size values off the front of the input; zeros once it runs out.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  template <class T>
  T take() {
    T v{};
    const std::size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  core::AudioInputs audio;
  std::vector<std::string> notices;
  core::AudioInputs::DecayState decay;
  const char* names[] = {"music", "voice"};
  const char* kinds[] = {"track", "stream", "file"};
  double now = 0;
  for (int step = 0; step < 64 && in.size > 0; ++step) {
    const std::uint8_t op = in.take<std::uint8_t>();
    const char* input = names[op & 1];
    try {
      switch ((op >> 1) % 6) {
        case 0: {
          // Rates and counts from a small table or raw doubles (NaN, huge, negative).
          const std::uint8_t pick = in.take<std::uint8_t>();
          const double rates[] = {48000, 44100, 8000, 500, 2e6};
          const double rate = pick & 0x80 ? in.take<double>() : rates[pick % 5];
          const double channels = pick & 0x40 ? in.take<double>() : static_cast<double>(pick % 4);
          audio.begin(input, rate, channels, kinds[(pick >> 3) % 3], notices);
          break;
        }
        case 1: {
          const double start = in.take<double>();
          // At most 64 Ki samples a call, so one input stays cheap to run.
          const std::size_t asked = in.take<std::uint16_t>();
          const std::size_t count = std::min<std::size_t>(asked, in.size / sizeof(float));
          std::vector<float> samples(count);
          if (count) std::memcpy(samples.data(), in.data, count * sizeof(float));
          in.data += count * sizeof(float);
          in.size -= count * sizeof(float);
          audio.append(input, start, samples, notices);
          break;
        }
        case 2:
          audio.end(input);
          break;
        case 3:
          audio.reset(input);
          break;
        case 4: {
          // Named first: the order in which a call's arguments are read is unspecified.
          const double seconds = in.take<double>();
          const double gain = in.take<double>();
          audio.setTime(input, seconds, gain, notices);
          break;
        }
        default: {
          // Through the record reader, as a scene's probe arrives (JSON carries no NaN).
          auto finite = [](float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; };
          const core::AudioProbe probe = core::AudioProbe::fromJson(
              {{"id", "p"}, {"lowHz", finite(in.take<float>())}, {"highHz", finite(in.take<float>())},
               {"decay", finite(in.take<float>())}, {"strength", finite(in.take<float>())},
               {"sampling", (op & 0x80) ? "average" : "peak"}});
          now += 1.0 / 60;
          const double v = audio.probeValue(probe, input, core::AudioChannels::Both, now, decay);
          (void)v;
          if (const auto frame = audio.frameAt(input, in.take<double>())) {
            const core::AudioTrack* t = audio.track(input);
            ORBEL_FUZZ_CHECK(t && *frame < t->frameCount(), "frame %zu of %zu", *frame, t ? t->frameCount() : 0);
            for (std::size_t c = 0; c < t->analysedChannels(); ++c) (void)t->spectrum(*frame, c)[core::kAudioBins - 1];
          }
        }
      }
    } catch (const core::AudioError&) {
    }
    for (const char* name : names)
      if (const core::AudioTrack* t = audio.track(name))
        // One frame per 1/60 s for at most an hour, 512 bytes per analysed channel.
        ORBEL_FUZZ_CHECK(t->frameCount() <= 3600 * 60 + 1, "%zu frames", t->frameCount());
  }
  return 0;
}
