// Song analysis: samples arrive in chunks, each 1/60 s of song time becomes
// one spectrum per channel (a Hamming-windowed 1024-point FFT, kissfft), and
// each bin's power is kept as a loudness level 0..255 on a 60 dB scale.
// Samples are kept only as long as a window still needs them, so memory
// grows with the spectra alone, which the one-hour cut bounds.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "orbel/core/audio.h"

extern "C" {
#include <kiss_fftr.h>
}

namespace orbel::core {

namespace {

// Hamming coefficients over 1024 points with 1023 as the divisor, so the first and last points are
// both 0.08. The window sum over two is the bin amplitude a full-scale sine gives through this
// window, and its square becomes `reference`, the power that maps to level 255.
struct Window {
  std::array<float, kAudioWindow> w{};
  double reference = 0;  // power of a full-scale sine's bin through the window
  Window() {
    double sum = 0;
    for (std::size_t n = 0; n < kAudioWindow; ++n) {
      w[n] = static_cast<float>(0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / 1023.0));
      sum += w[n];
    }
    reference = (sum / 2) * (sum / 2);
  }
};

// Built once on first use and shared by every spectrum, including analyseWindow's.
const Window& window() {
  static const Window w;
  return w;
}

// Maps power onto 0..255 across six decades (60 dB) below `reference`: a power of reference·1e-3
// gives floor(127.5 + 0.5) = 128, and anything at or above reference gives 255. Zero, negative or
// NaN power gives 0.
std::uint8_t levelOf(double power) {
  if (!(power > 0)) return 0;
  const double k = std::floor(255.0 * (std::log10(power / window().reference) + 6.0) / 6.0 + 0.5);
  return static_cast<std::uint8_t>(std::clamp(k, 0.0, 255.0));
}

// Owns a kissfft real-input plan, so it cannot be copied. `in` is the scratch input that callers
// fill before each `levels` call.
struct SpectrumFft {
  kiss_fftr_cfg cfg = nullptr;
  std::array<float, kAudioWindow> in{};
  std::array<kiss_fft_cpx, kAudioWindow / 2 + 1> out{};
  SpectrumFft() : cfg(kiss_fftr_alloc(static_cast<int>(kAudioWindow), 0, nullptr, nullptr)) {}
  ~SpectrumFft() { kiss_fftr_free(cfg); }
  SpectrumFft(const SpectrumFft&) = delete;
  SpectrumFft& operator=(const SpectrumFft&) = delete;
  // Windows `in` in place, so the input is spent and must be refilled before the next call. Writes
  // kAudioBins levels from the first FFT outputs.
  void levels(std::uint8_t* bins) {
    const Window& win = window();
    for (std::size_t n = 0; n < kAudioWindow; ++n) in[n] *= win.w[n];
    kiss_fftr(cfg, in.data(), out.data());
    for (std::size_t k = 0; k < kAudioBins; ++k) {
      const double re = out[k].r, im = out[k].i;
      bins[k] = levelOf(re * re + im * im);
    }
  }
};

}  // namespace

struct AudioTrack::Fft : SpectrumFft {};

// One static transform is reused across calls. Input shorter than the window is zero-padded, extra
// samples are ignored, and non-finite samples read as silence.
std::array<std::uint8_t, kAudioBins> analyseWindow(std::span<const float> samples) {
  static SpectrumFft shared;
  SpectrumFft* fft = &shared;
  fft->in.fill(0);
  for (std::size_t n = 0; n < kAudioWindow && n < samples.size(); ++n)
    fft->in[n] = std::isfinite(samples[n]) ? samples[n] : 0.0f;
  std::array<std::uint8_t, kAudioBins> bins{};
  fft->levels(bins.data());
  return bins;
}

// A track that is not `usable()` allocates nothing, and every later call returns early.
// `maxSamples_` is the one-hour cut expressed in samples.
AudioTrack::AudioTrack(double sampleRate, std::size_t channels, AudioSourceKind kind)
    : sampleRate_(sampleRate), channels_(channels), kind_(kind) {
  if (!usable()) return;
  maxSamples_ = static_cast<std::uint64_t>(std::floor(kAudioMaxSeconds * sampleRate_));
  buffer_.resize(analysedChannels());
  fft_ = std::make_unique<Fft>();
}

AudioTrack::~AudioTrack() = default;
AudioTrack::AudioTrack(AudioTrack&&) noexcept = default;
AudioTrack& AudioTrack::operator=(AudioTrack&&) noexcept = default;

