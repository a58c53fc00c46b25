/*
 * Packs one tick's output into a flat typed frame that a host reads without parsing JSON: a
 * header, a numbers buffer, packed entries, and JSON text only for what numbers cannot carry.
 * RuntimeHandle::tickTyped advances the clock, runs each due tick, and then hands the handle's
 * output and collected records to TypedFrame::takeFrom. takeFrom rebuilds its slot table and
 * storage only when the output was cleared, the slot count changed or the layer count changed.
 * When it does, it bumps a revision so a host knows its views went stale; otherwise it rewrites
 * values in place.
 */
#include "orbel/runtime_api/typed_frame.h"

#include <cmath>

#include "handle_state_machine.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/handle_output.h"
#include "orbel/runtime_api/json_road.h"

namespace orbel::runtime_api {

namespace {

// Doubles reserved per slot in the numbers buffer, after the per-layer progress values; a value
// writes at most this many numbers.
constexpr std::size_t kSlotWidth = 4;

// The entry kind a value crosses as, its numbers written at `at`; kRecord
// for anything JSON text must carry (a non-finite number is null there).
std::uint32_t writeValue(const core::PoseValue& v, double* at) {
  using Kind = core::PoseValue::Kind;
  switch (v.kind) {
    case Kind::Number:
      // A number JSON cannot hold goes out as a record instead, where it reads as null.
      if (!std::isfinite(v.c[0])) return TypedFrame::kRecord;
      at[0] = v.c[0];
      return TypedFrame::kNumber;
    case Kind::Bool:
      // Any non-zero boolean is stored as exactly 1.0.
      at[0] = v.c[0] != 0.0 ? 1.0 : 0.0;
      return TypedFrame::kBoolean;
    case Kind::Numbers:
      // Every number is checked before any is written, so a slot never holds part of a vector; the
      // kind grows with the length, as kNumbers + size.
      for (std::size_t i = 0; i < v.size; ++i)
        if (!std::isfinite(v.c[i])) return TypedFrame::kRecord;
      for (std::size_t i = 0; i < v.size; ++i) at[i] = v.c[i];
      return TypedFrame::kNumbers + v.size;
    case Kind::Null:
    case Kind::Text:
    case Kind::Json: return TypedFrame::kRecord;
  }
  return TypedFrame::kRecord;
}

}  // namespace

std::string TypedFrame::slotTableText() const {
  OJson table = OJson::array();
  // Slot pointers in slot order, so a host maps entry slot s to the sth string.
  for (const std::string& p : pointers_) table.push_back(p);
  return compactJson(table);
}

void TypedFrame::takeFrom(FrameOutput& output, double clipProgress, std::span<const double> layerClipProgress,
                          OJson& diagnostics, OJson& events, OJson& stateChanges) {
  // The slot table: a cleared output starts its slots again; new slots join
  // at the end. Storage is resized only here, so a host's views stay good
  // while the revision stays.
  const std::size_t slots = output.slotCount();
  bool relaid = false;
  // A clear since the last frame, or fewer slots than already known, means slot indexes start
  // over, so the table is rebuilt from slot zero.
  if (output.clears() != clearsSeen_ || slots < pointers_.size()) {
    clearsSeen_ = output.clears();
    pointers_.clear();
    relaid = true;
  }
  if (slots != pointers_.size()) {
    // Slots added since the last frame only append their pointers; known slots keep their index.
    for (std::size_t s = pointers_.size(); s < slots; ++s) pointers_.push_back(output.slotPointer(s));
    relaid = true;
  }
  if (layerClipProgress.size() != layers_) {
    layers_ = layerClipProgress.size();
    relaid = true;
  }
  if (relaid) {
    ++revision_;
    // Layout: layers_ progress values, then kSlotWidth doubles per slot. With 2 layers and 3 slots
    // that is 2 + 12 = 14 doubles, and slot 1's values start at index 6. Both buffers are zeroed
    // on every relayout.
    numbers_.assign(layers_ + kSlotWidth * slots, 0.0);
    entries_.assign(slots, 0);
  }

  output.takeSlots(taken_);
  double* values = numbers_.data() + layers_;
  OJson recordValues = OJson::array();
  for (std::size_t i = 0; i < taken_.size(); ++i) {
    const std::uint32_t slot = taken_[i];
    const core::PoseValue& v = output.slotValue(slot);
    const std::uint32_t kind = writeValue(v, values + kSlotWidth * slot);
    if (kind == kRecord) recordValues.push_back(v.toJson());
    // Slot index above and kind in the low four bits: slot 3 packs as 48 | kind.
    entries_[i] = (slot << 4) | kind;
  }
  entryCount_ = taken_.size();

  header_[0] = static_cast<double>(revision_);
  header_[1] = static_cast<double>(entryCount_);
  header_[2] = clipProgress;
  header_[3] = static_cast<double>(layers_);
  for (std::size_t l = 0; l < layers_; ++l) numbers_[l] = layerClipProgress[l];

  records_.clear();
  // records_ stays empty on a frame with nothing to report. Otherwise `values` holds one JSON
  // value per kRecord entry, in entry order, and the three caller lists are moved out.
  if (recordValues.empty() && diagnostics.empty() && events.empty() && stateChanges.empty()) return;
  OJson records = OJson::object();
  records.get_ref<OJson::object_t&>().reserve(4);
  records["values"] = std::move(recordValues);
  records["diagnostics"] = std::move(diagnostics);
  records["events"] = std::move(events);
  records["stateChanges"] = std::move(stateChanges);
  appendCompactJson(records_, records);
}

void RuntimeHandle::tickTyped(double readingNs, TypedFrame& frame) {
  ensureLive();
  const std::uint64_t ns = clockReadingFromNumber(readingNs);
  // Cleared first so the records handed over come only from this call's ticks, and cleared again
  // afterwards because takeFrom has moved from them.
  clearFrameRecords();
  const TickRange range = clock_.advance(ns);
  for (std::uint64_t i = 0; i < range.count; ++i) runTick(range.first + i);
  // Without a behaviour the frame reports progress 0 and no layers.
  const double progress = behaviour_ ? behaviour_->machine.clipProgress() : 0.0;
  const std::vector<double> layers = behaviour_ ? behaviour_->machine.layerClipProgress() : std::vector<double>();
  frame.takeFrom(output_, progress, layers, frameDiagnostics_, frameEvents_, frameStateChanges_);
  clearFrameRecords();
}

}  // namespace orbel::runtime_api
