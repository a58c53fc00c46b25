#pragma once

// RuntimeHandle: plays one scene archive. The host creates it from the archive
// bytes and calls it once per display frame with its own monotonic clock; the
// handle runs fixed 60 Hz ticks and hands back what changed. Arguments and
// results are JSON records with their wire field names; refusals throw
// RuntimeError.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/runtime_api/handle_clock.h"
#include "orbel/runtime_api/handle_error.h"
#include "orbel/runtime_api/handle_output.h"
#include "orbel/runtime_api/inputs.h"

namespace orbel::core {
struct BakedClips;
enum class UserActionKind;
}

namespace orbel::runtime_api {

enum class PointerPhase;
struct HandleBindings;
class TypedFrame;

inline constexpr std::string_view kDisposedMessage =
    "RuntimeHandle has been disposed; construct a new one for a fresh session";

class RuntimeHandle {
 public:
  // Loads the scene; throws RuntimeError with a `load.*` kind.
  explicit RuntimeHandle(std::span<const std::uint8_t> archive);
  ~RuntimeHandle();
  RuntimeHandle(const RuntimeHandle&) = delete;
  RuntimeHandle& operator=(const RuntimeHandle&) = delete;

  // --- life cycle and frame loop -------------------------------------------
  // `reading` is the host clock in nanoseconds, any JSON number.
  OJson tick(const OJson& reading);                 // array of MutationDto
  OJson tickWithDiagnostics(const OJson& reading);  // RuntimeTickResultDto
  // The same frame as tickWithDiagnostics for hosts that read values as
  // numbers: the same ticks and choice of values, left in `frame` instead of
  // made into JSON (typed_frame.h). `readingNs` counts as a JSON number would.
  void tickTyped(double readingNs, TypedFrame& frame);
  // Replays a host script (a JSON array of tick and wait steps) from the
  // clock reading `startReading`; returns AdvanceResultDto. A script that does
  // not parse throws `hostScript.parse` and changes nothing; a problem while
  // it runs stops it at that step (`stopped`). `advanceSteps` takes the
  // script as a JSON value instead of text.
  OJson advance(const OJson& startReading, std::string_view scriptJson);
  OJson advanceSteps(const OJson& startReading, const OJson& script);
  // Bounds on one advance call: longer scripts are refused, and a script stops
  // once it has run this many ticks (ten minutes of scene time).
  static constexpr std::size_t kMaxScriptSteps = 100'000;
  static constexpr std::uint64_t kMaxScriptTicks = 36'000;
  void reset(const OJson& reading);
  void resume();
  void requestFullFrame();
  void setChangedOnly(bool on);
  double sceneTime();
  void dispose();
  bool disposed() const noexcept { return disposed_; }

  // --- inputs ---------------------------------------------------------------
  void setBinding(std::string_view name, const OJson& value);
  OJson setInputs(const OJson& values, const OJson& options);
  OJson getInputs();
  OJson listBindings();
  void trigger(std::string_view name);
  // Host sources: a number input fed from the page's scrolling.
  // `mapping` is null when absent, else an object with `from` / `to`.
  void bindInput(std::string_view name, const OJson& source, const OJson& mapping);
  bool unbindInput(std::string_view name);
  OJson boundInputs();  // BoundInputDto rows
  void scroll(double offset, double extent, double sceneTop, double sceneHeight);
  bool readsScroll();
  // Interleaved samples of a sound input as numbers, for hosts that hold them
  // in memory: the same as the `appendAudio` operation without its text.
  void appendAudioSamples(std::string_view input, double startSeconds, std::span<const float> samples);
  // Host pictures for image inputs.
  std::uint64_t setImage(std::string_view name, const OJson& width, const OJson& height);
  void imageLoading(std::string_view name);
  void imageFailed(std::string_view name, std::string_view reason);
  void clearImage(std::string_view name);
  OJson imageInput(std::string_view name);  // ImageInputDto

  // Live value edits: whole manifest sections that replace the handle's copy
  // while the scene plays. Returns ValueEditResultDto; a refusal changes nothing.
  OJson applyValueEdit(std::string_view editJson);

  // --- state machine queries ---------------------------------------------------
  // State ids and layer names; null when there is no such layer.
  OJson currentState();  // the top layer's state
  std::size_t layerCount();
  OJson layerId(std::size_t index);
  OJson layerName(std::size_t index);
  OJson layerCurrentState(std::size_t index);

