#pragma once

// Audio input: songs the host decodes and streams in, analysed as they arrive
// into loudness spectra (one per 1/60 s of song time and channel, 512 bins of
// one byte), and the probes that read a frequency band's loudness as a value
// from 0 to 1. The runtime never plays or decodes sound.
//
//   AudioInputs audio;
//   audio.begin("music", 48000, 2, AudioSourceKind::Track, notices);
//   audio.append("music", 0.0, samples, notices);   // interleaved floats
//   audio.setTime("music", 1.5, 1.0);                 // each tick, before it runs
//   double kick = audio.probeValue(kickProbe, "music", AudioChannels::Both, reader);

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::core {

using AudioJson = nlohmann::ordered_json;

inline constexpr std::size_t kAudioWindow = 1024;
inline constexpr std::size_t kAudioBins = 512;
inline constexpr double kAudioFrameRate = 60.0;
inline constexpr double kAudioMaxSeconds = 3600.0;  // the one-hour cut
inline constexpr double kAudioMaxLookBack = 10.0;   // decay looks back at most this far

enum class AudioSourceKind { Track, Stream };
enum class AudioChannels { Left, Right, Both };
enum class AudioSampling { Peak, Average, Step };

// A refusal: kind is "audio.input" or "audio.kind".
class AudioError : public std::runtime_error {
 public:
  AudioError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

struct AudioProbe {
  std::string id;
  double lowHz = 1.0, highHz = 22050.0;
  double minVolume = 0.0, maxVolume = 1.0;
  AudioSampling sampling = AudioSampling::Peak;
  double decay = 0.0;
  double strength = 1.0;
  bool clamp = true;
  // A `SoundProbe` record; missing fields take their defaults.
  static AudioProbe fromJson(const AudioJson& record);
  bool sameSettings(const AudioProbe& other) const;
};

// The analysis of one song: its spectra and where it is heard.
class AudioTrack {
 public:
  AudioTrack(double sampleRate, std::size_t channels, AudioSourceKind kind);
  ~AudioTrack();
  AudioTrack(AudioTrack&&) noexcept;
  AudioTrack& operator=(AudioTrack&&) noexcept;

  bool usable() const { return sampleRate_ > 0 && channels_ > 0; }
  double sampleRate() const { return sampleRate_; }
  std::size_t channels() const { return channels_; }
  std::size_t analysedChannels() const { return channels_ < 2 ? channels_ : 2; }
  AudioSourceKind kind() const { return kind_; }
  bool ended() const { return ended_; }
  bool cut() const { return cut_; }

  // Interleaved samples from song time `startSeconds`. Returns false when
  // samples past the one-hour cut were dropped.
  bool append(double startSeconds, std::span<const float> samples);
  // The whole track is in: the last frames are analysed.
  void end();
  std::size_t frameCount() const { return frames_; }
  // Loudness levels 0..255 of frame `frame` on channel `channel`, or null.
  const std::uint8_t* spectrum(std::size_t frame, std::size_t channel) const;
  std::size_t memoryBytes() const;

 private:
  void analyseUpTo(std::uint64_t availableSamples);
  void analyseFrame(std::size_t frame);
  double sampleRate_;
  std::size_t channels_;
  AudioSourceKind kind_;
  bool ended_ = false;
  bool cut_ = false;
  std::uint64_t maxSamples_ = 0;     // per channel: one hour
  std::uint64_t received_ = 0;       // per channel: end of what arrived
  std::uint64_t bufferStart_ = 0;    // sample index of buffer_'s first sample
  std::vector<std::vector<float>> buffer_;  // per analysed channel, a sliding window
  std::size_t frames_ = 0;           // frames analysed
  std::vector<std::uint8_t> spectra_;  // frame-major: frame, channel, bin
  struct Fft;
  std::unique_ptr<Fft> fft_;
};

// Loudness 0..1 of a band of one spectrum.
double bandLoudness(const std::uint8_t* spectrum, double sampleRate, double lowHz, double highHz, AudioSampling sampling);
// The raw probe value from a band's loudness (window, clamp), before decay
// and strength.
double probeWindowValue(const AudioProbe& probe, double loudness);

// The spectrum levels (0..255) of a window of `kAudioWindow` samples, as the
// analysis computes them; for tests and editors.
std::array<std::uint8_t, kAudioBins> analyseWindow(std::span<const float> window);

// The audio inputs of one running scene (or of an editor's Sound window).
class AudioInputs {
 public:
  // Notices go to `notices`; refusals throw AudioError.
  void begin(std::string_view input, double sampleRate, double channels, std::string_view kind,
             std::vector<std::string>& notices);
  void append(std::string_view input, double startSeconds, std::span<const float> samples,
              std::vector<std::string>& notices);
  void end(std::string_view input);
  bool reset(std::string_view input);
  void setTime(std::string_view input, double seconds, double gain, std::vector<std::string>& notices);

  const AudioTrack* track(std::string_view input) const;
  // The loudness of a band heard now (gain applied), 0 for an input never
  // begun or unusable.
  double heardLoudness(std::string_view input, const AudioProbe& probe, AudioChannels channels) const;
  // The frame index heard at song time t, clamped to what was analysed; nullopt when none.
  std::optional<std::size_t> frameAt(std::string_view input, double seconds) const;

  // The value of a probe this tick, decay and strength applied; `state`
  // carries the probe's decay history between ticks (scene seconds `now`).
  struct DecayState {
    std::deque<std::pair<double, double>> history;  // (scene seconds, value)
  };
  double probeValue(const AudioProbe& probe, std::string_view input, AudioChannels channels, double now,
                    DecayState& state) const;

  std::vector<std::string> names() const;

 private:
  struct Input {
    std::unique_ptr<AudioTrack> track;
    double time = 0, gain = 1;
    bool timeSet = false;
  };
  Input& existing(std::string_view input);
  std::map<std::string, Input, std::less<>> inputs_;
};

// A sound declaration of an effector or field: its input, channels and probes.
struct SoundDeclaration {
  std::string input = "music";
  AudioChannels channels = AudioChannels::Both;
  std::vector<AudioProbe> probes;
  std::string where;  // "effectors.<id>" or "fields.<id>"
  bool freeze = false;
};
std::vector<SoundDeclaration> soundDeclarations(const AudioJson& manifest);

// The audio variables of a scene, each with the first probe that declares it.
struct AudioVariable {
  std::string name;  // audio.<input>.<probe>
  std::string input;
  AudioChannels channels = AudioChannels::Both;
  AudioProbe probe;
};
// `notices` receives the two-probes and Freeze notices.
std::vector<AudioVariable> audioVariablesOf(const AudioJson& manifest, std::vector<std::string>* notices = nullptr);

// Editors: where an audio variable is read (Formula and Sound probe nodes
// of the graph, as "bindingsGraph.nodes.<node>"), and renaming one.
AudioJson audioVariableReferences(const AudioJson& manifest, std::string_view variable);
AudioJson renameAudioVariable(const AudioJson& manifest, std::string_view from, std::string_view to);

}  // namespace orbel::core