// `samples` is interleaved; a trailing partial frame is dropped, and only the first
// analysedChannels() channels are stored. The return is false only when the cut truncated this
// chunk. An unusable or ended track accepts and ignores input and returns true.
bool AudioTrack::append(double startSeconds, std::span<const float> samples) {
  if (!usable() || ended_) return true;
  const std::size_t frameCountIn = samples.size() / channels_;
  // The start time rounds to the nearest sample; a negative or NaN start reads as 0, and the start
  // is clamped to the cut.
  double startD = std::floor(startSeconds * sampleRate_ + 0.5);
  if (!(startD >= 0)) startD = 0;
  auto start = startD >= static_cast<double>(maxSamples_) ? maxSamples_ : static_cast<std::uint64_t>(startD);
  bool whole = true;
  // A gap before the chunk is silence; analysed in blocks so it never piles up.
  constexpr std::uint64_t kBlock = 65536;
  const auto maxFrames = static_cast<std::size_t>(kAudioMaxSeconds * kAudioFrameRate);
  auto centreOf = [&](std::size_t frame) {
    return std::floor(static_cast<double>(frame) * sampleRate_ / kAudioFrameRate + 0.5);
  };
  // Fills the gap between what was received and this chunk's start, either with zeros pushed
  // through the analysis block by block or with the jump below.
  while (received_ < start) {
    // Once nothing but silence waits in the buffer, the frames whose windows
    // end before the chunk are zero spectra: jump over the gap instead of
    // pushing zeros through the analysis.
    bool silent = start - received_ > kBlock;
    for (const auto& ch : buffer_)
      for (float v : ch)
        if (v != 0.0f) silent = false;
    if (silent) {
      std::size_t last = frames_;
      while (last < maxFrames && centreOf(last) + static_cast<double>(kAudioWindow / 2) <= static_cast<double>(start)) ++last;
      if (last > frames_) {
        spectra_.resize(last * analysedChannels() * kAudioBins, 0);
        frames_ = last;
      }
      const double keepFrom = std::max(centreOf(frames_) - static_cast<double>(kAudioWindow / 2), 0.0);
      const std::uint64_t newStart = std::min<std::uint64_t>(start, static_cast<std::uint64_t>(keepFrom));
      // Leaves the buffer holding zeros from bufferStart_ up to `start`, so the next window that
      // straddles the chunk reads the gap as silence.
      for (auto& ch : buffer_) ch.assign(static_cast<std::size_t>(start - std::max(newStart, bufferStart_)), 0.0f);
      bufferStart_ = std::max(newStart, bufferStart_);
      received_ = start;
      break;
    }
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, start - received_);
    for (auto& ch : buffer_) ch.resize(ch.size() + n, 0.0f);
    received_ += n;
    analyseUpTo(received_);
  }
  std::size_t skip = 0;
  // Part of a chunk that falls before samples already dropped is skipped. An overlap that is still
  // buffered overwrites it in place, further down.
  if (start < bufferStart_) {
    skip = static_cast<std::size_t>(std::min<std::uint64_t>(bufferStart_ - start, frameCountIn));
    start = bufferStart_;
  }
  for (std::size_t f = skip; f < frameCountIn;) {
    const std::uint64_t at = start + (f - skip);
    if (at >= maxSamples_) {
      whole = false;
      cut_ = true;
      break;
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(kBlock), frameCountIn - f);
    for (std::size_t c = 0; c < buffer_.size(); ++c) {
      std::vector<float>& ch = buffer_[c];
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t idx = at + i;
        if (idx >= maxSamples_) break;
        const float s = samples[(f + i) * channels_ + c];
        const float v = std::isfinite(s) ? s : 0.0f;
        const std::uint64_t local = idx - bufferStart_;
        if (local < ch.size()) ch[static_cast<std::size_t>(local)] = v;
        else ch.push_back(v);
      }
    }
    if (at + n > maxSamples_) {
      whole = false;
      cut_ = true;
    }
    // The max keeps an earlier, out-of-order chunk from moving `received_` backwards.
    received_ = std::max<std::uint64_t>(received_, std::min<std::uint64_t>(at + n, maxSamples_));
    analyseUpTo(received_);
    f += n;
  }
  return whole;
}

// Finishes the frames whose centre lies before the last received sample, then frees the sample
// buffers. Later appends do nothing.
void AudioTrack::end() {
  if (!usable() || ended_) return;
  ended_ = true;
  // Frames whose centre lies inside the song; their windows read silence
  // past the end.
  while (true) {
    const double centre = std::floor(static_cast<double>(frames_) * sampleRate_ / kAudioFrameRate + 0.5);
    if (centre >= static_cast<double>(received_) || frames_ >= static_cast<std::size_t>(kAudioMaxSeconds * kAudioFrameRate))
      break;
    analyseFrame(frames_);
  }
  for (auto& ch : buffer_) {
    ch.clear();
    ch.shrink_to_fit();
  }
}

