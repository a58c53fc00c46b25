// Inputs the host feeds from outside the scene: page scrolling mapped onto
// number inputs, and pictures the host decodes for image inputs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "orbel/runtime_api/handle_error.h"
#include "orbel/runtime_api/inputs.h"

namespace orbel::runtime_api {

namespace {

// The two source names bindInput accepts. stageSourceValues compares the stored name with
// kScrollSpeed only, so any bound input not tied to scroll-speed reads the scroll position.
constexpr std::string_view kScrollSpeed = "scroll-speed";
constexpr std::string_view kScrollPosition = "scroll-position";
// Samples older than this are no part of the speed.
constexpr std::uint64_t kSpeedWindowNs = 100'000'000;
// Applied after the 100 ms window. When more than 64 samples remain, only the newest 64 are kept,
// so the oldest sample used for speed can be younger than the window.
constexpr std::size_t kMaxScrollSamples = 64;

// NaN and the infinities are spelled out by name so the scroll error can show them; finite values
// go through formatNumber.
std::string numberText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  return formatNumber(x);
}

// Called only after a value was found to cross a bound, so at least one of min and max is set.
// With both set, the text reads like "0 to 1".
std::string rangeOf(const InputSpec& spec) {
  if (spec.min && spec.max) return formatNumber(*spec.min) + " to " + formatNumber(*spec.max);
  if (spec.min) return "at least " + formatNumber(*spec.min);
  return "at most " + formatNumber(*spec.max);
}

// Every refusal carries the code "input.bind" and a "bind input: " prefix. Being [[noreturn]], it
// can act as a guard with no else branch after it.
[[noreturn]] void refuseBind(const std::string& message) { throw RuntimeError("input.bind", "bind input: " + message); }

[[noreturn]] void refuseImage(const std::string& message) { throw RuntimeError("image.input", message); }

// A picture side as the host gave it, for the size message.
std::string sideText(const OJson& side) { return side.is_number() ? numberText(side.get<double>()) : side.dump(); }

// A whole number of pixels from 1 to the largest side, or nothing.
std::optional<std::uint32_t> pictureSide(const OJson& side) {
  // Refuses non-numbers, values below 1 or above kMaxImageSide, and fractions. NaN fails the
  // negated comparison as well. For example, 640 passes and 640.5 fails.
  if (!side.is_number()) return std::nullopt;
  const double d = side.get<double>();
  if (!(d >= 1 && d <= kMaxImageSide) || d != std::floor(d)) return std::nullopt;
  return static_cast<std::uint32_t>(d);
}

}  // namespace

// --- host sources ------------------------------------------------------------------

