/*
 * Collects the values written to property pointers during a frame and reports them to the host.
 * index_ maps every pointer spelling to one slot per normalised pointer, and writes by PointerId
 * cache that slot in byId_. take and takeSlots report either every slot or, in changed-only mode,
 * only the slots whose value differs from what was last reported; fullFrame_ forces one full
 * report. Both mark what they report. clear drops the slots and caches and counts the clears.
 */
#include "orbel/runtime_api/handle_output.h"

#include <utility>

#include "orbel/runtime_api/property_pointer.h"

namespace orbel::runtime_api {

// Returns the slot index, or -1 with the parse message in refusal. Refused spellings are not
// cached, so each repeat parses again.
std::ptrdiff_t FrameOutput::slotOf(std::string_view pointer, std::string* refusal) {
  auto it = index_.find(pointer);
  if (it == index_.end()) {
    std::string spelling(pointer);
    // First sight of this spelling: hosts key their renderers by the normal
    // form, so two spellings of one property share one slot.
    std::string normal;
    try {
      normal = normalisePropertyPointer(spelling);
    } catch (const PropertyPointerError& e) {
      if (refusal) *refusal = e.what();
      return -1;
    }
    auto same = index_.find(normal);
    // A new slot starts with empty value and reported and with everReported false, so take reports
    // it the first time.
    std::size_t slot = slots_.size();
    if (same != index_.end()) {
      slot = same->second;
    } else {
      index_.emplace(normal, slot);
      slots_.push_back(Slot{normal, core::PoseValue(), core::PoseValue(), false});
    }
    // The raw spelling maps to the same slot; when it already is the normal form, the emplace
    // finds the existing entry.
    it = index_.emplace(std::move(spelling), slot).first;
  }
  return static_cast<std::ptrdiff_t>(it->second);
}

bool FrameOutput::write(std::string_view pointer, Json value) {
  const std::ptrdiff_t slot = slotOf(pointer);
  if (slot < 0) return false;
  slots_[static_cast<std::size_t>(slot)].value = core::PoseValue::fromJson(value);
  return true;
}

bool FrameOutput::write(core::PointerId id, std::string_view pointer, core::PoseValue value, std::string* refusal) {
  // Ids map to slot + 1 so that 0 can mean unseen: slot 0 is stored as 1. A refusal is cached as
  // kNoPointer, so refusal is filled only on the id's first write.
  constexpr std::size_t kUnseen = 0, kNoPointer = static_cast<std::size_t>(-1);
  if (id >= byId_.size()) byId_.resize(id + std::size_t{1}, kUnseen);
  if (byId_[id] == kUnseen) {
    const std::ptrdiff_t slot = slotOf(pointer, refusal);
    byId_[id] = slot < 0 ? kNoPointer : static_cast<std::size_t>(slot) + 1;
  }
  if (byId_[id] == kNoPointer) return false;
  slots_[byId_[id] - 1].value = std::move(value);
  return true;
}

FrameOutput::Json FrameOutput::take() {
  Json rows = Json::array();
  const bool everything = !changedOnly_ || fullFrame_;
  for (Slot& slot : slots_) {
    // In changed-only mode, a slot already reported with an equal value is skipped.
    if (!everything && slot.everReported && slot.reported == slot.value) continue;
    if (rows.empty()) rows.get_ref<Json::array_t&>().reserve(slots_.size());
    Json row = Json::object();
    // Sized first: growing an ordered object copies its entries.
    auto& fields = row.get_ref<Json::object_t&>();
    fields.reserve(2);
    fields.emplace_back("pointer", slot.pointer);
    fields.emplace_back("value", slot.value.toJson());
    rows.push_back(std::move(row));
    slot.reported = slot.value;
    slot.everReported = true;
  }
  fullFrame_ = false;
  return rows;
}

void FrameOutput::takeSlots(std::vector<std::uint32_t>& out) {
  out.clear();
  // Same choice as take. Calling both in one frame leaves the second with nothing new in
  // changed-only mode.
  const bool everything = !changedOnly_ || fullFrame_;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!everything && slot.everReported && slot.reported == slot.value) continue;
    out.push_back(static_cast<std::uint32_t>(i));
    slot.reported = slot.value;
    slot.everReported = true;
  }
  fullFrame_ = false;
}

// Returns every slot whose normal pointer starts with prefix, in slot order, null values included.
std::vector<std::pair<std::string, FrameOutput::Json>> FrameOutput::drivenUnder(std::string_view prefix) const {
  std::vector<std::pair<std::string, Json>> out;
  for (const Slot& slot : slots_)
    if (std::string_view(slot.pointer).substr(0, prefix.size()) == prefix) out.emplace_back(slot.pointer, slot.value.toJson());
  return out;
}

const core::PoseValue* FrameOutput::lastValue(std::string_view pointer) const {
  auto it = index_.find(pointer);
  if (it == index_.end()) {
    try {
      it = index_.find(normalisePropertyPointer(std::string(pointer)));
    } catch (const PropertyPointerError&) {
      return nullptr;
    }
  }
  if (it == index_.end()) return nullptr;
  const core::PoseValue& v = slots_[it->second].value;
  // A Null value counts as not driven.
  return v.kind == core::PoseValue::Kind::Null ? nullptr : &v;
}

void FrameOutput::clear() {
  slots_.clear();
  index_.clear();
  byId_.clear();
  ++clears_;
}

}  // namespace orbel::runtime_api
