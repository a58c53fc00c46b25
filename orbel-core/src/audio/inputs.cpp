// The audio inputs a host feeds, how a probe hears them each tick, and the
// sound declarations of a scene (the probes of Sound effectors and fields).
#include <algorithm>
#include <cmath>

#include "orbel/core/audio.h"
#include "orbel/core/json_fields.h"

namespace orbel::core {

namespace {

using J = AudioJson;

// Accepts a lowercase letter followed by lowercase letters, digits or underscores. "bass_2"
// passes, while "", "2bass" and "Bass" fail. Input and probe names must pass because they become
// the dotted parts of audio.<input>.<probe>.
bool isSlug(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Formats numbers for notices. A finite whole value below 1e15 in magnitude prints without a
// fraction, so 44100.0 gives "44100". Anything else goes through "%g", so 22.5 gives "22.5" and
// infinity gives "inf". The 1e15 bound keeps the cast to long long in range.
std::string numberText(double x) {
  if (std::isfinite(x) && x == std::floor(x) && std::abs(x) < 1e15) return std::to_string(static_cast<long long>(x));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

// Rates and channel counts a song can have; anything else is unusable. Below
// 1 kHz a 1024-sample window spans whole seconds and every sample would start
// dozens of analysis frames.
constexpr double kMinRate = 1'000;
// These upper bounds, with kMinRate, are checked in begin. A rate or channel count outside them
// makes the input unusable; it does not throw.
constexpr double kMaxRate = 1'000'000;
constexpr double kMaxChannels = 256;

}  // namespace

// Reads a probe record field by field. A missing or wrongly typed number or clamp keeps the
// default already in AudioProbe, so "decay": "0.2" given as text leaves decay unchanged. Sampling
// is Average for "average" and Step for "step". Any other text, or none, gives Peak.
AudioProbe AudioProbe::fromJson(const AudioJson& r) {
  AudioProbe p;
  p.id = textOf(r, "id");
  auto num = [&](const char* key, double& out) {
    if (const J& v = fieldOf(r, key); v.is_number()) out = v.get<double>();
  };
  num("lowHz", p.lowHz);
  num("highHz", p.highHz);
  num("minVolume", p.minVolume);
  num("maxVolume", p.maxVolume);
  num("decay", p.decay);
  num("strength", p.strength);
  if (const J& c = fieldOf(r, "clamp"); c.is_boolean()) p.clamp = c.get<bool>();
  const std::string sampling = textOf(r, "sampling");
  p.sampling = sampling == "average" ? AudioSampling::Average : sampling == "step" ? AudioSampling::Step : AudioSampling::Peak;
  return p;
}

// Compares every setting except id. audioVariablesOf uses it to tell a harmless repeat of one
// variable from a conflicting one.
bool AudioProbe::sameSettings(const AudioProbe& o) const {
  return lowHz == o.lowHz && highHz == o.highHz && minVolume == o.minVolume && maxVolume == o.maxVolume &&
         sampling == o.sampling && decay == o.decay && strength == o.strength && clamp == o.clamp;
}

// Shared lookup for the calls that need a begun input. An unknown name throws; unlike operator[]
// in begin, it never creates an entry.
AudioInputs::Input& AudioInputs::existing(std::string_view input) {
  auto it = inputs_.find(input);
  if (it == inputs_.end())
    throw AudioError("audio.input", "audio input '" + std::string(input) + "' was never begun — call begin_audio first");
  return it->second;
}

// Starts or restarts an input. The name must be a slug and the kind "track" or "stream"; otherwise
// it throws before anything changes. An unusable rate or channel count does not throw: it adds a
// notice and builds a track with rate 0 and 0 channels.
void AudioInputs::begin(std::string_view input, double sampleRate, double channels, std::string_view kind,
                        std::vector<std::string>& notices) {
  if (!isSlug(input))
    throw AudioError("audio.input", "audio input '" + std::string(input) +
                                        "' is not a slug ([a-z][a-z0-9_]*): it names audio.<input>.<probe>");
  AudioSourceKind source;
  if (kind == "track") source = AudioSourceKind::Track;
  else if (kind == "stream") source = AudioSourceKind::Stream;
  else
    throw AudioError("audio.kind", "audio input '" + std::string(input) + "': the source kind '" + std::string(kind) +
                                       "' is neither track nor stream");
  // Channels must be whole, so 2.5 fails, and isfinite rejects NaN and infinity. For example,
  // 44100 Hz with 2 channels is usable, while 500 Hz is below kMinRate and is not.
  const bool usable = std::isfinite(sampleRate) && sampleRate >= kMinRate && sampleRate <= kMaxRate && std::isfinite(channels) &&
                      channels >= 1 && channels <= kMaxChannels && channels == std::floor(channels);
  if (!usable)
    notices.push_back("audio: input with " + numberText(sampleRate) + " Hz / " + numberText(channels) +
                      " channels is unusable, probes read 0");
  else if (channels > 2)
    notices.push_back("audio: input has " + numberText(channels) + " channels, only the first two are analysed");
  // Assigning a fresh Input drops any old track and clears time, gain and timeSet. A restarted
  // input therefore reads 0 until setTime is called again.
  Input& in = inputs_[std::string(input)];
  in = Input{};
  in.track = std::make_unique<AudioTrack>(usable ? sampleRate : 0.0, usable ? static_cast<std::size_t>(channels) : 0,
                                          source);
}

// Adds samples at startSeconds to a begun input. A non-finite start throws. Samples after end()
// are dropped with a notice. When the track's append returns false, the notice names the frame
// limit, floor(kAudioMaxSeconds × sampleRate).
void AudioInputs::append(std::string_view input, double startSeconds, std::span<const float> samples,
                         std::vector<std::string>& notices) {
  Input& in = existing(input);
  if (!std::isfinite(startSeconds))
    throw AudioError("audio.input", "audio input '" + std::string(input) + "': the start time must be a finite number");
  if (in.track->ended()) {
    notices.push_back("audio: append after end() of a track is ignored");
    return;
  }
  if (!in.track->append(startSeconds, samples))
    notices.push_back("audio: a track longer than " +
                      numberText(std::floor(kAudioMaxSeconds * in.track->sampleRate())) + " frames is cut");
}

// Throws for an input never begun. After end, later append calls only add a notice.
void AudioInputs::end(std::string_view input) { existing(input).track->end(); }

// Removes the input entirely and reports whether it existed. Afterwards append, end and setTime
// throw for that name until it is begun again, and reads of it give 0.
bool AudioInputs::reset(std::string_view input) { return inputs_.erase(std::string(input)) > 0; }

// Records which moment of the input is audible and at what gain. The finiteness check runs before
// the lookup, so bad numbers throw even for an unknown name. A notice is added only when the track
// is usable, the gain is positive and frameAt finds no frame, such as a negative time or one past
// the last frame.
void AudioInputs::setTime(std::string_view input, double seconds, double gain, std::vector<std::string>& notices) {
  if (!std::isfinite(seconds) || !std::isfinite(gain))
    throw AudioError("audio.input",
                     "audio input '" + std::string(input) + "': the audible time and the gain must be finite numbers");
  Input& in = existing(input);
  in.time = seconds;
  in.gain = gain;
  in.timeSet = true;
  const AudioTrack& t = *in.track;
  if (t.usable() && gain > 0 && !frameAt(input, seconds))
    notices.push_back("audio input '" + std::string(input) + "': " + numberText(t.sampleRate()) + " Hz with " +
                      numberText(static_cast<double>(t.channels())) + " channels has no samples to analyse");
}

const AudioTrack* AudioInputs::track(std::string_view input) const {
  auto it = inputs_.find(input);
  return it == inputs_.end() ? nullptr : it->second.track.get();
}

// Maps seconds to the nearest analysis frame by rounding seconds × kAudioFrameRate: a product of
// 12.5 gives frame 13 and 12.49 gives 12. There is no frame for a missing or unusable track, a
// track with no frames, a negative or NaN time (the negated comparison catches NaN), or a frame at
// or past frameCount.
std::optional<std::size_t> AudioInputs::frameAt(std::string_view input, double seconds) const {
  const AudioTrack* t = track(input);
  if (!t || !t->usable() || t->frameCount() == 0 || !(seconds >= 0)) return std::nullopt;
  const double f = std::floor(seconds * kAudioFrameRate + 0.5);
  if (f >= static_cast<double>(t->frameCount())) return std::nullopt;
  return static_cast<std::size_t>(f);
}

// Level a probe hears now. It is 0 unless the input exists, setTime was called, the gain is above
// 0 and frameAt finds a frame. Otherwise bandLoudness measures the probe's band on the left
// spectrum, the right one, or the mean of both.
double AudioInputs::heardLoudness(std::string_view input, const AudioProbe& probe, AudioChannels channels) const {
  auto it = inputs_.find(input);
  if (it == inputs_.end() || !it->second.timeSet) return 0;
  const Input& in = it->second;
  if (!(in.gain > 0)) return 0;
  const auto frame = frameAt(input, in.time);
  if (!frame) return 0;
  const AudioTrack& t = *in.track;
  auto channel = [&](std::size_t c) {
    return bandLoudness(t.spectrum(*frame, c), t.sampleRate(), probe.lowHz, probe.highHz, probe.sampling);
  };
  // Both is the plain average of the two channel readings, so a band loud on one side only reads
  // half as loud.
  double loudness = channels == AudioChannels::Left    ? channel(0)
                    : channels == AudioChannels::Right ? channel(1)
                                                       : (channel(0) + channel(1)) / 2;
  // The gain is a volume: it moves the level on the 60 dB scale.
  if (in.gain != 1) loudness = std::max(0.0, loudness + 20.0 * std::log10(in.gain) / 60.0);
  return loudness;
}

// Value of one probe at time now. With decay above 0, state keeps (time, value) pairs, and the
// result is the highest of the current value and each past value lowered by elapsed / decay, so
// peaks fall back instead of vanishing. The result is then scaled by strength. state must be kept
// per probe across calls.
double AudioInputs::probeValue(const AudioProbe& probe, std::string_view input, AudioChannels channels, double now,
                               DecayState& state) const {
  double v = probeWindowValue(probe, heardLoudness(input, probe, channels));
  if (probe.decay > 0) {
    const double window = std::min(probe.decay, kAudioMaxLookBack);
    // Drops entries from the front of the history while they are older than the window, which is
    // the decay capped at kAudioMaxLookBack, or stamped after now because time went backwards.
    while (!state.history.empty() && (now - state.history.front().first > window || state.history.front().first > now))
      state.history.pop_front();
    double held = v;
    // Example: decay 0.5, a past 0.8 at t = 1.0, now = 1.2 and a current 0.2 give 0.8 − 0.2/0.5 =
    // 0.4, so 0.4 is held.
    for (const auto& [t, value] : state.history) held = std::max(held, value - (now - t) / probe.decay);
    state.history.emplace_back(now, v);
    v = held;
  }
  return v * probe.strength;
}

// Names of all begun inputs, in the map's iteration order.
std::vector<std::string> AudioInputs::names() const {
  std::vector<std::string> out;
  for (const auto& [name, in] : inputs_) out.push_back(name);
  return out;
}

// Collects a manifest's sound records: each effector's params.sound, then each field's
// shape.sound, in array order. Sounds that are not objects are skipped. where records the origin
// as "effectors.<id>" or "fields.<id>" for messages.
std::vector<SoundDeclaration> soundDeclarations(const AudioJson& manifest) {
  std::vector<SoundDeclaration> out;
  auto add = [&](const J& sound, std::string where) {
    if (!sound.is_object()) return;
    SoundDeclaration d;
    // An empty or missing input keeps SoundDeclaration's default input.
    if (const std::string input = textOf(sound, "input"); !input.empty()) d.input = input;
    const std::string channels = textOf(sound, "channels");
    // "left" or "right" picks one side; any other text, or none, reads both.
    d.channels = channels == "left" ? AudioChannels::Left : channels == "right" ? AudioChannels::Right : AudioChannels::Both;
    if (const J& probes = fieldOf(sound, "probes"); probes.is_array())
      for (const J& p : probes) d.probes.push_back(AudioProbe::fromJson(p));
    // Only a boolean true sets freeze; a value of any other type counts as false.
    d.freeze = fieldOf(sound, "freeze").is_boolean() && sound["freeze"].get<bool>();
    d.where = std::move(where);
    out.push_back(std::move(d));
  };
  if (const J& effectors = fieldOf(manifest, "effectors"); effectors.is_array())
    for (const J& e : effectors) add(fieldOf(fieldOf(e, "params"), "sound"), "effectors." + textOf(e, "id"));
  if (const J& fields = fieldOf(manifest, "fields"); fields.is_array())
    for (const J& f : fields) add(fieldOf(fieldOf(f, "shape"), "sound"), "fields." + textOf(f, "id"));
  return out;
}

// Turns declarations into audio.<input>.<probe> variables, one per distinct name, with the first
// declaration winning. notices may be null, and then nothing is reported.
std::vector<AudioVariable> audioVariablesOf(const AudioJson& manifest, std::vector<std::string>* notices) {
  std::vector<AudioVariable> out;
  for (const SoundDeclaration& d : soundDeclarations(manifest)) {
    if (d.freeze && notices)
      notices->push_back("sound input '" + d.input + "': Freeze is not built yet — the probes keep following the sound");
    for (const AudioProbe& p : d.probes) {
      const std::string name = "audio." + d.input + "." + p.id;
      auto same = std::find_if(out.begin(), out.end(), [&](const AudioVariable& v) { return v.name == name; });
      if (same != out.end()) {
        // A repeat with equal settings and channels is silent. A conflict is reported, but the
        // first declaration is still the one kept.
        if ((!same->probe.sameSettings(p) || same->channels != d.channels) && notices)
          notices->push_back("'" + name + "' is declared by two probes with different settings — the first one is read");
        continue;
      }
      out.push_back({name, d.input, d.channels, p});
    }
  }
  return out;
}

namespace {

struct AudioName {
  std::string input, probe;
};
// Splits at the first dot after the 6-character "audio." prefix. "audio.music.bass" gives input
// "music" and probe "bass". "audio.music" has no second dot and gives nothing; so does
// "audio.music.bass.x", whose probe "bass.x" is not a slug.
std::optional<AudioName> parseAudioVariable(std::string_view v) {
  if (!v.starts_with("audio.")) return std::nullopt;
  const std::string_view rest = v.substr(6);
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  AudioName n{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
  if (!isSlug(n.input) || !isSlug(n.probe)) return std::nullopt;
  return n;
}

// Replaces the identifier `from` by `to` in an expression text where it
// stands as a whole name.
std::string replaceName(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t i = 0;
  // Dots count as name characters, so a dotted variable matches only as a whole. In "x.audio.m.b",
  // "audio.m.b2" or "audio.m.b.y", the name "audio.m.b" is left alone.
  auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
  bool inString = false;
  char quote = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Text inside single or double quotes is copied unchanged up to the same quote character.
    // Renaming "audio.m.b" to "k" in "audio.m.b * 2 + 'audio.m.b'" gives "k * 2 + 'audio.m.b'".
    if (inString) {
      out += c;
      if (c == quote) inString = false;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      inString = true;
      quote = c;
      out += c;
      ++i;
      continue;
    }
    if (text.compare(i, from.size(), from) == 0 && (i == 0 || !nameChar(text[i - 1])) &&
        (i + from.size() == text.size() || !nameChar(text[i + from.size()]))) {
      out += to;
      i += from.size();
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// Lists the nodes that read a variable, as "bindingsGraph.nodes.<key>" paths. These are
// sound_probe nodes whose sound and probe equal the variable's parts, and formula nodes naming it
// as a whole name outside quotes. A malformed variable throws; a manifest without a nodes object
// gives an empty array.
AudioJson audioVariableReferences(const AudioJson& manifest, std::string_view variable) {
  const auto name = parseAudioVariable(variable);
  if (!name)
    throw AudioError("audio.input", "'" + std::string(variable) + "' is not an audio variable — audio.<input>.<probe>, each a slug");
  J out = J::array();
  const J& nodes = fieldOf(fieldOf(manifest, "bindingsGraph"), "nodes");
  if (!nodes.is_object()) return out;
  for (auto it = nodes.begin(); it != nodes.end(); ++it) {
    const J& node = it.value();
    const std::string type = textOf(node, "type");
    const J& inputs = fieldOf(node, "inputs");
    bool reads = false;
    if (type == "sound_probe") reads = textOf(inputs, "sound") == name->input && textOf(inputs, "probe") == name->probe;
    if (type == "formula") {
      const std::string text = textOf(inputs, "expression");
      // replaceName changes the text only where the variable occurs, so a differing result means
      // the formula reads it.
      reads = replaceName(text, std::string(variable), "\x01") != text;
    }
    if (reads) out.push_back("bindingsGraph.nodes." + it.key());
  }
  return out;
}

// Returns a renamed copy of the manifest and leaves the argument unchanged. Both names must be
// well formed, or it throws. It updates the matching probe ids in effector and field sounds, the
// settings of sound_probe nodes, and formula expressions together with the link under the old
// name.
AudioJson renameAudioVariable(const AudioJson& manifest, std::string_view from, std::string_view to) {
  // Both are parsed before the check below. The loop throws before either is dereferenced if one
  // of them failed.
  const auto a = parseAudioVariable(from);
  const auto b = parseAudioVariable(to);
  for (std::string_view v : {from, to})
    if (!parseAudioVariable(v))
      throw AudioError("audio.input", "'" + std::string(v) + "' is not an audio variable — audio.<input>.<probe>, each a slug");
  J out = manifest;
  auto renameSound = [&](J& sound) {
    if (!sound.is_object()) return;
    std::string input = textOf(sound, "input");
    // A sound with no input is matched as "music".
    if (input.empty()) input = "music";
    if (input != a->input) return;
    if (J& probes = sound["probes"]; probes.is_array())
      for (J& p : probes)
        if (textOf(p, "id") == a->probe) {
          p["id"] = b->probe;
          // Moving a probe to another input changes the input field of its whole sound record, and
          // with it that record's other probes.
          if (a->input != b->input) sound["input"] = b->input;
        }
  };
  // contains is checked before operator[], which on the non-const copy would insert missing keys.
  if (J* effectors = out.contains("effectors") ? &out["effectors"] : nullptr; effectors && effectors->is_array())
    for (J& e : *effectors)
      if (e.is_object() && e.contains("params") && e["params"].is_object() && e["params"].contains("sound"))
        renameSound(e["params"]["sound"]);
  if (J* fields = out.contains("fields") ? &out["fields"] : nullptr; fields && fields->is_array())
    for (J& f : *fields)
      if (f.is_object() && f.contains("shape") && f["shape"].is_object() && f["shape"].contains("sound"))
        renameSound(f["shape"]["sound"]);
  if (out.contains("bindingsGraph") && out["bindingsGraph"].is_object() && out["bindingsGraph"].contains("nodes") &&
      out["bindingsGraph"]["nodes"].is_object())
    for (auto it = out["bindingsGraph"]["nodes"].begin(); it != out["bindingsGraph"]["nodes"].end(); ++it) {
      J& node = it.value();
      if (!node.is_object() || !node.contains("inputs") || !node["inputs"].is_object()) continue;
      J& inputs = node["inputs"];
      const std::string type = textOf(node, "type");
      if (type == "sound_probe" && textOf(inputs, "sound") == a->input && textOf(inputs, "probe") == a->probe) {
        inputs["sound"] = b->input;
        inputs["probe"] = b->probe;
      }
      if (type == "formula" && inputs.contains("expression") && inputs["expression"].is_string()) {
        const std::string text = inputs["expression"].get<std::string>();
        const std::string renamed = replaceName(text, std::string(from), std::string(to));
        if (renamed != text) {
          inputs["expression"] = renamed;
          // Formula ports are named after the identifiers they read, so the wire stored under the
          // old name moves to the new name to stay connected.
          if (node.contains("links") && node["links"].is_object() && node["links"].contains(std::string(from))) {
            J link = node["links"][std::string(from)];
            node["links"].erase(std::string(from));
            node["links"][std::string(to)] = link;
          }
          // After renaming, the expression must name to as a whole name. If it does not, the whole
          // rename throws and no copy is returned.
          if (replaceName(renamed, std::string(to), "\x01") == renamed)
            throw AudioError("audio.input", "bindingsGraph.nodes." + it.key() + ": '" + renamed + "' does not read '" +
                                                std::string(to) + "' after the rename");
        }
      }
    }
  return out;
}

}  // namespace orbel::core
