// Audio input: the analysis frames against spectra worked out here, the
// probes (band, window, decay, strength, clamp) and the host feed's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "orbel/core/audio.h"

namespace orbel::core {
namespace {

constexpr double kRate = 48000;

// Every channel carries the same tone, interleaved frame by frame. The sample count is truncated,
// so 1024 / 48000 s gives exactly 1024 samples.
std::vector<float> sine(double hz, double amplitude, double seconds, std::size_t channels = 1, double rate = kRate) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(n * channels);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// The level of one bin by a direct DFT, the window and the 60 dB scale
// written out independently of the analysis.
int directLevel(const std::vector<float>& window, std::size_t bin) {
  std::complex<double> sum = 0;
  double wsum = 0;
  for (std::size_t n = 0; n < 1024; ++n) {
    const double w = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / 1023.0);
    wsum += w;
    sum += w * window[n] * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(bin * n) / 1024.0);
  }
  const double ratio = std::norm(sum) / ((wsum / 2) * (wsum / 2));
  int level = 0;
  for (int k = 0; k <= 255; ++k)
    if (ratio >= std::pow(10.0, 6.0 * (k - 0.5) / 255.0 - 6.0)) level = k;
  return level;
}

TEST(AudioAnalysis, EveryBinMatchesADirectSpectrumOfTheSameWindow) {
  // 1 kHz at half scale (about −6 dB) on the centre of bin 21.33.
  const std::vector<float> s = sine(1000, 0.5, 1024.0 / kRate);
  const auto bins = analyseWindow(s);
  // The tolerance of one level absorbs rounding differences between the two computations.
  for (std::size_t k = 0; k < kAudioBins; ++k) EXPECT_NEAR(bins[k], directLevel(s, k), 1) << "bin " << k;
  const int peak = *std::max_element(bins.begin(), bins.end());
  // −6 dB on a 60 dB scale of 255 levels: about 229.
  EXPECT_NEAR(peak, 255 * (1 - 6.02 / 60), 4);
}

// One second of stereo is appended in two halves at 0 and 0.5 s. At 60 frames a second, frame 59
// is the last, so frame 60 is past the end; channel index 1 is the second channel.
TEST(AudioAnalysis, ATrackBecomesOneSpectrumPerSixtiethPerChannel) {
  AudioTrack t(kRate, 2, AudioSourceKind::Track);
  const auto samples = sine(440, 1, 1.0, 2);
  t.append(0, std::span(samples).subspan(0, samples.size() / 2));
  t.append(0.5, std::span(samples).subspan(samples.size() / 2));
  t.end();
  EXPECT_EQ(t.frameCount(), 60u);
  ASSERT_NE(t.spectrum(30, 1), nullptr);
  EXPECT_EQ(t.spectrum(60, 0), nullptr);
  // Memory holds the spectra, not the samples.
  EXPECT_LT(t.memoryBytes(), 2 * 60 * 2 * kAudioBins);  // a second of stereo samples would be 384 KB
}

// feed begins "music" as a track, appends every sample from time 0 and ends it. read then sets the
// song time and gain and reads the probe over both channels at wall time `now`, carrying the
// fixture's single decay state from read to read.
class AudioProbes : public ::testing::Test {
 protected:
  AudioInputs audio;
  std::vector<std::string> notices;
  void feed(const std::vector<float>& samples, std::size_t channels = 1) {
    audio.begin("music", kRate, static_cast<double>(channels), "track", notices);
    audio.append("music", 0, samples, notices);
    audio.end("music");
  }
  double read(const AudioProbe& p, double songTime, double gain = 1.0, double now = 0) {
    audio.setTime("music", songTime, gain, notices);
    return audio.probeValue(p, "music", AudioChannels::Both, now, decay);
  }
  AudioInputs::DecayState decay;
};

// The first half second is silent and the second half carries a full-scale 1 kHz tone, so 0.1 s
// reads 0 and 0.8 s reads the tone.
TEST_F(AudioProbes, SilenceReadsZeroAndAFullScaleSineCloseToOne) {
  std::vector<float> samples(static_cast<std::size_t>(kRate), 0.0f);
  const auto tone = sine(1000, 1.0, 1.0);
  std::copy(tone.begin() + static_cast<long>(kRate / 2), tone.end(), samples.begin() + static_cast<long>(kRate / 2));
  feed(samples);
  AudioProbe whole;
  EXPECT_EQ(read(whole, 0.1), 0.0);
  EXPECT_NEAR(read(whole, 0.8), 1.0, 0.02);
}

