/*
 * Loads an .orb archive into a live scene and drives it frame by frame. The constructor reads the
 * archive, checks that the glTF buffers, views and accessors lie inside the carried bytes, and
 * then builds the inputs, bindings graph, baked clips, state machine, listeners and procedural
 * meshes in order, because later stages read what earlier ones built. runFrame turns a host clock
 * reading into whole ticks and runs each tick through a fixed sequence of phases. It then packs
 * the mutations and the per-call records into one result. call() routes operations by name, with
 * arity checks, and falls through to the timeline, pointer, procedural and bindings tables. Once
 * dispose has run, every method guarded by ensureLive throws handle.disposed.
 */
#include "orbel/runtime_api/handle.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "handle_bindings.h"
#include "handle_pointer.h"
#include "handle_procedural.h"
#include "handle_state_machine.h"
#include "orbel/core/timeline_baked.h"
#include "orbel/runtime_api/value_edit.h"
#include "orbel/schema/archive_reader.h"

namespace orbel::runtime_api {

namespace {

// Ceiling for the saturating arithmetic below, so that an oversized declared offset or count
// clamps here instead of wrapping round to a small number.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A whole, non-negative JSON number.
std::optional<std::uint64_t> wholeNumber(const nlohmann::json& v) {
  // An unsigned JSON number is taken as it is.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // A negative signed number is not a length, an index or an offset, so it is rejected.
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A float passes only if it is non-negative, below 2^64 and exactly whole. `!(d >= 0)` also
    // rejects NaN. For example, 3.0 gives 3, but 2.5 truncates to 2, compares unequal to 2.5, and
    // is rejected.
    if (!(d >= 0) || d >= 18446744073709551616.0 || d != static_cast<double>(static_cast<std::uint64_t>(d)))
      return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  // Strings, booleans, null, arrays and objects are never whole numbers.
  return std::nullopt;
}

// Clamps at kU64Max instead of wrapping. For example, (kU64Max - 1) + 5 gives kU64Max, which is
// larger than any real byte length, so the range check still fails.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) {
  // The product overflows exactly when b > max / a. The a != 0 guard avoids dividing by zero, and
  // a zero factor simply gives 0.
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

// Byte size of one component for each componentType code this check knows. Any other code gives 0,
// which gltfContentProblem reports as an unknown `componentType`.
std::size_t componentSize(std::uint64_t componentType) {
  switch (componentType) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    default: return 0;
  }
}

// Components per element for the accessor's `type` string, with matrices counted by their cells
// (MAT3 is 9). Unknown text, including the empty string the caller uses for a missing type, gives
// 0.
std::size_t componentCount(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  if (type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  return 0;
}

// The glTF document's buffers, buffer views and accessors must lie inside the
// bytes the archive carries; returns the first problem found.
std::optional<std::string> gltfContentProblem(const nlohmann::json& gltf,
                                              const std::map<std::string, schema::Bytes, std::less<>>& assets) {
  // A section counts only when it is present and is an array. A missing or non-array `buffers`,
  // `bufferViews` or `accessors` is skipped as if it were empty.
  auto list = [&](const char* key) -> const nlohmann::json* {
    auto it = gltf.find(key);
    return it != gltf.end() && it->is_array() ? &*it : nullptr;
  };
  // Declared buffer lengths, indexed by buffer position, that the buffer views are checked against
  // below.
  std::vector<std::uint64_t> bufferLengths;
  if (const auto* buffers = list("buffers")) {
    for (std::size_t i = 0; i < buffers->size(); ++i) {
      const auto& b = (*buffers)[i];
      const std::string where = "buffers[" + std::to_string(i) + "]";
      // A non-object buffer entry has no `byteLength` key either, so it also fails here.
      const auto length = b.contains("byteLength") ? wholeNumber(b["byteLength"]) : std::nullopt;
      if (!length) return where + " has no whole `byteLength`";
      // The bytes on hand are the size of the archive entry that the `uri` names. A buffer with no
      // string uri, or whose entry is absent, counts as 0 bytes, so any positive byteLength fails.
      // Example: byteLength 1024 against a 1000-byte entry gives "declares 1024 bytes but its
      // entry holds 1000".
      std::uint64_t available = 0;
      if (auto uri = b.find("uri"); uri != b.end() && uri->is_string()) {
        auto entry = assets.find(schema::archiveEntryNameOf(uri->get_ref<const std::string&>()));
        if (entry != assets.end()) available = entry->second.size();
      }
      if (*length > available)
        return where + " declares " + std::to_string(*length) + " bytes but its entry holds " +
               std::to_string(available);
      // The declared length is recorded, not the entry size, so views are bounded by what the
      // buffer claims. The check above has already ensured the claim fits the entry.
      bufferLengths.push_back(*length);
    }
  }
  std::vector<std::uint64_t> viewLengths;
  if (const auto* views = list("bufferViews")) {
    for (std::size_t i = 0; i < views->size(); ++i) {
      const auto& v = (*views)[i];
      const std::string where = "bufferViews[" + std::to_string(i) + "]";
      if (!v.is_object()) return where + " is not an object";
      const auto buffer = v.contains("buffer") ? wholeNumber(v["buffer"]) : std::nullopt;
      // The buffer index must be whole and less than the number of buffers already checked.
      if (!buffer || *buffer >= bufferLengths.size()) return where + " names a buffer the document does not have";
      // A missing byteOffset means 0. One that is present but not whole fails on the next line.
      const auto offset = v.contains("byteOffset") ? wholeNumber(v["byteOffset"]) : std::optional<std::uint64_t>(0);
      const auto length = v.contains("byteLength") ? wholeNumber(v["byteLength"]) : std::nullopt;
      if (!offset || !length) return where + " has no whole `byteOffset` / `byteLength`";
      // Example: byteOffset 100 plus byteLength 50 against a 120-byte buffer gives 150 > 120, so
      // the view runs past the end.
      if (saturatingAdd(*offset, *length) > bufferLengths[*buffer])
        return where + " runs past the end of buffers[" + std::to_string(*buffer) + "] (" + std::to_string(*offset) +
               " + " + std::to_string(*length) + " > " + std::to_string(bufferLengths[*buffer]) + " bytes)";
      // viewLengths shares its index with bufferViews, so accessors can look up a view's length by
      // the view's position.
      viewLengths.push_back(*length);
    }
  }
  if (const auto* accessors = list("accessors")) {
    for (std::size_t i = 0; i < accessors->size(); ++i) {
      const auto& a = (*accessors)[i];
      const std::string where = "accessors[" + std::to_string(i) + "]";
      if (!a.is_object()) return where + " is not an object";
      const auto count = a.contains("count") ? wholeNumber(a["count"]) : std::nullopt;
      const auto componentType = a.contains("componentType") ? wholeNumber(a["componentType"]) : std::nullopt;
      // A missing or non-string `type` becomes "", which componentCount maps to 0, reported as an
      // unknown type.
      const std::string type = a.contains("type") && a["type"].is_string() ? a["type"].get<std::string>() : "";
      // Problems are reported in a fixed order: count first, then componentType, then type.
      if (!count) return where + " has no whole `count`";
      const std::uint64_t elements = count.value_or(0);
      const std::size_t size = componentType ? componentSize(*componentType) : 0;
      const std::size_t components = componentCount(type);
      if (size == 0) return where + " has an unknown `componentType`";
      if (components == 0) return where + " has an unknown `type`";
      if (!a.contains("bufferView")) continue;  // all zeros (or sparse only)
      const auto view = wholeNumber(a["bufferView"]);
      // The bufferView index must be whole and name one of the views checked above.
      if (!view || *view >= viewLengths.size()) return where + " names a buffer view the document does not have";
      const auto offset = a.contains("byteOffset") ? wholeNumber(a["byteOffset"]) : std::optional<std::uint64_t>(0);
      if (!offset) return where + " has no whole `byteOffset`";
      // By default elements are packed tightly. For example, 4-byte components in a VEC3 give a
      // stride of 12.
      std::uint64_t stride = size * components;
      // This `list` call is non-null here because viewLengths is non-empty only when the
      // bufferViews array exists.
      const auto& viewRecord = (*list("bufferViews"))[*view];
      if (viewRecord.contains("byteStride")) {
        const auto s = wholeNumber(viewRecord["byteStride"]);
        // Only a whole, positive byteStride replaces the packed stride. A zero or malformed stride
        // keeps the packed value.
        if (s && *s > 0) stride = *s;
      }
      // A zero count reads no bytes, and skipping it also keeps `elements - 1` from wrapping below
      // zero.
      if (elements == 0) continue;
      // The last element needs only its own size, not a full stride. Example: offset 0, count 10,
      // stride 16, element 12 bytes gives 0 + 9*16 + 12 = 156, so the view must hold at least 156
      // bytes.
      const std::uint64_t end =
          saturatingAdd(saturatingAdd(*offset, saturatingMul(elements - 1, stride)), size * components);
      if (end > viewLengths[*view])
        return where + " reads " + std::to_string(elements) + " elements past the end of bufferViews[" +
               std::to_string(*view) + "] (" + std::to_string(end) + " > " + std::to_string(viewLengths[*view]) +
               " bytes)";
    }
  }
  // No problem found: every declared range fits inside the bytes it rests on.
  return std::nullopt;
}

// Reads a host clock reading in nanoseconds. Unsigned values pass as they are, negative integers
// clamp to 0 (so -5 becomes 0), and floats go through clockReadingFromNumber. Any other JSON type
// throws argument.invalid naming the operation and the type received.
std::uint64_t readingOf(std::string_view op, const OJson& reading) {
  if (reading.is_number_unsigned()) return reading.get<std::uint64_t>();
  if (reading.is_number_integer()) {
    const auto i = reading.get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  if (reading.is_number_float()) return clockReadingFromNumber(reading.get<double>());
  throw RuntimeError("argument.invalid", std::string(op) + " takes a host clock reading in nanoseconds (a number), got " +
                                             reading.type_name());
}

}  // namespace

// Holds the archive's contents for as long as the handle's data lives. The manifest keeps its key
// order. The assets map uses std::less<> so that lookups can take a string_view without building a
// std::string.
struct RuntimeHandle::Scene {
  nlohmann::ordered_json manifest;
  nlohmann::json gltf;
  std::map<std::string, schema::Bytes, std::less<>> assets;
};

RuntimeHandle::RuntimeHandle(std::span<const std::uint8_t> archive) : scene_(std::make_unique<Scene>()) {
  // Every loading step adds to this list, and nothing is written until the end, so a load that
  // throws writes no notices.
  std::vector<std::string> notices;

  // 1. The archive: manifest, glTF document and assets.
  try {
    // Reading and migrating the camera rotation keys both sit inside the try, so a failure in
    // either is reported as load.archive with the underlying message.
    schema::SceneArchive read = schema::readSceneArchive(archive);
    scene_->manifest = std::move(read.manifest);
    core::migrateCameraRotationKeys(scene_->manifest);
    scene_->gltf = std::move(read.gltf);
    scene_->assets = std::move(read.assets);
    // The reader's warnings join the load notices.
    notices.insert(notices.end(), read.warnings.begin(), read.warnings.end());
  } catch (const std::exception& e) {
    throw RuntimeError("load.archive", std::string("failed to open .orb archive: ") + e.what());
  }

  // 2. The 3D content must lie inside the bytes the archive carries.
  if (auto problem = gltfContentProblem(scene_->gltf, scene_->assets))
    throw RuntimeError("load.scene", "the scene's 3D content is damaged: " + *problem);

  // 3. The view model (data bindings and image bindings compile with the graph).
  // Older files' routes and computed formulas move into the graph first.
  migrateOlderBindings(scene_->manifest, notices);
  // The inputs compile from the manifest after migrateOlderBindings has rewritten it.
  // loadBindings, which follows, builds the graph over these compiled inputs.
  inputs_ = SceneInputs::compile(scene_->manifest, notices);
  // 4. The bindings graph, over the inputs, the catalogue and the sounds.
  loadBindings(notices);

  // Baked clips of older imports: their keys live in archive blobs. States
  // play them like timelines, so they are read before the state machine.
  const auto& assets = scene_->assets;
  // The resolver maps a uri to the bytes of its archive entry, or null when no entry has that
  // name. It is used only during this call.
  bakedClips_ = std::make_unique<core::BakedClips>(core::compileBakedClips(
      scene_->manifest, [&assets](std::string_view uri) -> const std::vector<std::uint8_t>* {
        auto it = assets.find(schema::archiveEntryNameOf(uri));
        return it == assets.end() ? nullptr : &it->second;
      }));

  // 5. The state machine, with the timelines and baked clips its states play.
  // Baked clips are glTF animations: a glTF without a buffer has none to play.
  const auto buffers = scene_->gltf.find("buffers");
  // glTF content counts as present only when `buffers` is a non-empty array. A document with no
  // `buffers` key, or `buffers: []`, has none.
  const bool gltfContext = buffers != scene_->gltf.end() && buffers->is_array() && !buffers->empty();
  // The notice is raised only when clips are declared but there are no buffers to play them from.
  // Loading continues either way.
  if (!gltfContext && !bakedClips_->clips.empty())
    notices.push_back("baked_clips declared (" + std::to_string(bakedClips_->clips.size()) +
                      " clips) but glTF buffer blob unavailable — animations will not play. Verify .orb archive "
                      "includes scene.bin.");
  std::vector<std::string> audioNames;
  // The audio names come from the bindings just loaded, so loadBindings must run before Behaviour
  // is built. The names are passed in the bindings' own order.
  for (const core::AudioVariable& v : bindings_->audioVariables) audioNames.push_back(v.name);
  // Behaviour receives a non-owning pointer to the baked clips. The handle keeps ownership in
  // bakedClips_.
  behaviour_ = std::make_unique<Behaviour>(scene_->manifest, inputs_, bakedClips_.get(), gltfContext, audioNames, notices);

  // 6. Listeners and actions, over the scene as picking sees it.
  loadListeners(
      [&assets](std::string_view uri) -> const std::vector<std::uint8_t>* {
        // The same entry lookup as for baked clips: a uri without an archive entry gives null.
        auto it = assets.find(schema::archiveEntryNameOf(uri));
        return it == assets.end() ? nullptr : &it->second;
      },
      notices);

  // Procedural meshes: every player builds them from their recipes.
  procedural_ = std::make_unique<Procedural>();
  // 7. Fonts: texts build in the fonts the archive carries. Image sequences
  // and recipe modules compile here as they land.
  // The reader outlives loading (deformers read stored geometry later), so
  // it holds the scene, which lives as long as the handle's data.
  procedural_->load(
      scene_->manifest,
      [scene = scene_.get()](std::string_view file) -> const std::vector<std::uint8_t>* {
        // The lambda captures the Scene pointer itself, so its lookups stay valid for as long as
        // scene_ holds the scene.
        auto it = scene->assets.find(schema::archiveEntryNameOf(file));
        return it == scene->assets.end() ? nullptr : &it->second;
      },
      notices);
  // Extrusions: built from their children's outlines where the scene rests.
  procedural_->loadGenerators(scene_->manifest, notices);
  // Extrusions follow once the generators above are loaded, since they are built from their
  // children's outlines.
  followExtrusions(notices);
  // Objects a deformer reaches that stay straight say so once.
  noticeUnbentNodes(notices);

  // 8. Load notices, once the scene is known to load.
  for (const std::string& text : notices) writeNotice(text);
}

// The destructor is defaulted here, where Scene is a complete type, so that std::unique_ptr<Scene>
// can destroy it.
RuntimeHandle::~RuntimeHandle() = default;

// Every host-facing operation begins here. After dispose it throws handle.disposed instead of
// touching freed state.
void RuntimeHandle::ensureLive() const {
  if (disposed_) throw RuntimeError("handle.disposed", std::string(kDisposedMessage));
}

// Dereferences scene_, which dispose resets, so the manifest is only available while the handle is
// live.
const OJson& RuntimeHandle::manifest() const { return scene_->manifest; }

// --- frame loop ----------------------------------------------------------------

OJson RuntimeHandle::runFrame(std::string_view op, const OJson& reading) {
  // The reading is parsed before anything changes, so a malformed reading throws and leaves the
  // handle as it was.
  const std::uint64_t ns = readingOf(op, reading);
  // Clearing before the ticks run means the result carries only this call's records.
  clearFrameRecords();
  // The clock turns the reading into a run of whole ticks. The count can be 0, in which case no
  // tick runs but the result still carries every key.
  const TickRange range = clock_.advance(ns);
  // Ticks run in order with consecutive numbers starting at range.first.
  for (std::uint64_t i = 0; i < range.count; ++i) runTick(range.first + i);
  OJson result = OJson::object();
  // An ordered object is a vector of pairs with const keys: growing it would
  // copy the mutations already in it, value by value.
  result.get_ref<OJson::object_t&>().reserve(6);
  // take() hands over the mutations gathered across all of this call's ticks.
  result["mutations"] = output_.take();
  result["diagnostics"] = std::move(frameDiagnostics_);
  // addClipProgress writes into the same ordered object between diagnostics and events, so the key
  // order of the result stays fixed.
  addClipProgress(result);
  result["events"] = std::move(frameEvents_);
  result["stateChanges"] = std::move(frameStateChanges_);
  return result;
}

// A call's events, state changes and diagnostics start empty; the call moves
// them into its result when it ends.
void RuntimeHandle::clearFrameRecords() {
  // The arrays are replaced outright because the previous runFrame moved them into its result.
  frameEvents_ = OJson::array();
  frameStateChanges_ = OJson::array();
  frameDiagnostics_ = OJson::array();
}

// Order matters within a tick. Inputs arrive first. Computed inputs are recalculated before the
// layers read them. Bindings write after the layers, so graph writes land over layer writes.
// Triggers are cleared only after actions and pointer drives, so each fired trigger is seen by
// every phase of exactly one tick.
void RuntimeHandle::runTick(std::uint64_t tickNumber) {
  current_.number = tickNumber;
  // The tick's nominal time comes from its tick number alone, not from the host's clock.
  current_.nominalNs = nominalTickNs(tickNumber);
  deliverInputs();
  recalculateComputedInputs();
  advanceStateMachineLayers();
  runBindings();
  queueUserActions();
  runActions();
  runPointerDrives();
  clearTriggersAndRebuildRecipes();
  collectMutations();
}

// Host writes, trigger fires and host-source values queued since the last tick.
void RuntimeHandle::deliverInputs() {
  // Host-source values are staged at the tick's nominal time before the queued writes are
  // delivered.
  inputs_.stageSourceValues(current_.nominalNs);
  inputs_.deliver();
}

// Inputs the bindings graph computes from other inputs and sounds; the state
// machine of this tick reads them.
void RuntimeHandle::recalculateComputedInputs() { runGraphPhaseA(); }

// The graph's and data bindings' property writes, over the layers' writes.
void RuntimeHandle::runBindings() { runGraphPhaseB(); }

void RuntimeHandle::clearTriggersAndRebuildRecipes() {
  // Clearing the fired flags here ends a trigger's single tick. The keyed recipes are then
  // rebuilt.
  inputs_.clearFired();
  followKeyedRecipes();
}

// The tick's property values become the frame's mutations.
void RuntimeHandle::collectMutations() {}

OJson RuntimeHandle::tick(const OJson& reading) {
  ensureLive();
  // tick keeps only the mutations. The diagnostics, events, state changes and clip progress from
  // the same run are dropped.
  return std::move(runFrame("tick", reading)["mutations"]);
}

OJson RuntimeHandle::tickWithDiagnostics(const OJson& reading) {
  ensureLive();
  return runFrame("tickWithDiagnostics", reading);
}

void RuntimeHandle::reset(const OJson& reading) {
  ensureLive();
  // The reading is parsed first, so a malformed one throws before any state is reset.
  const std::uint64_t ns = readingOf("reset", reading);
  // Each component is returned to its starting point: inputs to their defaults, then the state
  // machine, then the bindings graph with its audio clock and property slots.
  inputs_.resetToDefaults();
  resetStateMachine();
  resetBindings();
  // A press in progress ends; the view and the host's camera stay.
  pointer_->resetGestures();
  // Clearing the output also drops its reserved slots, which resetBindings has already set back to
  // -1.
  output_.clear();
  // The clock restarts from the given reading, so the next tick is counted from there.
  clock_.reset(ns);
  // The tick context goes back to its defaults, so scroll samples taken before the next tick use
  // those defaults.
  current_ = TickContext{};
}

void RuntimeHandle::resume() {
  ensureLive();
  // resume drops only the stored scroll samples. The clock, inputs and scene state are left
  // untouched.
  inputs_.forgetScrollSamples();
}

void RuntimeHandle::requestFullFrame() {
  ensureLive();
  output_.requestFullFrame();
}

void RuntimeHandle::setChangedOnly(bool on) {
  ensureLive();
  output_.setChangedOnly(on);
}

double RuntimeHandle::sceneTime() {
  ensureLive();
  return clock_.sceneTimeSeconds();
}

void RuntimeHandle::dispose() {
  // A repeated dispose does nothing.
  if (disposed_) return;
  disposed_ = true;
  // All scene state is released. Behaviour, which points at the baked clips, is reset before them.
  // The inputs are replaced with an empty SceneInputs so their contents are freed too.
  scene_.reset();
  behaviour_.reset();
  pointer_.reset();
  procedural_.reset();
  bakedClips_.reset();
  bindings_.reset();
  inputs_ = SceneInputs();
  output_.clear();
}

// --- inputs --------------------------------------------------------------------

void RuntimeHandle::setBinding(std::string_view name, const OJson& value) {
  ensureLive();
  inputs_.setBinding(name, value);
}

OJson RuntimeHandle::setInputs(const OJson& values, const OJson& options) {
  ensureLive();
  return inputs_.setInputs(values, options);
}

OJson RuntimeHandle::getInputs() {
  ensureLive();
  return inputs_.getInputs();
}

OJson RuntimeHandle::listBindings() {
  ensureLive();
  return inputs_.listBindings();
}

void RuntimeHandle::trigger(std::string_view name) {
  ensureLive();
  inputs_.trigger(name);
}

void RuntimeHandle::bindInput(std::string_view name, const OJson& source, const OJson& mapping) {
  ensureLive();
  // An input a pointer drive writes has its one writer already.
  if (const auto i = inputs_.indexOf(name); i && inputs_.spec(*i).kind == ValueKind::Number && !inputs_.spec(*i).computed)
    for (const auto& writer : pointer_->listeners.driveWriters())
      if (writer.input == *i)
        throw RuntimeError("input.bind", "bind input: \"" + std::string(name) + "\" is written by the scene's " +
                                             writer.actionKind + " in listener '" + writer.listener +
                                             "' — one writer per input");
  inputs_.bindInput(name, source, mapping);
}

bool RuntimeHandle::unbindInput(std::string_view name) {
  ensureLive();
  return inputs_.unbindInput(name);
}

OJson RuntimeHandle::boundInputs() {
  ensureLive();
  return inputs_.boundInputs();
}

// A sample is timed by the scene's own time: the nominal time of the tick
// that ran last, so the speed follows the ticks and not the host's clock.
void RuntimeHandle::scroll(double offset, double extent, double sceneTop, double sceneHeight) {
  ensureLive();
  inputs_.scroll(offset, extent, sceneTop, sceneHeight, current_.nominalNs);
}

bool RuntimeHandle::readsScroll() {
  ensureLive();
  return inputs_.readsScroll();
}

// Returns the number that the inputs' setImage gives back for this name, width and height.
std::uint64_t RuntimeHandle::setImage(std::string_view name, const OJson& width, const OJson& height) {
  ensureLive();
  return inputs_.setImage(name, width, height);
}

void RuntimeHandle::imageLoading(std::string_view name) {
  ensureLive();
  inputs_.imageLoading(name);
}

void RuntimeHandle::imageFailed(std::string_view name, std::string_view reason) {
  ensureLive();
  inputs_.imageFailed(name, reason);
}

void RuntimeHandle::clearImage(std::string_view name) {
  ensureLive();
  inputs_.clearImage(name);
}

OJson RuntimeHandle::imageInput(std::string_view name) {
  ensureLive();
  return inputs_.imageInput(name);
}

// --- live value edits ------------------------------------------------------------

OJson RuntimeHandle::applyValueEdit(std::string_view editJson) {
  ensureLive();
  // Notices gathered while the edit is applied are written once the edit is done.
  std::vector<std::string> notices;
  // The bindings graph rides beside the other sections.
  std::string edit(editJson);
  std::optional<OJson> graph;
  // A structural refusal returns before anything changes. Otherwise `graph` holds the removed
  // section, waiting until the remaining edit succeeds.
  if (auto refusal = takeGraphEdit(edit, graph)) return std::move(*refusal);
  // So do recipe values of procedural datablocks and deformers.
  std::optional<OJson> parametric;
  if (auto refusal = takeParametricEdit(edit, parametric)) return std::move(*refusal);
  // The remaining sections are applied to the handle's manifest and inputs. The timelines are
  // included only while a Behaviour exists.
  OJson result =
      applyValueEditTo(scene_->manifest, inputs_, behaviour_ ? &behaviour_->timelines : nullptr, notices, edit);
  // The graph is adopted only if the rest of the edit reports ok, so a failed edit leaves the
  // running graph as it was.
  if (graph && result.value("ok", false)) adoptGraphEdit(std::move(*graph), result);
  if (parametric && result.value("ok", false)) {
    // Each parametric section is copied into the manifest before adoption, so that it rebuilds
    // from the edited values.
    for (auto it = parametric->begin(); it != parametric->end(); ++it) scene_->manifest[it.key()] = it.value();
    adoptParametricEdit(*parametric, result, notices);
  }
  // Nodes edited in place rest where the edit put them, and their morph
  // weights rest at the edited weights once no clip drives them.
  if (result.value("ok", false)) {
    // After any successful edit, the pick scene's rest poses are recomputed from the edited
    // manifest, and its pose is flagged stale and not at rest.
    pointer_->scene.setRestPoses(core::PickScene::restPosesOf(scene_->manifest));
    pointer_->poseStale = true;
    pointer_->atRest = false;
    // Resetting every weightKind entry to 0 is how edited morph weights come to rest at their new
    // values.
    if (behaviour_) std::fill(behaviour_->weightKind.begin(), behaviour_->weightKind.end(), std::uint8_t{0});
  }
  for (const std::string& text : notices) writeNotice(text);
  return result;
}

// --- operations by name ----------------------------------------------------------

const std::vector<std::string_view>& RuntimeHandle::operationNames() {
  // The list is built once on first use: the handle's own names, followed by the pointer,
  // procedural and bindings tables' names. Names that appear in more than one table are not
  // removed.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list = {
      "tick",     "tickWithDiagnostics", "advance", "reset",     "resume",      "requestFullFrame",
      "setChangedOnly", "sceneTime",     "dispose",   "setBinding",  "setInputs",
      "getInputs", "listBindings",       "trigger",
      "bindInput", "unbindInput", "boundInputs", "scroll", "readsScroll", "setImage", "imageLoading",
      "imageFailed", "clearImage", "imageInput", "applyValueEdit",
      "currentState", "layerCount", "layerId", "layerName", "layerCurrentState",
      "evaluateTimelineAt", "keyframesInWindow", "bakedClipChannelCount", "bakedClipChannelInfo",
      "renderSettingsWith"};
    for (std::string_view name : pointerOperationNames()) list.push_back(name);
    for (std::string_view name : proceduralOperationNamesOnHandle()) list.push_back(name);
    for (std::string_view name : bindingsOperationNames()) list.push_back(name);
    return list;
  }();
  return names;
}