  // --- timelines for editors ---------------------------------------------------
  // The writes clip `timelineId` (a timeline, else a baked clip) gives at
  // `seconds`, clamped to the clip: [{pointer, value}].
  OJson evaluateTimelineAt(std::string_view timelineId, double seconds);
  // The keys of one channel of a baked clip (or of a timeline, its channels
  // counted in file order) with from <= time <= to: [{time, value}].
  OJson keyframesInWindow(std::string_view clipId, std::size_t channelIndex, double fromSeconds, double toSeconds);
  std::size_t bakedClipChannelCount(std::string_view clipId);
  // ChannelInfoDto: {targetNodeIndex, targetNodeName, property, valueKind, keyframeCount}.
  OJson bakedClipChannelInfo(std::string_view clipId, std::size_t index);
  // These four refuse an id that names no clip with `timeline.unknown` and a
  // channel index past the clip's channels with `timeline.range`.

  // --- pointer, picking and user actions ---------------------------------------
  // The view's size in points and, optionally (null), the camera the host
  // draws with {position, rotation, yfov}: rays start from it, and from the
  // scene's active camera only when the host gives none.
  // Refuses a size that is not above 0 or a camera of the wrong shape
  // (`pointer.viewport`).
  void setViewport(double width, double height, const OJson& camera);
  // One pointer event, points from the view's top-left corner; it takes
  // effect in the next tick. `pointer.phase` for a phase other than down,
  // move, up or cancel; `pointer.position` for a coordinate that is not finite.
  // `kind` is the device: mouse (the default), pen or touch; a finger that
  // lifts (up or cancel) leaves the view. `pointer.kind` for another.
  void pointer(std::string_view phase, double x, double y, std::string_view kind = "mouse");
  // PointerHitDto {node, key, index, instance, distance} of the nearest hit,
  // or null. `pointer.viewport` before setViewport.
  OJson pick(double x, double y);
  // Runs the listeners of one user action kind at a target path (a node and
  // its ancestors, then the view; "" for the view) in the next tick.
  // "invalid action: {}" (`pointer.action`); a path that names no node
  // `pointer.target`.
  void dispatchUserAction(std::string_view action, std::string_view targetPath);
  OJson dragAxes();  // DragAxes {x, y}

  // --- render settings ------------------------------------------------------
  // The settings a host applies this frame: the scene's `renderSettings` with
  // every option filled in, the values clips last wrote to
  // "/render_settings/..." pointers over them, then `overrides` (a partial
  // settings record, null for none) merged in. null when the scene leaves the
  // renderer's own defaults and nothing is animated or overridden. Overrides
  // the settings reader refuses throw `scene.input`, out-of-range ones
  // `scene.range`; an animated value of the wrong type or out of range is
  // left out.
  OJson renderSettingsWith(const OJson& overrides);

  // Runs one operation by its name with positional arguments, as hosts that
  // speak JSON call it (the command line's session, script bindings). Returns
  // the result, null for operations that return nothing. Unknown names and
  // wrong arguments throw RuntimeError `argument.invalid`.
  OJson call(std::string_view op, const OJson& args);
  // The operation names `call` understands, in a stable order.
  static const std::vector<std::string_view>& operationNames();

 private:
  struct Scene;
  void ensureLive() const;
  const OJson& manifest() const;
  OJson runFrame(std::string_view op, const OJson& reading);
  void clearFrameRecords();
  void runTick(std::uint64_t tickNumber);

  // The steps of one fixed tick, in the order they run.
  void deliverInputs();
  void recalculateComputedInputs();
  void advanceStateMachineLayers();
  void runBindings();
  void queueUserActions();
  void runActions();
  void runPointerDrives();
  void clearTriggersAndRebuildRecipes();
  void collectMutations();
  void resetStateMachine();
  void addClipProgress(OJson& result) const;

  // Timelines, state machine and their queued actions (handle_state_machine.h).
  struct Behaviour;
  std::unique_ptr<Behaviour> behaviour_;