void SceneInputs::bindInput(std::string_view name, const OJson& source, const OJson& mapping) {
  // Checks run in a fixed order: the input exists, is a Number, is not computed, and names a known
  // source. Then the mapping's shape, finiteness, a non-empty `from` and a `to` inside the input's
  // range are checked. Nothing is stored until all of them pass, so a refused bind leaves any
  // earlier tie in place.
  const auto index = indexOf(name);
  if (!index) refuseBind(inQuotes(name) + " is not an input of the scene");
  const InputSpec& spec = specs_[*index];
  if (spec.kind != ValueKind::Number)
    refuseBind(inQuotes(name) + " is a " + std::string(valueKindName(spec.kind)) + " input — a source writes a number");
  if (spec.computed) refuseBind(inQuotes(name) + " is computed — its expression sets it every tick");
  const std::string sourceName = source.is_string() ? source.get<std::string>() : std::string();
  if (sourceName != kScrollSpeed && sourceName != kScrollPosition)
    refuseBind(inQuotes(name) + " names no host source " + (source.is_string() ? inQuotes(sourceName) : source.dump()) +
               " — a source is scroll-speed or scroll-position");

  // The default `from` range is [0, 1] for scroll-position and [0, 2] for scroll-speed. `to` keeps
  // SourceTie's own default unless the mapping gives one.
  SourceTie tie;
  tie.from[0] = 0;
  tie.from[1] = sourceName == kScrollSpeed ? 2 : 1;
  // A null mapping keeps the defaults. Unknown keys are refused before any key is read, so a
  // misspelt field fails instead of being ignored.
  if (!mapping.is_null()) {
    if (!mapping.is_object())
      refuseBind(inQuotes(name) + " takes a mapping object with `from` and `to`, got " + mapping.dump());
    for (auto it = mapping.begin(); it != mapping.end(); ++it)
      if (it.key() != "from" && it.key() != "to")
        refuseBind(inQuotes(name) + " has a mapping with an unknown field `" + it.key() + "` — it takes `from` and `to`");
    for (const char* key : {"from", "to"}) {
      auto it = mapping.find(key);
      // A missing or null `from` or `to` keeps its default, so one end can be set without the
      // other.
      if (it == mapping.end() || it->is_null()) continue;
      if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
        refuseBind(inQuotes(name) + " maps with `" + key + "` " + it->dump() + " — a range is [a, b], two numbers");
      // `pair` points into the tie's own array, so one loop body fills either range.
      double* pair = std::string_view(key) == "from" ? tie.from : tie.to;
      pair[0] = (*it)[0].get<double>();
      pair[1] = (*it)[1].get<double>();
    }
  }
  // The check runs after the defaults are merged, so defaults and given numbers face the same
  // test.
  for (double x : {tie.from[0], tie.from[1], tie.to[0], tie.to[1]})
    if (!std::isfinite(x)) refuseBind(inQuotes(name) + " maps with a number that is not finite");
  // Equal ends would make stageSourceValues divide by zero. Reversed ranges are allowed: `from`
  // [1, 0] makes the value fall as the source rises.
  if (tie.from[0] == tie.from[1])
    refuseBind(inQuotes(name) + " maps from an empty range [" + formatNumber(tie.from[0]) + ", " +
               formatNumber(tie.from[1]) + "]");
  // `to` may be reversed, so its lower and upper ends are each compared with the input's bounds.
  // For example, `to` [10, -5] against min 0 is refused because -5 < 0.
  const double low = std::min(tie.to[0], tie.to[1]), high = std::max(tie.to[0], tie.to[1]);
  if ((spec.min && low < *spec.min) || (spec.max && high > *spec.max))
    refuseBind(inQuotes(name) + " maps onto [" + formatNumber(tie.to[0]) + ", " + formatNumber(tie.to[1]) +
               "], outside its range (" + rangeOf(spec) + ")");

  // A tie replaces the one before; writes the host staged give way to the source.
  boundSource_[*index] = sourceName;
  ties_[*index] = tie;
}

// Returns false for an unknown name or an input with no source. The staged value is left as the
// source last wrote it.
bool SceneInputs::unbindInput(std::string_view name) {
  const auto index = indexOf(name);
  if (!index || boundSource_[*index].empty()) return false;
  // The input keeps the last value the source gave it.
  boundSource_[*index].clear();
  ties_[*index] = SourceTie();
  return true;
}

// One row per bound input in declaration order. Each row shows the effective ranges, including the
// defaults filled in by bindInput.
OJson SceneInputs::boundInputs() const {
  OJson rows = OJson::array();
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    if (boundSource_[i].empty()) continue;
    OJson row = OJson::object();
    row["input"] = specs_[i].id;
    row["source"] = boundSource_[i];
    row["from"] = OJson::array({ties_[i].from[0], ties_[i].from[1]});
    row["to"] = OJson::array({ties_[i].to[0], ties_[i].to[1]});
    rows.push_back(std::move(row));
  }
  return rows;
}

