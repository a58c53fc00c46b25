#include "orbel/runtime_api/handle_output.h"

#include <utility>

#include "orbel/runtime_api/property_pointer.h"

namespace orbel::runtime_api {

bool FrameOutput::write(std::string_view pointer, Json value) {
  auto it = index_.find(pointer);
  if (it == index_.end()) {
    std::string spelling(pointer);
    // First sight of this spelling: hosts key their renderers by the normal
    // form, so two spellings of one property share one slot.
    std::string normal;
    try {
      normal = normalisePropertyPointer(spelling);
    } catch (const PropertyPointerError&) {
      return false;
    }
    auto same = index_.find(normal);
    std::size_t slot = slots_.size();
    if (same != index_.end()) {
      slot = same->second;
    } else {
      index_.emplace(normal, slot);
      slots_.push_back(Slot{normal, Json(), Json(), false});
    }
    it = index_.emplace(std::move(spelling), slot).first;
  }
  slots_[it->second].value = std::move(value);
  return true;
}

FrameOutput::Json FrameOutput::take() {
  Json rows = Json::array();
  const bool everything = !changedOnly_ || fullFrame_;
  for (Slot& slot : slots_) {
    if (!everything && slot.everReported && slot.reported == slot.value) continue;
    Json row = Json::object();
    row["pointer"] = slot.pointer;
    row["value"] = slot.value;
    rows.push_back(std::move(row));
    slot.reported = slot.value;
    slot.everReported = true;
  }
  fullFrame_ = false;
  return rows;
}

void FrameOutput::clear() {
  slots_.clear();
  index_.clear();
}

}  // namespace orbel::runtime_api