  std::unique_ptr<Scene> scene_;
  // Baked clips of older imports, read from the archive's blobs at load.
  std::unique_ptr<core::BakedClips> bakedClips_;
  // The timeline operations of `call`; nullopt when `op` is none of them.
  std::optional<OJson> callTimelineOp(std::string_view op, const OJson& args);
  // The pointer, listeners and picking (handle_pointer.h).
  struct Pointer;
  std::unique_ptr<Pointer> pointer_;
  // The pointer operations of `call`; nullopt when `op` is none of them.
  std::optional<OJson> callPointerOp(std::string_view op, const OJson& args);
  // Runs the listeners of `kind` at `paths` (one-shot actions join the tick's
  // actions; drag drives start).
  void runListeners(const std::vector<std::string>& paths, core::UserActionKind kind);
  void deliverPointerEvent(PointerPhase phase, double x, double y, bool touch);
  // Places the pickable nodes where the scene's last tick put them: the rest
  // poses with the tick's node writes over them; the scene camera follows its
  // own writes and its parent.
  void followScenePose();
  void followSceneCamera();
  // Loading step 6: the scene as picking sees it and the listeners, checked.
  // `blob` gives an archive entry's bytes by the uri a BufferRef names.
  void loadListeners(const std::function<const std::vector<std::uint8_t>*(std::string_view)>& blob,
                     std::vector<std::string>& notices);
  // The property catalogue, the bindings graph and the audio inputs
  // (handle_bindings.h).
  std::unique_ptr<HandleBindings> bindings_;
  // Loading step 4; the graph's phases in the tick; its reset.
  void loadBindings(std::vector<std::string>& notices);
  void runGraphPhaseA();
  void runGraphPhaseB();
  void resetBindings();
  // A value edit's `bindingsGraph`: a refusal when its shape changed, else
  // the section taken out of `editJson` into `graph`, adopted once the rest
  // of the edit is in.
  std::optional<OJson> takeGraphEdit(std::string& editJson, std::optional<OJson>& graph);
  void adoptGraphEdit(OJson graph, OJson& result);
  std::optional<OJson> callBindingsOp(std::string_view op, const OJson& args);
  // Procedural meshes built from the scene's recipes (handle_procedural.h).
  struct Procedural;
  std::unique_ptr<Procedural> procedural_;
  // The procedural operations of `call`; nullopt when `op` is none of them.
  std::optional<OJson> callProceduralOp(std::string_view op, const OJson& args);
  static const std::vector<std::string_view>& proceduralOperationNamesOnHandle();
  // The tick's keyed recipe values rebuild the meshes they change.
  void followKeyedRecipes();
  // The deformer operations of `call` (handle_deformers.cpp).
  std::optional<OJson> callDeformerOp(std::string_view op, const OJson& args);
  std::vector<std::size_t> deformersOf(std::size_t node) const;
  // `deformerFit(deformer, alignment?)` (handle_deformer_fit.cpp): the box
  // fitted to the parent's subtree; and, at load, a notice for every node a
  // deformer reaches that stays straight.
  OJson deformerFit(const OJson& args);
  void noticeUnbentNodes(std::vector<std::string>& notices) const;
  // Node `node`'s mesh bent by every deformer that reaches it, recomputed
  // only when the mesh, a deformer's recipe or a placement changed; null
  // when the node draws no mesh. Throws `deformer.failed`.
  struct BentMesh;
  const BentMesh* bentMeshOf(std::size_t node);
  // Extrusions built again where their outlines or placements moved
  // (handle_generators.cpp); the generator operations of `call`.
  void followExtrusions(std::vector<std::string>& notices);
  std::optional<OJson> callGeneratorOp(std::string_view op, const OJson& args);
  // Picking hits the meshes the runtime builds while playing: keyed
  // recipes, texts, bends and extrusions.
  void followBuiltMeshes();
  void placeNodesAsTicked();
  // A value edit's `datablocks` (recipe values only) and `deformers`
  // sections: a refusal, or the sections taken out of `editJson` into
  // `sections` ({name: section}) for the handle to adopt once the rest is in.
  std::optional<OJson> takeParametricEdit(std::string& editJson, std::optional<OJson>& sections);
  void adoptParametricEdit(const OJson& sections, OJson& result, std::vector<std::string>& notices);
  SceneInputs inputs_;
  FrameClock clock_;
  FrameOutput output_;
  struct TickContext {
    std::uint64_t number = 0;
    std::uint64_t nominalNs = 0;
  } current_;
  OJson frameEvents_ = OJson::array();
  OJson frameStateChanges_ = OJson::array();
  OJson frameDiagnostics_ = OJson::array();
  bool disposed_ = false;
};

}  // namespace orbel::runtime_api