// At half amplitude (−6.02 dB), the 800–1200 Hz band reads 1 − 6.02/60 ≈ 0.9 of full scale, while
// the band below 200 Hz catches only leakage.
TEST_F(AudioProbes, ABandProbeHearsOnlyItsBand) {
  feed(sine(1000, 0.5, 1.0));
  AudioProbe low;
  low.highHz = 200;
  AudioProbe mid;
  mid.lowHz = 800;
  mid.highHz = 1200;
  EXPECT_LT(read(low, 0.5), 0.2);
  EXPECT_NEAR(read(mid, 0.5), 1 - 6.02 / 60, 0.02);
}

// With maxVolume 0.5, a full-scale tone reads about 2 unclamped. With clamp on, it reads exactly
// 1, and strength −1 then gives exactly −1.
TEST_F(AudioProbes, WindowClampAndStrength) {
  feed(sine(1000, 1.0, 1.0));
  AudioProbe p;
  p.maxVolume = 0.5;
  p.clamp = false;
  EXPECT_NEAR(read(p, 0.5), 2.0, 0.05);
  p.clamp = true;
  EXPECT_EQ(read(p, 0.5), 1.0);
  p.strength = -1;
  EXPECT_EQ(read(p, 0.5), -1.0);
}

TEST_F(AudioProbes, DecayFallsByItsFullScaleInDecaySecondsAndGainZeroIsSilence) {
  feed(sine(1000, 1.0, 1.0));
  AudioProbe p;
  p.decay = 0.5;
  EXPECT_NEAR(read(p, 0.5, 1.0, 0.0), 1.0, 0.02);
  // Paused: the value falls 1 / 0.5 per second from the last loud value.
  EXPECT_NEAR(read(p, 0.5, 0.0, 0.25), read(p, 0.5, 1.0, 0.0) - 0.5, 0.03);
  AudioProbe plain;
  AudioInputs::DecayState fresh;
  audio.setTime("music", 0.5, 0.0, notices);
  // A fresh decay state has no earlier loud value to fall from, so gain 0 reads 0.
  EXPECT_EQ(audio.probeValue(plain, "music", AudioChannels::Both, 1.0, fresh), 0.0);
}

TEST_F(AudioProbes, ChannelsAreHeardApartOrAveraged) {
  std::vector<float> stereo(static_cast<std::size_t>(kRate) * 2, 0.0f);
  const auto tone = sine(1000, 1.0, 1.0);
  // Even indices are the left channel in the interleaved buffer.
  for (std::size_t i = 0; i < tone.size(); ++i) stereo[2 * i] = tone[i];  // left only
  feed(stereo, 2);
  AudioProbe p;
  audio.setTime("music", 0.5, 1.0, notices);
  // Separate decay states keep each read from shaping the next.
  AudioInputs::DecayState d1, d2, d3;
  const double left = audio.probeValue(p, "music", AudioChannels::Left, 0, d1);
  const double right = audio.probeValue(p, "music", AudioChannels::Right, 0, d2);
  const double both = audio.probeValue(p, "music", AudioChannels::Both, 0, d3);
  EXPECT_NEAR(left, 1.0, 0.02);
  EXPECT_EQ(right, 0.0);
  // Both is checked to be the mean of the two sides: a one-sided tone reads half.
  EXPECT_NEAR(both, (left + right) / 2, 1e-12);
}

TEST(AudioFeed, RefusalsAndNotices) {
  AudioInputs audio;
  std::vector<std::string> notices;
  // Returns "kind: message" for an AudioError, or "none" when the call does not throw.
  auto kindOf = [&](auto&& call) {
    try {
      call();
    } catch (const AudioError& e) {
      return e.kind() + ": " + e.what();
    }
    return std::string("none");
  };
  EXPECT_EQ(kindOf([&] { audio.begin("Music", 48000, 2, "track", notices); }),
            "audio.input: audio input 'Music' is not a slug ([a-z][a-z0-9_]*): it names audio.<input>.<probe>");
  // Only the kind prefix is checked for the refused source kind "file".
  EXPECT_EQ(kindOf([&] { audio.begin("music", 48000, 2, "file", notices); }).substr(0, 10), "audio.kind");
  EXPECT_EQ(kindOf([&] { audio.setTime("drums", 0, 1, notices); }),
            "audio.input: audio input 'drums' was never begun — call begin_audio first");
  audio.begin("music", 0, 2, "stream", notices);
  // A rate of 0 is accepted with a notice rather than refused, and the append that follows is
  // ignored.
  EXPECT_EQ(notices.back(), "audio: input with 0 Hz / 2 channels is unusable, probes read 0");
  const std::vector<float> samples(1000, 1.0f);
  audio.append("music", 0, samples, notices);  // unusable: ignored, no crash
  EXPECT_EQ(kindOf([&] { audio.setTime("music", std::nan(""), 1, notices); }),
            "audio.input: audio input 'music': the audible time and the gain must be finite numbers");
  audio.begin("music", 44100, 4, "track", notices);
  EXPECT_EQ(notices.back(), "audio: input has 4 channels, only the first two are analysed");
  audio.end("music");
  audio.append("music", 0, samples, notices);
  EXPECT_EQ(notices.back(), "audio: append after end() of a track is ignored");
  // The first reset finds the input; the second returns false because nothing is left to reset.
  EXPECT_TRUE(audio.reset("music"));
  EXPECT_FALSE(audio.reset("music"));
}