// Analyses each frame whose window fits within `available`, in frame order. Then it discards
// samples before the next frame's window start; for early frames that start is negative, so
// nothing is dropped.
void AudioTrack::analyseUpTo(std::uint64_t available) {
  while (frames_ < static_cast<std::size_t>(kAudioMaxSeconds * kAudioFrameRate)) {
    const double centre = std::floor(static_cast<double>(frames_) * sampleRate_ / kAudioFrameRate + 0.5);
    if (centre + static_cast<double>(kAudioWindow / 2) > static_cast<double>(available)) break;
    analyseFrame(frames_);
  }
  // Drop what no later window reads.
  const double nextCentre = std::floor(static_cast<double>(frames_) * sampleRate_ / kAudioFrameRate + 0.5);
  const double keepFrom = nextCentre - static_cast<double>(kAudioWindow / 2);
  if (keepFrom > static_cast<double>(bufferStart_)) {
    const auto drop = static_cast<std::uint64_t>(keepFrom) - bufferStart_;
    for (auto& ch : buffer_) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(drop, ch.size()));
      ch.erase(ch.begin(), ch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bufferStart_ += drop;
  }
}

// A window's samples that lie outside the buffer read as 0. Spectra are stored frame by frame,
// channel by channel, kAudioBins bytes each. Setting `frames_` to frame + 1 assumes frames arrive
// in order.
void AudioTrack::analyseFrame(std::size_t frame) {
  const double centre = std::floor(static_cast<double>(frame) * sampleRate_ / kAudioFrameRate + 0.5);
  const double first = centre - static_cast<double>(kAudioWindow / 2);
  const std::size_t channels = analysedChannels();
  spectra_.resize((frame + 1) * channels * kAudioBins);
  for (std::size_t c = 0; c < channels; ++c) {
    const std::vector<float>& ch = buffer_[c];
    bool silent = true;
    for (std::size_t n = 0; n < kAudioWindow; ++n) {
      const double idx = first + static_cast<double>(n) - static_cast<double>(bufferStart_);
      fft_->in[n] = idx >= 0 && idx < static_cast<double>(ch.size()) ? ch[static_cast<std::size_t>(idx)] : 0.0f;
      silent = silent && fft_->in[n] == 0.0f;
    }
    std::uint8_t* bins = spectra_.data() + (frame * channels + c) * kAudioBins;
    // Digital silence is level 0 everywhere; long gaps cost no FFT.
    if (silent) std::fill(bins, bins + kAudioBins, std::uint8_t{0});
    else fft_->levels(bins);
  }
  frames_ = frame + 1;
}

// Null for a frame not yet analysed. A channel past the last reads the last one, so channel 1 of a
// mono track gives channel 0.
const std::uint8_t* AudioTrack::spectrum(std::size_t frame, std::size_t channel) const {
  const std::size_t channels = analysedChannels();
  if (frame >= frames_ || channels == 0) return nullptr;
  return spectra_.data() + (frame * channels + std::min(channel, channels - 1)) * kAudioBins;
}

// Counts capacities, not sizes, so reserved but unused space is included.
std::size_t AudioTrack::memoryBytes() const {
  std::size_t bytes = spectra_.capacity();
  for (const auto& ch : buffer_) bytes += ch.capacity() * sizeof(float);
  return bytes;
}

// Bin k sits at k·sampleRate/1024 Hz; at 48 kHz, bin 10 is 468.75 Hz. Both band edges are
// inclusive. A null spectrum or a band with no bins gives 0.
double bandLoudness(const std::uint8_t* spectrum, double sampleRate, double lowHz, double highHz, AudioSampling sampling) {
  if (!spectrum) return 0;
  double peak = 0, sum = 0;
  std::size_t count = 0;
  for (std::size_t k = 0; k < kAudioBins; ++k) {
    const double hz = static_cast<double>(k) * sampleRate / static_cast<double>(kAudioWindow);
    if (hz < lowHz || hz > highHz) continue;
    const double level = spectrum[k] / 255.0;
    peak = std::max(peak, level);
    sum += level;
    ++count;
  }
  if (count == 0) return 0;
  // A `step` probe read as one value (no clones to deal it along) hears the
  // band's mean.
  return sampling == AudioSampling::Peak ? peak : sum / static_cast<double>(count);
}

// Rescales loudness so that minVolume maps to 0 and maxVolume to 1: with 0.2..0.6, a loudness of
// 0.5 gives 0.75. Equal bounds make this a step at maxVolume. Results below 0 become 0, `clamp`
// caps them at 1, and a non-finite result reads as 0.
double probeWindowValue(const AudioProbe& probe, double loudness) {
  const double span = probe.maxVolume - probe.minVolume;
  double v = span == 0 ? (loudness >= probe.maxVolume ? 1.0 : 0.0) : (loudness - probe.minVolume) / span;
  v = std::max(v, 0.0);
  if (probe.clamp) v = std::min(v, 1.0);
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace orbel::core
