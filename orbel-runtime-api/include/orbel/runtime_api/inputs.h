#pragma once

// Scene inputs (the view model): the typed values a host sets while a scene
// runs. Host writes are checked when made and staged; the tick delivers the
// staged values at its start, so a write between two ticks is seen from the
// next tick on, in the order the writes were made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::runtime_api {

using OJson = nlohmann::ordered_json;

enum class ValueKind { Number, Bool, Vec3, Color, Quat, Enum, Trigger, Image, String };

std::string_view valueKindName(ValueKind kind) noexcept;
std::optional<ValueKind> valueKindFromName(std::string_view name) noexcept;

inline constexpr std::uint32_t kDefaultMaxLength = 1024;
inline constexpr std::uint32_t kMaxImageSide = 2048;

enum class ImageStatus { Empty, Loading, Loaded, Failed };
std::string_view imageStatusName(ImageStatus status) noexcept;

// One input as compiled from its `bindings` record.
struct InputSpec {
  std::string id;
  ValueKind kind = ValueKind::Number;
  OJson defaultValue;  // a `Value` record {"kind", "value"}
  std::vector<std::string> options;
  std::optional<double> min, max;
  std::uint32_t maxLength = kDefaultMaxLength;
  bool multiline = false;
  bool computed = false;  // the bindings graph feeds it
};

// A refused write: the error kind and the message.
struct InputRefusal {
  std::string code;
  std::string message;
};

class SceneInputs {
 public:
  // Compiles the manifest's `bindings` and marks the inputs the bindings graph
  // computes. Problems that do not stop the scene are appended to `notices`;
  // the others throw RuntimeError `load.binding`.
  static SceneInputs compile(const OJson& manifest, std::vector<std::string>& notices);

  std::size_t size() const noexcept { return specs_.size(); }
  const InputSpec& spec(std::size_t i) const { return specs_[i]; }
  std::optional<std::size_t> indexOf(std::string_view id) const noexcept;

  // Checks one host value against an input; on success returns the `Value`
  // record to store.
  struct Checked {
    std::optional<InputRefusal> refusal;
    OJson value;
  };
  Checked check(std::string_view name, const OJson& hostValue) const;

  // Checks a new default (a `Value` record) for input i by the input's own
  // checks; on success returns the record to keep.
  Checked checkDefault(std::size_t i, const OJson& valueRecord) const;
  // Makes `valueRecord` (checked) the input's default. An input that still
  // holds its old default and that no source or graph feeds takes the new one
  // from the next tick on.
  void adoptDefault(std::size_t i, OJson valueRecord);

  // --- host operations; each refusal throws RuntimeError -------------------
  void setBinding(std::string_view name, const OJson& hostValue);
  OJson setInputs(const OJson& values, const OJson& options);  // InputsReport
  OJson getInputs() const;
  OJson listBindings() const;
  void trigger(std::string_view name);

  // --- tick side ------------------------------------------------------------
  // Delivers the staged writes and trigger fires: the live values become what
  // the host last wrote.
  void deliver();
  // Fired triggers are on for one tick only.
  void clearFired();
  // Every input back to its default; nothing staged, nothing fired.
  void resetToDefaults();

  // What the tick reads.
  const OJson& live(std::size_t i) const { return live_[i]; }
  // The bindings graph's value for a computed input (a `Value` record), seen
  // from now on; delivery leaves it alone.
  void setComputed(std::size_t i, OJson valueRecord) {
    staged_[i] = valueRecord;
    live_[i] = std::move(valueRecord);
  }
  bool fired(std::size_t i) const { return fired_[i]; }

  // --- host sources (refusals throw RuntimeError `input.bind` / `input.scroll`)
  // `mapping` is null or an object with optional `from` and `to` ([a, b]).
  void bindInput(std::string_view name, const OJson& source, const OJson& mapping);
  bool unbindInput(std::string_view name);
  OJson boundInputs() const;  // BoundInputDto rows, in bindings order
  // Records the page frame and one timed sample for the scroll speed;
  // `nowNs` is the scene time the sample is taken at.
  void scroll(double offset, double extent, double sceneTop, double sceneHeight, std::uint64_t nowNs);
  bool readsScroll() const noexcept;
  // Forgets the scroll samples: the speed starts again from rest.
  void forgetScrollSamples() noexcept;
  // The source values at `nowNs` mapped onto their bound inputs, staged for
  // delivery; runs at the start of a tick, before `deliver`.
  void stageSourceValues(std::uint64_t nowNs);
  // The scroll speed at `nowNs`, in window heights a second.
  double scrollSpeedAt(std::uint64_t nowNs);
  double scrollPosition() const noexcept;

  // --- host pictures (refusals throw RuntimeError `image.input`) ------------
  std::uint64_t setImage(std::string_view name, const OJson& width, const OJson& height);
  void imageLoading(std::string_view name);
  void imageFailed(std::string_view name, std::string_view reason);
  void clearImage(std::string_view name);
  OJson imageInput(std::string_view name) const;  // ImageInputDto
  // The status the tick reads: what the host last set, from the next tick on.
  ImageStatus imageStatus(std::size_t i) const { return images_[i].delivered; }

 private:
  // The mapping of a bound input; `boundSource_` names the source.
  struct SourceTie {
    double from[2] = {0, 0};
    double to[2] = {0, 1};
  };
  struct ImageState {
    ImageStatus status = ImageStatus::Empty;
    std::uint64_t revision = 0;
    std::uint32_t width = 0, height = 0;
    std::string reason;
    ImageStatus delivered = ImageStatus::Empty;
  };
  struct ScrollSample {
    std::uint64_t ns;
    double offset;
  };
  std::size_t imageIndex(std::string_view name) const;
  void stageImage(std::size_t i);

  std::vector<InputSpec> specs_;
  std::vector<OJson> live_;
  std::vector<OJson> staged_;
  std::vector<bool> fired_;
  std::vector<bool> fireQueued_;
  // Name of the host source that owns an input, empty when none does.
  std::vector<std::string> boundSource_;
  std::vector<SourceTie> ties_;
  std::vector<ImageState> images_;
  // The latest page frame, and the timed offsets the scroll speed is measured
  // from (oldest first).
  struct {
    double offset = 0, extent = 1, sceneTop = 0, sceneHeight = 0;
    bool seen = false;
  } frame_;
  std::vector<ScrollSample> samples_;
};

// Host value of a stored `Value` record: a number, boolean, string, array of
// numbers, or for an image the picture record (null when none).
OJson hostValueOf(const OJson& value);

// Number text for messages: whole numbers without a fraction.
std::string formatNumber(double x);

// A name in double quotes, as input messages show it.
std::string inQuotes(std::string_view text);

}  // namespace orbel::runtime_api