TEST(AudioFeed, NanSamplesAndGapsReadAsSilenceAndTheHourIsCut) {
  // A mono stream at 1000 Hz: the 2000 NaN samples make two seconds of frames, and each frame's
  // spectrum must be all zero.
  AudioTrack t(1000, 1, AudioSourceKind::Stream);
  std::vector<float> chunk(2000, std::nanf(""));
  EXPECT_TRUE(t.append(0, chunk));
  ASSERT_GT(t.frameCount(), 0u);
  EXPECT_EQ(*std::max_element(t.spectrum(0, 0), t.spectrum(0, 0) + kAudioBins), 0);
  // A chunk that starts past the hour keeps the hour and no more.
  const std::vector<float> late(5000, 0.5f);
  // 5000 samples from 3599 s run five seconds past the hour, so the append reports false and cut()
  // confirms the trim.
  EXPECT_FALSE(t.append(3599.0, late));
  EXPECT_TRUE(t.cut());
  t.end();
  EXPECT_LE(t.frameCount(), static_cast<std::size_t>(kAudioMaxSeconds * kAudioFrameRate));
}

// Both probes are named "kick" but use different highHz values. One variable survives with the
// first probe's 150 Hz, and the notices come in manifest order.
TEST(AudioVariables, TheFirstOfTwoDifferentProbesIsReadWithANotice) {
  const AudioJson manifest = AudioJson::parse(R"({
    "effectors": [{"id": "e", "params": {"type": "sound", "sound": {"probes": [{"id": "kick", "highHz": 150}]}}}],
    "fields": [{"id": "f", "shape": {"type": "sound", "sound": {"freeze": true, "probes": [{"id": "kick", "highHz": 300}]}}}]
  })");
  std::vector<std::string> notices;
  const auto vars = audioVariablesOf(manifest, &notices);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].name, "audio.music.kick");
  EXPECT_EQ(vars[0].probe.highHz, 150);
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "sound input 'music': Freeze is not built yet — the probes keep following the sound",
                         "'audio.music.kick' is declared by two probes with different settings — the first one is read"}));
}

// References are found in the formula's expression and in the sound_probe node, but not in g,
// where the name sits inside a quoted string. A rename rewrites the expression, the node's probe
// id and the effector's probe id. A name without both an input and a probe part throws.
TEST(AudioVariables, ReferencesAndRenamesReachFormulasAndSoundProbeNodes) {
  const AudioJson manifest = AudioJson::parse(R"({
    "effectors": [{"id": "e", "params": {"type": "sound", "sound": {"probes": [{"id": "kick"}]}}}],
    "bindingsGraph": {"nodes": {
      "f": {"type": "formula", "inputs": {"expression": "audio.music.kick * 2"}},
      "p": {"type": "sound_probe", "inputs": {"sound": "music", "probe": "kick"}},
      "g": {"type": "formula", "inputs": {"expression": "'audio.music.kick'"}}}}
  })");
  EXPECT_EQ(audioVariableReferences(manifest, "audio.music.kick"),
            AudioJson::array({"bindingsGraph.nodes.f", "bindingsGraph.nodes.p"}));
  const AudioJson renamed = renameAudioVariable(manifest, "audio.music.kick", "audio.music.bass");
  EXPECT_EQ(renamed["bindingsGraph"]["nodes"]["f"]["inputs"]["expression"], "audio.music.bass * 2");
  EXPECT_EQ(renamed["bindingsGraph"]["nodes"]["p"]["inputs"]["probe"], "bass");
  EXPECT_EQ(renamed["effectors"][0]["params"]["sound"]["probes"][0]["id"], "bass");
  EXPECT_THROW(audioVariableReferences(manifest, "audio.kick"), AudioError);
}

}  // namespace
}  // namespace orbel::core
