#include "orbel/runtime_api/handle_output.h"

#include <utility>

namespace orbel::runtime_api {

void FrameOutput::write(std::string_view pointer, Json value) {
  auto it = index_.find(std::string(pointer));
  if (it == index_.end()) {
    index_.emplace(std::string(pointer), slots_.size());
    slots_.push_back(Slot{std::string(pointer), std::move(value), Json(), false});
    return;
  }
  slots_[it->second].value = std::move(value);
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