// All four values are validated before any state changes, so a refused report leaves the frame and
// samples as they were. Each accepted report replaces the frame and appends one sample stamped
// with nowNs.
void SceneInputs::scroll(double offset, double extent, double sceneTop, double sceneHeight, std::uint64_t nowNs) {
  const std::pair<const char*, double> values[] = {
      {"offset", offset}, {"extent", extent}, {"sceneTop", sceneTop}, {"sceneHeight", sceneHeight}};
  for (const auto& [label, x] : values)
    if (!std::isfinite(x))
      throw RuntimeError("input.scroll", "scroll: every value must be a finite number (got " + std::string(label) + " " +
                                             numberText(x) + ")");
  // Speed divides by extent and position divides by extent + sceneHeight. A positive extent keeps
  // both divisors above 0, while a scene height of 0 is allowed.
  if (!(extent > 0) || sceneHeight < 0)
    throw RuntimeError("input.scroll", "scroll: the window's height must be above 0 and the scene's height 0 or more (got extent " +
                                           formatNumber(extent) + ", sceneHeight " + formatNumber(sceneHeight) + ")");
  frame_.offset = offset;
  frame_.extent = extent;
  frame_.sceneTop = sceneTop;
  frame_.sceneHeight = sceneHeight;
  frame_.seen = true;
  samples_.push_back(ScrollSample{nowNs, offset});
  // A sample is stale when it is more than kSpeedWindowNs older than now. For example, at 250 ms a
  // sample from 149 ms is dropped (249 < 250) and one from 150 ms is kept.
  const auto stale = [&](const ScrollSample& s) { return s.ns + kSpeedWindowNs < nowNs; };
  samples_.erase(std::remove_if(samples_.begin(), samples_.end(), stale), samples_.end());
  // Removes from the front, so the newest samples survive in arrival order.
  if (samples_.size() > kMaxScrollSamples)
    samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(kMaxScrollSamples));
}

// True when any input has a source, whichever source it is.
bool SceneInputs::readsScroll() const noexcept {
  return std::any_of(boundSource_.begin(), boundSource_.end(), [](const std::string& s) { return !s.empty(); });
}

void SceneInputs::forgetScrollSamples() noexcept { samples_.clear(); }

// Prunes with the same rule as scroll, then divides the change in offset between the oldest and
// newest samples by extent and by the seconds between them. The result is window heights per
// second, with direction dropped. For example, offsets 0 and 400, 50 ms apart, with extent 800
// give 400 / 800 / 0.05 = 10.
double SceneInputs::scrollSpeedAt(std::uint64_t nowNs) {
  const auto stale = [&](const ScrollSample& s) { return s.ns + kSpeedWindowNs < nowNs; };
  samples_.erase(std::remove_if(samples_.begin(), samples_.end(), stale), samples_.end());
  // With no sample or only one, there is no span to measure, so the speed reads as 0.
  if (samples_.size() < 2) return 0;
  const ScrollSample& oldest = samples_.front();
  const ScrollSample& newest = samples_.back();
  // Several reports between two ticks share one time: no span, no speed
  // (rather than a division by zero).
  if (newest.ns <= oldest.ns) return 0;
  const double seconds = static_cast<double>(newest.ns - oldest.ns) / 1e9;
  return std::fabs(newest.offset - oldest.offset) / frame_.extent / seconds;
}

// Gives 0 when the scene's top sits at the window's bottom edge (offset + extent == sceneTop) and
// 1 when its bottom reaches the window's top. For example, extent 800, sceneTop 1000, sceneHeight
// 400 and offset 600 give 400 / 1200 ≈ 0.33. Before any scroll report it gives 0.
double SceneInputs::scrollPosition() const noexcept {
  if (!frame_.seen) return 0;
  const double s = (frame_.offset + frame_.extent - frame_.sceneTop) / (frame_.extent + frame_.sceneHeight);
  return std::clamp(s, 0.0, 1.0);
}

// Computes one speed and one position per call and maps each bound input through its tie: t = (s −
// from0) / (from1 − from0), clamped to [0, 1], then v = to0 + (to1 − to0)·t. For example, speed 1
// with `from` [0, 2] and `to` [0, 100] gives t 0.5 and v 50. Writing into staged_ overwrites
// anything the host staged for that input.
void SceneInputs::stageSourceValues(std::uint64_t nowNs) {
  if (!readsScroll()) {
    // Keeps the queue short while nobody reads it.
    scrollSpeedAt(nowNs);
    return;
  }
  const double speed = scrollSpeedAt(nowNs);
  const double position = scrollPosition();
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    if (boundSource_[i].empty()) continue;
    const SourceTie& tie = ties_[i];
    const double s = boundSource_[i] == kScrollSpeed ? speed : position;
    const double t = std::clamp((s - tie.from[0]) / (tie.from[1] - tie.from[0]), 0.0, 1.0);
    double v = tie.to[0] + (tie.to[1] - tie.to[0]) * t;
    // Rounding must not carry the value past the ends of `to` (and so past the
    // input's range).
    v = std::clamp(v, std::min(tie.to[0], tie.to[1]), std::max(tie.to[0], tie.to[1]));
    OJson record = OJson::object();
    record["kind"] = "number";
    record["value"] = v;
    staged_[i] = std::move(record);
  }
}