OJson RuntimeHandle::call(std::string_view op, const OJson& args) {
  // A null argument list is treated as an empty array. Any other non-array throws
  // argument.invalid.
  const OJson empty = OJson::array();
  const OJson& list = args.is_null() ? empty : args;
  if (!list.is_array()) throw RuntimeError("argument.invalid", "the arguments of an operation are an array");
  auto arity = [&](std::size_t least, std::size_t most, const char* shape) {
    // Example message: "tick takes a clock reading, got 2 arguments". The singular is used only
    // for exactly one argument.
    if (list.size() < least || list.size() > most)
      throw RuntimeError("argument.invalid", std::string(op) + " takes " + shape + ", got " +
                                                 std::to_string(list.size()) + " argument" +
                                                 (list.size() == 1 ? "" : "s"));
  };
  auto name = [&](std::size_t i) -> std::string {
    // Input names must be strings, and the message reports the JSON type actually received.
    if (!list[i].is_string())
      throw RuntimeError("argument.invalid",
                         std::string(op) + " takes an input name (a string), got " + list[i].type_name());
    return list[i].get<std::string>();
  };
  // The comma expressions run arity first, so a wrong count throws before list[0] is read.
  // Operations that return void answer with null JSON.
  if (op == "tick") return arity(1, 1, "a clock reading"), tick(list[0]);
  if (op == "tickWithDiagnostics") return arity(1, 1, "a clock reading"), tickWithDiagnostics(list[0]);
  // The script comes as its JSON text, or as the array itself for hosts that
  // already hold it parsed.
  if (op == "advance") {
    arity(2, 2, "a clock reading and a host script");
    // Text goes to advance, which takes the script as JSON text. Any other value goes to
    // advanceSteps as already-parsed steps.
    if (list[1].is_string()) return advance(list[0], list[1].get_ref<const std::string&>());
    return advanceSteps(list[0], list[1]);
  }
  if (op == "reset") return arity(1, 1, "a clock reading"), reset(list[0]), OJson();
  if (op == "resume") return arity(0, 0, "no arguments"), resume(), OJson();
  if (op == "requestFullFrame") return arity(0, 0, "no arguments"), requestFullFrame(), OJson();
  if (op == "setChangedOnly") {
    arity(1, 1, "a boolean");
    if (!list[0].is_boolean())
      throw RuntimeError("argument.invalid", "setChangedOnly takes a boolean, got " + std::string(list[0].type_name()));
    setChangedOnly(list[0].get<bool>());
    return OJson();
  }
  if (op == "sceneTime") return arity(0, 0, "no arguments"), OJson(sceneTime());
  if (op == "dispose") return arity(0, 0, "no arguments"), dispose(), OJson();
  if (op == "setBinding") return arity(2, 2, "a name and a value"), setBinding(name(0), list[1]), OJson();
  if (op == "setInputs")
    return arity(1, 2, "values and options"), setInputs(list[0], list.size() > 1 ? list[1] : OJson::object());
  if (op == "getInputs") return arity(0, 0, "no arguments"), getInputs();
  if (op == "listBindings") return arity(0, 0, "no arguments"), listBindings();
  if (op == "trigger") return arity(1, 1, "a trigger name"), trigger(name(0)), OJson();
  if (op == "bindInput") {
    arity(2, 3, "an input name, a source and an optional mapping");
    // A missing mapping is passed as null JSON.
    return bindInput(name(0), list[1], list.size() > 2 ? list[2] : OJson()), OJson();
  }
  if (op == "unbindInput") return arity(1, 1, "an input name"), OJson(unbindInput(name(0)));
  if (op == "boundInputs") return arity(0, 0, "no arguments"), boundInputs();
  if (op == "scroll") {
    arity(4, 4, "offset, extent, sceneTop and sceneHeight");
    // All four arguments are checked before any is read, so one non-number rejects the whole call.
    for (const auto& v : list)
      if (!v.is_number())
        throw RuntimeError("argument.invalid", "scroll takes four numbers (offset, extent, sceneTop, sceneHeight), got " +
                                                   std::string(v.type_name()));
    scroll(list[0].get<double>(), list[1].get<double>(), list[2].get<double>(), list[3].get<double>());
    return OJson();
  }
  if (op == "readsScroll") return arity(0, 0, "no arguments"), OJson(readsScroll());
  if (op == "setImage")
    return arity(3, 3, "an input name, a width and a height"), OJson(setImage(name(0), list[1], list[2]));
  if (op == "imageLoading") return arity(1, 1, "an input name"), imageLoading(name(0)), OJson();
  if (op == "imageFailed") {
    arity(2, 2, "an input name and a reason");
    if (!list[1].is_string())
      throw RuntimeError("argument.invalid",
                         "imageFailed takes a reason (a string), got " + std::string(list[1].type_name()));
    return imageFailed(name(0), list[1].get<std::string>()), OJson();
  }
  if (op == "clearImage") return arity(1, 1, "an input name"), clearImage(name(0)), OJson();
  if (op == "imageInput") return arity(1, 1, "an input name"), imageInput(name(0));
  if (op == "applyValueEdit") {
    arity(1, 1, "an edit");
    // JSON hosts may pass the edit as an object rather than its text.
    if (list[0].is_object()) return applyValueEdit(list[0].dump());
    if (!list[0].is_string())
      throw RuntimeError("argument.invalid",
                         "applyValueEdit takes an edit (JSON text), got " + std::string(list[0].type_name()));
    return applyValueEdit(list[0].get<std::string>());
  }
  if (op == "currentState") return arity(0, 0, "no arguments"), currentState();
  if (op == "layerCount") return arity(0, 0, "no arguments"), OJson(layerCount());
  if (op == "layerId" || op == "layerName" || op == "layerCurrentState") {
    arity(1, 1, "a layer index");
    // A whole number; a negative one names no layer.
    const OJson& i = list[0];
    // Integers pass. A float passes only if it is finite and equal to its floor: 2.0 is accepted,
    // while 2.5 and NaN throw.
    const bool whole = i.is_number_integer() || (i.is_number_float() && std::isfinite(i.get<double>()) &&
                                                 i.get<double>() == std::floor(i.get<double>()));
    if (!whole)
      throw RuntimeError("argument.invalid", std::string(op) + " takes a layer index (a whole number), got " +
                                                 (i.is_number() ? i.dump() : std::string(i.type_name())));
    const double d = i.get<double>();
    // Out-of-range indices answer null instead of throwing. For example, -1 gives null. The 1e15
    // bound keeps the cast to size_t in range.
    if (d < 0 || d >= 1e15) return OJson();
    const auto index = static_cast<std::size_t>(d);
    if (op == "layerId") return layerId(index);
    if (op == "layerName") return layerName(index);
    return layerCurrentState(index);
  }
  if (op == "renderSettingsWith") {
    arity(0, 1, "optional overrides (a partial render settings record)");
    // With no argument, the overrides are null.
    return renderSettingsWith(list.empty() ? OJson() : list[0]);
  }
  // The tables are tried in order, and the first one that claims the name answers. If none does,
  // the error names the unknown operation.
  if (auto result = callTimelineOp(op, list)) return std::move(*result);
  if (auto result = callPointerOp(op, list)) return std::move(*result);
  if (auto result = callProceduralOp(op, list)) return std::move(*result);
  if (auto result = callBindingsOp(op, list)) return std::move(*result);
  throw RuntimeError("argument.invalid", "RuntimeHandle has no operation \"" + std::string(op) + "\"");
}

}  // namespace orbel::runtime_api
