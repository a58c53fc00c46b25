#pragma once

// The property values a frame hands to the host. Ticks write the values of the
// pointers they drive; a call then reports either every driven pointer or,
// with changed-only output on, only those whose value differs from what was
// last reported, so a scene at rest produces empty frames.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/pose.h"

namespace orbel::runtime_api {

class FrameOutput {
 public:
  using Json = nlohmann::ordered_json;

  // A tick's write of a driven pointer; a later write of the same property
  // wins, whichever spelling of its pointer it came with. Rows carry the
  // pointer's normal form. Returns false, writing nothing, for a text that is
  // no property pointer.
  bool write(std::string_view pointer, Json value);
  // The same for a pointer under an id of the tick's pointer table: the
  // text is read only the first time the id comes. When that first time
  // finds no property pointer, `refusal` (if given) receives why.
  bool write(core::PointerId id, std::string_view pointer, core::PoseValue value, std::string* refusal = nullptr);

  // A slot for repeated writes of one pointer by other writers than the
  // timelines (the bindings graph); -1 for a text that is no property pointer.
  std::ptrdiff_t reserve(std::string_view pointer) { return slotOf(pointer); }
  void writeSlot(std::size_t slot, core::PoseValue value) { slots_[slot].value = std::move(value); }
  // The value last written to a pointer, in any spelling; null when none was.
  const core::PoseValue* lastValue(std::string_view pointer) const;

  // The `MutationDto` rows of one call, in the order pointers were first
  // driven; consumes a pending full-frame request.
  Json take();

  // The same choice as take(), as slot indices in `out` (cleared first)
  // instead of rows, so a host that reads values as numbers gets them
  // without JSON; marks them reported and consumes a full-frame request the
  // same way.
  void takeSlots(std::vector<std::uint32_t>& out);
  // Slots by index, in the order pointers were first driven; indices stay
  // until clear().
  std::size_t slotCount() const noexcept { return slots_.size(); }
  const std::string& slotPointer(std::size_t slot) const { return slots_[slot].pointer; }
  const core::PoseValue& slotValue(std::size_t slot) const { return slots_[slot].value; }
  // How many times clear() ran: slot indices from before a clear name other
  // pointers after it.
  std::uint64_t clears() const noexcept { return clears_; }

  void setChangedOnly(bool on) noexcept { changedOnly_ = on; }
  bool changedOnly() const noexcept { return changedOnly_; }
  void requestFullFrame() noexcept { fullFrame_ = true; }
  // The last value written to each driven pointer whose normal form starts
  // with `prefix`, in the order pointers were first driven.
  std::vector<std::pair<std::string, Json>> drivenUnder(std::string_view prefix) const;
  // Forgets every driven pointer and what was last reported.
  void clear();

 private:
  struct Slot {
    std::string pointer;
    core::PoseValue value;
    core::PoseValue reported;
    bool everReported = false;
  };
  // The slot of a pointer text (first sight: normalised); -1 for a text
  // that is no property pointer, with the reason in `refusal` if given.
  std::ptrdiff_t slotOf(std::string_view pointer, std::string* refusal = nullptr);
  std::vector<Slot> slots_;
  // Slot + 1 per pointer id; 0 for an id not seen yet, all bits set for
  // one whose text is no property pointer.
  std::vector<std::size_t> byId_;
  // Looked up by the writer's text without copying it: a tick writes every
  // driven pointer.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
  bool changedOnly_ = false;
  bool fullFrame_ = false;
  std::uint64_t clears_ = 0;
};

}  // namespace orbel::runtime_api
