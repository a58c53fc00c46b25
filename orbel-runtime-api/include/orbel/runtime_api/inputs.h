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
  bool fired(std::size_t i) const { return fired_[i]; }

 private:
  std::vector<InputSpec> specs_;
  std::vector<OJson> live_;
  std::vector<OJson> staged_;
  std::vector<bool> fired_;
  std::vector<bool> fireQueued_;
  // Name of the host source that owns an input, empty when none does.
  std::vector<std::string> boundSource_;
};

// Host value of a stored `Value` record: a number, boolean, string, array of
// numbers, or for an image the picture record (null when none).
OJson hostValueOf(const OJson& value);

// Number text for messages: whole numbers without a fraction.
std::string formatNumber(double x);

}  // namespace orbel::runtime_api
