#pragma once

// The scene's state machine: parallel layers, each always in one state that
// plays a clip; transitions and rule nodes move a layer between states with a
// crossfade. Compiled once from the manifest, then advanced one fixed tick at
// a time. The runtime owns the inputs and the clips; this module reads them
// through the two small interfaces below, so it needs nothing of the handle.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/pose.h"
#include "orbel/core/timeline.h"

namespace orbel::core {

using OJson = nlohmann::ordered_json;

// One scene input as the state machine sees it: its id, its kind name
// ("number", "bool", "vec3", "color", "quat", "enum", "trigger", "image",
// "string"), an enum's options and its default `Value` record.
struct SmInput {
  std::string id;
  std::string kind;
  std::vector<std::string> options;
  OJson defaultValue;
};

// The inputs' values during a tick, by the index of the input in the list
// given at compile time.
class InputReader {
 public:
  virtual ~InputReader() = default;
  // The current `Value` record ({"kind", "value"}).
  virtual const OJson& value(std::size_t input) const = 0;
  // Whether a trigger input fired for this tick.
  virtual bool fired(std::size_t input) const = 0;
  // An image input's status: "empty", "loading", "loaded" or "failed".
  virtual std::string_view imageStatus(std::size_t input) const = 0;
  // The value of the n-th audio variable the machine was compiled with; a
  // reader without sound hears silence.
  virtual double audio(std::size_t /*variable*/) const { return 0.0; }
};

// Reads every input at its default, nothing fired, every image empty.
class DefaultInputReader final : public InputReader {
 public:
  explicit DefaultInputReader(const std::vector<SmInput>& inputs) : inputs_(inputs) {}
  const OJson& value(std::size_t input) const override { return inputs_[input].defaultValue; }
  bool fired(std::size_t) const override { return false; }
  std::string_view imageStatus(std::size_t) const override { return "empty"; }

 private:
  const std::vector<SmInput>& inputs_;
};

// The clips states play, by id. `sample` appends the clip's writes at clip
// time `t` (seconds, already inside 0..duration) under pointer ids whose
// texts `pointerText` gives; an id keeps its text for the source's life.
class ClipSource {
 public:
  virtual ~ClipSource() = default;
  virtual std::optional<std::size_t> find(std::string_view id) const = 0;
  virtual double duration(std::size_t clip) const = 0;
  virtual void sample(std::size_t clip, double t, Pose& out) const = 0;
  virtual std::string_view pointerText(PointerId id) const = 0;
  // Why a state whose `clipRef` is `ref` plays nothing although the clip is
  // found (the notice's full text), or empty when it plays.
  virtual std::string unplayable(std::size_t, std::string_view) const { return {}; }
};

// The scene's compiled timelines as the clips states play.
class TimelineClipSource final : public ClipSource {
 public:
  explicit TimelineClipSource(const CompiledTimelines& timelines) : timelines_(timelines) {}
  std::optional<std::size_t> find(std::string_view id) const override { return timelines_.find(id); }
  double duration(std::size_t clip) const override { return timelines_.duration(clip); }
  void sample(std::size_t clip, double t, Pose& out) const override { timelines_.sample(clip, t, out); }
  std::string_view pointerText(PointerId id) const override { return timelines_.pointers->text(id); }

 private:
  const CompiledTimelines& timelines_;
};

// A load failure: `kind` is "load.state-machine" or "load.no-states", the
// message is the full text hosts show.
class StateMachineError : public std::runtime_error {
 public:
  StateMachineError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// A crossfade's shape.
enum class CrossfadeCurve : std::uint8_t { Linear, Cubic, Hold };

// The crossfade weight at progress p (0..1) for a curve.
double crossfadeWeight(CrossfadeCurve curve, double p);

struct StateChange {
  std::size_t layerIndex = 0;
  std::string layerId;
  std::string from;
  std::string to;
  std::string transition;  // the transition's id, or "<rule>#<row>" for a rule's move
};

// An expression problem met while ticking.
struct SmDiagnostic {
  std::string pointer;
  std::string kind;
  std::string message;
  std::optional<std::string> suggestion;
  std::uint64_t tick = 0;
};

// An action to run: the manifest's `Action` record and where it sits, for
// messages ("state 'a' of layer 'base'", "transition 't1' of layer 'base'").
struct SmAction {
  OJson action;
  std::string owner;
};

// What one tick produces.
struct SmTickOutput {
  std::vector<StateChange> changes;
  // The actions in the order they run.
  std::vector<SmAction> actions;
  // The layers' merged property writes, one per pointer, in first-write
  // order; the clip source names the pointers.
  Pose writes;
  std::vector<double> layerProgress;
  std::vector<SmDiagnostic> diagnostics;
  // Problems that are notices rather than diagnostics.
  std::vector<std::string> notices;
};

class StateMachine {
 public:
  StateMachine();
  StateMachine(StateMachine&&) noexcept;
  StateMachine& operator=(StateMachine&&) noexcept;
  ~StateMachine();

  // Builds the first entry of `scene.stateMachines` (none: an empty machine
  // with no layers). `clips` may be null (every clip is then missing) and
  // must outlive the machine. Throws StateMachineError; problems that do not
  // stop the scene are appended to `notices`.
  // `audioVariables` ("audio.<input>.<probe>") become readable in its
  // expressions, in that order for InputReader::audio.
  static StateMachine compile(const OJson& manifest, const std::vector<SmInput>& inputs, const ClipSource* clips,
                              std::vector<std::string>& notices,
                              const std::vector<std::string>& audioVariables = {});

  // Advances every layer by dt seconds (layer 0 first) and appends to `out`.
  void tick(double dt, std::uint64_t tickNumber, const InputReader& inputs, SmTickOutput& out);

  // Every layer back to its initial state (an initial rule routed again with
  // `defaults`), clips at 0, no crossfade; onEnter runs again on the next tick.
  void reset(const InputReader& defaults, std::vector<std::string>& notices);

  std::size_t layerCount() const;
  std::optional<std::string> layerId(std::size_t i) const;
  std::optional<std::string> layerName(std::size_t i) const;
  std::optional<std::string> layerCurrentState(std::size_t i) const;
  // The top layer's state.
  std::optional<std::string> currentState() const;
  // The text of a pointer id in the tick's writes.
  std::string_view pointerText(PointerId id) const;
  // The top layer's progress (0 without layers).
  double clipProgress() const;
  std::vector<double> layerClipProgress() const;

  // The compiled layers and their run-time state (defined by the module).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// --- checks editors run on a manifest (parsed JSON), without playing it -----------

// The inputs as the manifest's `bindings` declare them.
std::vector<SmInput> stateMachineInputs(const OJson& manifest);

// Null when the first state machine builds; else its load error's message.
std::optional<std::string> stateMachineProblem(const OJson& manifest);

// Transitions of every state machine that can never fire: rows of
// {stateMachine, layer, transition, binding, conditions (1-based), message}.
OJson transitionProblems(const OJson& manifest);

// Rule rows that never fire or cannot be read, and the values no row
// matches: rows of {stateMachine, layer, rule, row (1-based, null for the
// whole rule), hint, neverFires, kind, message}; `kind` is "row" (the row
// cannot be read), "neverFires", "uncovered" (values no row matches),
// "start" (no row matches the defaults the layer starts with) or
// "notChecked".
OJson ruleProblems(const OJson& manifest);

// The problem of one row (`row` indexes the rule node's `conditions`), or null.
std::optional<std::string> ruleRowProblem(const OJson& manifest, std::string_view machineId, std::string_view layerId,
                                          std::string_view ruleId, std::size_t row);

}  // namespace orbel::core
