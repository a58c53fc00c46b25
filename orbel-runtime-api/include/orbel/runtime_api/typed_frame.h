#pragma once

// A display frame for hosts that read property values as numbers where they
// lie (a WebAssembly host reads them through typed-array views of module
// memory) instead of parsing the frame's JSON text.
//
//   TypedFrame frame;
//   handle.tickTyped(readingNs, frame);
//   if (frame.header()[0] != seen) pointers = frame.slotTableText(), seen = frame.revision();
//   for (std::uint32_t e : frame.entries()) { slot = e >> 4; kind = e & 15; ... }
//
// Values sit by slot: slot s's numbers start at numbers()[valuesOffset() + 4 s].
// A slot names one property pointer (its normal form) from the frame that
// first drove it until the revision changes; the revision also changes
// whenever the storage behind numbers() or entries() may have moved. The
// header stays where it is for the frame's life, so a host can read the
// revision there before trusting its other views. Values
// that are not plain finite numbers (texts, other JSON, nothing written, a
// non-finite number), events, state changes and diagnostics cross as JSON
// text, and only in frames that have them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::runtime_api {

class FrameOutput;

class TypedFrame {
 public:
  using OJson = nlohmann::ordered_json;

  // The low four bits of an entry; the slot is entry >> 4.
  static constexpr std::uint32_t kRecord = 0;   // the next value of recordsText()'s "values"
  static constexpr std::uint32_t kNumber = 1;   // one number
  static constexpr std::uint32_t kBoolean = 2;  // 0 or 1
  static constexpr std::uint32_t kNumbers = 8;  // kNumbers + n: a list of n (0-4) numbers

  // header(): [0] revision, [1] entry count, [2] clip progress, [3] layer
  // count L. numbers(): [0, L) each layer's clip progress, then 4 values per
  // slot.
  static constexpr std::size_t kHeaderSize = 4;

  std::uint32_t revision() const noexcept { return revision_; }
  std::span<const double> header() const noexcept { return header_; }
  std::span<const double> numbers() const noexcept { return numbers_; }
  // This frame's entries, in the order the frame text lists its mutations.
  std::span<const std::uint32_t> entries() const noexcept { return {entries_.data(), entryCount_}; }
  // entries() lies at the start of this storage, which holds one per slot.
  std::span<const std::uint32_t> entryStorage() const noexcept { return entries_; }
  std::size_t valuesOffset() const noexcept { return layers_; }
  std::size_t slotCount() const noexcept { return pointers_.size(); }
  const std::string& slotPointer(std::size_t slot) const { return pointers_[slot]; }
  // The pointers by slot as a JSON array.
  std::string slotTableText() const;
  // "" for a frame with nothing but numbers, else
  // {"values":[…],"diagnostics":[…],"events":[…],"stateChanges":[…]}.
  const std::string& recordsText() const noexcept { return records_; }

  // Takes one frame's values from `output` (as FrameOutput::take would) and
  // its records; the records are moved from.
  void takeFrom(FrameOutput& output, double clipProgress, std::span<const double> layerClipProgress,
                OJson& diagnostics, OJson& events, OJson& stateChanges);

 private:
  std::uint32_t revision_ = 0;
  std::uint64_t clearsSeen_ = 0;
  std::size_t layers_ = 0;
  std::size_t entryCount_ = 0;
  std::array<double, kHeaderSize> header_{0.0, 0.0, 0.0, 0.0};
  std::vector<double> numbers_;
  std::vector<std::uint32_t> entries_;
  std::vector<std::uint32_t> taken_;
  std::vector<std::string> pointers_;
  std::string records_;
};

}  // namespace orbel::runtime_api