// --- host pictures -------------------------------------------------------------------

std::size_t SceneInputs::imageIndex(std::string_view name) const {
  const auto index = indexOf(name);
  if (!index) refuseImage("the scene has no input '" + std::string(name) + "'");
  if (specs_[*index].kind != ValueKind::Image)
    refuseImage("input '" + std::string(name) + "' is a " + std::string(valueKindName(specs_[*index].kind)) +
                " input, not an image one");
  return *index;
}

// The input's value follows its picture: the HostImage record while loaded,
// no picture otherwise. Seen by the tick from the next one on.
void SceneInputs::stageImage(std::size_t i) {
  // The record names the input's own id as hostImage and carries the revision and size. Loading,
  // Failed and Empty all stage a null value.
  const ImageState& image = images_[i];
  OJson record = OJson::object();
  record["kind"] = "image";
  if (image.status == ImageStatus::Loaded) {
    OJson picture = OJson::object();
    picture["hostImage"] = specs_[i].id;
    picture["revision"] = image.revision;
    picture["width"] = image.width;
    picture["height"] = image.height;
    record["value"] = std::move(picture);
  } else {
    record["value"] = nullptr;
  }
  staged_[i] = std::move(record);
}

// Both sides are validated before any state changes, so a refused size leaves the previous
// picture, status and revision as they were. Returns the new revision, the same number the staged
// record carries.
std::uint64_t SceneInputs::setImage(std::string_view name, const OJson& width, const OJson& height) {
  const std::size_t i = imageIndex(name);
  const auto w = pictureSide(width);
  const auto h = pictureSide(height);
  if (!w || !h)
    refuseImage("image input '" + std::string(name) + "': " + sideText(width) + " × " + sideText(height) +
                " px — a picture is 1…" + std::to_string(kMaxImageSide) + " px a side, downscale it first");
  ImageState& image = images_[i];
  image.status = ImageStatus::Loaded;
  // Goes up on every successful set, even one with the same size. resetToDefaults keeps it, so
  // each set yields a number not used before for this input.
  ++image.revision;
  image.width = *w;
  image.height = *h;
  image.reason.clear();
  stageImage(i);
  return image.revision;
}

// Stages null, so a loaded picture stops being the value from the next delivery on. Revision,
// width and height are kept, though imageInput hides the size while not loaded.
void SceneInputs::imageLoading(std::string_view name) {
  const std::size_t i = imageIndex(name);
  images_[i].status = ImageStatus::Loading;
  images_[i].reason.clear();
  stageImage(i);
}

// Stages null like imageLoading, keeps the reason for imageInput, and reports the failure through
// writeNotice.
void SceneInputs::imageFailed(std::string_view name, std::string_view reason) {
  const std::size_t i = imageIndex(name);
  images_[i].status = ImageStatus::Failed;
  images_[i].reason = std::string(reason);
  stageImage(i);
  writeNotice("image input '" + std::string(name) + "' failed: " + std::string(reason) + " — the placeholder stays");
}

// Stages null, like imageLoading, but with status Empty.
void SceneInputs::clearImage(std::string_view name) {
  const std::size_t i = imageIndex(name);
  images_[i].status = ImageStatus::Empty;
  images_[i].reason.clear();
  stageImage(i);
}

// Reports the status as set by the host, which may run ahead of what deliver last recorded in
// `delivered`. Width and height appear only when loaded, the reason only when failed, and the
// revision always.
OJson SceneInputs::imageInput(std::string_view name) const {
  const std::size_t i = imageIndex(name);
  const ImageState& image = images_[i];
  const bool loaded = image.status == ImageStatus::Loaded;
  OJson dto = OJson::object();
  dto["status"] = imageStatusName(image.status);
  dto["revision"] = image.revision;
  dto["width"] = loaded ? OJson(image.width) : OJson();
  dto["height"] = loaded ? OJson(image.height) : OJson();
  dto["reason"] = image.status == ImageStatus::Failed ? OJson(image.reason) : OJson();
  return dto;
}

}  // namespace orbel::runtime_api
