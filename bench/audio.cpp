// Audio analysis speed: 60 s of stereo 48 kHz streamed in as a host would (in
// 100 ms chunks) against 60 s of real time, and against the same samples
// only copied in (the floor any analysis stands on). Goal: at least 200× real
// time natively.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "orbel/core/audio.h"
#include "ratio_report.h"

namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 60;

const std::vector<float>& song() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(static_cast<std::size_t>(kRate * kSeconds) * 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (std::size_t i = 0; i < s.size() / 2; ++i) {
      const double t = static_cast<double>(i) / kRate;
      s[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 110 * t)) + noise(rng);
      s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 880 * t)) + noise(rng);
    }
    return s;
  }();
  return samples;
}

void BM_AnalyseMinuteStereo(benchmark::State& state) {
  const std::vector<float>& s = song();
  const std::size_t chunk = static_cast<std::size_t>(kRate / 10) * 2;
  for (auto _ : state) {
    orbel::core::AudioTrack track(kRate, 2, orbel::core::AudioSourceKind::Track);
    for (std::size_t at = 0; at < s.size(); at += chunk) {
      const std::size_t n = std::min(chunk, s.size() - at);
      track.append(static_cast<double>(at / 2) / kRate, std::span(s).subspan(at, n));
    }
    track.end();
    benchmark::DoNotOptimize(track.frameCount());
  }
  // Song seconds analysed per second of CPU: the multiple of real time.
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CopyMinuteStereo(benchmark::State& state) {
  const std::vector<float>& s = song();
  for (auto _ : state) {
    std::vector<float> copy(s.begin(), s.end());
    benchmark::DoNotOptimize(copy.data());
  }
}

}  // namespace

BENCHMARK(BM_AnalyseMinuteStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyMinuteStereo)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return orbel::bench::runWithRatios(
      argc, argv, {{"analysis of 60 s stereo 48 kHz", "BM_AnalyseMinuteStereo", "BM_CopyMinuteStereo", "a plain copy"}});
}
