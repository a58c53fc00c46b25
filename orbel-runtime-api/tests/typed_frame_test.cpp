// Typed frames carry the same values, in the same order, as the frame text,
// and say by their revision when a host's slot table is stale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle_output.h"
#include "orbel/runtime_api/json_road.h"
#include "orbel/runtime_api/typed_frame.h"

namespace {

using orbel::runtime_api::FrameOutput;
using orbel::runtime_api::RuntimeHandle;
using orbel::runtime_api::TypedFrame;
using OJson = nlohmann::ordered_json;
namespace fixture = orbel::runtime_api::testing;

// What a host reading the typed frame rebuilds: the frame text's mutation rows.
OJson mutationsOf(const TypedFrame& frame, const OJson& records) {
  // Entries pack a slot number above four kind bits: entry 37 is slot 2, kind 5, whose numbers
  // start at valuesOffset + 8, since each slot has four doubles after the layer values.
  OJson rows = OJson::array();
  const auto numbers = frame.numbers();
  std::size_t nextRecord = 0;
  for (const std::uint32_t e : frame.entries()) {
    const std::uint32_t slot = e >> 4, kind = e & 15;
    const double* v = numbers.data() + frame.valuesOffset() + 4 * slot;
    OJson value;
    // Records are taken in entry order, so the nth record entry takes the nth element of
    // records["values"].
    if (kind == TypedFrame::kRecord)
      value = records["values"][nextRecord++];
    else if (kind == TypedFrame::kNumber)
      value = v[0];
    else if (kind == TypedFrame::kBoolean)
      value = v[0] != 0.0;
    else {
      // Any other kind must be a vector kind kNumbers + n, carrying n numbers with n from 0 to 4.
      EXPECT_GE(kind, TypedFrame::kNumbers);
      EXPECT_LE(kind, TypedFrame::kNumbers + 4);
      value = OJson::array();
      for (std::uint32_t i = 0; i < kind - TypedFrame::kNumbers; ++i) value.push_back(v[i]);
    }
    rows.push_back(OJson{{"pointer", frame.slotPointer(slot)}, {"value", std::move(value)}});
  }
  // Every record must be consumed, so records and record entries agree in count.
  if (!records.is_null()) {
    EXPECT_EQ(nextRecord, records["values"].size());
  }
  return rows;
}

OJson recordsOf(const TypedFrame& frame) {
  // Empty records text means the frame has no record entries, so null is returned instead of
  // parsing.
  return frame.recordsText().empty() ? OJson() : OJson::parse(frame.recordsText());
}

TEST(TypedFrame, CarriesEveryKindOfValueAsTheFrameTextDoes) {
  // NaN cannot appear in JSON numbers, so these values must travel as records.
  const double nan = std::nan("");
  // Each step: the writes of one frame, then whether a full frame was asked for.
  const std::vector<std::pair<std::vector<std::pair<std::string, OJson>>, bool>> steps = {
      {{{"/lights/sun/intensity", 2.5},
        {"/nodes/0/visible", true},
        {"/nodes/1/translation", OJson::array({1, -2.25, 3e10})},
        {"/nodes/1/rotation", OJson::array({0, 0.7071067811865476, 0, 0.7071067811865476})},
        {"/lights/sun/color", OJson::array({0.1, 0.2, 0.3})},
        {"/generators/g/offsets", OJson::array({0.5})},
        {"/tags/title/label", "h\xc3\xa9llo"},
        {"/fields/f/shape", OJson{{"any", OJson::array({1, "x"})}}},
        {"/lights/moon/intensity", nan},
        {"/nodes/4/scale", OJson::array({1, nan, 1})}},
       false},
      {{{"/lights/sun/intensity", 2.5}, {"/nodes/0/visible", false}}, false},  // one value changed
      {{{"/nodes/1/translation", OJson::array({1, -2.25, 3e10, 4})}}, false},  // a vector grew
      {{}, false},                                                             // at rest
      {{}, true},                                                              // a full frame
      {{{"/lights/moon/intensity", 1.0}, {"/tags/title/label", 7}}, false},   // kinds change
  };
  // Both modes must match the text frame: changed-only and every value.
  for (const bool changedOnly : {true, false}) {
    FrameOutput text, typed;
    text.setChangedOnly(changedOnly);
    typed.setChangedOnly(changedOnly);
    // A reserved slot nothing wrote yet reports null.
    text.reserve("/nodes/9/visible");
    // Both outputs reserve the same pointer first so their slot tables stay in step.
    typed.reserve("/nodes/9/visible");
    TypedFrame frame;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      for (const auto& [pointer, value] : steps[i].first) {
        ASSERT_TRUE(text.write(pointer, value)) << pointer;
        ASSERT_TRUE(typed.write(pointer, value));
      }
      if (steps[i].second) {
        text.requestFullFrame();
        typed.requestFullFrame();
      }
      OJson diagnostics = OJson::array(), events = OJson::array(), changes = OJson::array();
      // The 0.5 and the empty layer list end up in the header and numbers; the three arrays are
      // passed empty.
      frame.takeFrom(typed, 0.5, {}, diagnostics, events, changes);
      const OJson rows = text.take();
      const OJson records = recordsOf(frame);
      EXPECT_EQ(orbel::runtime_api::compactJson(mutationsOf(frame, records)), orbel::runtime_api::compactJson(rows))
          << "step " << i << (changedOnly ? " changed only" : " every value");
      // header[1] holds the entry count.
      EXPECT_EQ(frame.header()[1], static_cast<double>(frame.entries().size()));
      // Texts, other JSON, nothing written and non-finite numbers cross as records, only when present.
      bool anyRecord = false;
      // Only kinds counted as records need records text.
      for (const std::uint32_t e : frame.entries()) anyRecord = anyRecord || (e & 15) == TypedFrame::kRecord;
      EXPECT_EQ(frame.recordsText().empty(), !anyRecord) << "step " << i;
    }
  }
}

TEST(TypedFrame, TheRevisionChangesWithTheSlotTableAndTheLayersOnly) {
  FrameOutput out;
  out.setChangedOnly(true);
  TypedFrame frame;
  OJson d = OJson::array(), e = OJson::array(), s = OJson::array();
  // Each take checks that header[0] mirrors the revision.
  auto take = [&](std::vector<double> layers) {
    frame.takeFrom(out, 0, layers, d, e, s);
    EXPECT_EQ(frame.header()[0], static_cast<double>(frame.revision()));
    return frame.revision();
  };
  out.write("/lights/a/intensity", 1.0);
  const auto first = take({0.0});
  EXPECT_EQ(frame.slotTableText(), R"(["/lights/a/intensity"])");
  out.write("/lights/a/intensity", 2.0);
  // Same pointers, new value: the revision holds, so a host's table stays valid.
  EXPECT_EQ(take({0.5}), first) << "a new value keeps the table";
  out.write("/lights/b/intensity", 2.0);
  const auto second = take({0.5});
  EXPECT_NE(second, first) << "a new pointer joins the table";
  EXPECT_EQ(frame.slotTableText(), R"(["/lights/a/intensity","/lights/b/intensity"])");
  // A second layer value moves the slot values one place, which changes the revision as well.
  const auto third = take({0.5, 0.25});
  EXPECT_NE(third, second) << "a layer more moves the values";
  // Layer values come first in numbers, so the offset equals the layer count and numbers[1] is the
  // second layer.
  EXPECT_EQ(frame.valuesOffset(), 2u);
  EXPECT_EQ(frame.header()[3], 2.0);
  EXPECT_EQ(frame.numbers()[1], 0.25);
  // After a clear the same number of slots may name other pointers.
  out.clear();
  out.write("/lights/c/intensity", 1.0);
  out.write("/lights/d/intensity", 1.0);
  // Two slots as before, but naming other pointers, so the revision changes.
  EXPECT_NE(take({0.5, 0.25}), third);
  EXPECT_EQ(frame.slotTableText(), R"(["/lights/c/intensity","/lights/d/intensity"])");
}

// One layer crossfading between two clips of three lights when `flip` fires.
OJson playingManifest() {
  // Ids start at 101 so each timeline, state and transition gets its own uuid.
  unsigned id = 100;
  OJson timelines = OJson::array(), states = OJson::array();
  double seed = 0.1;
  for (const char* s : {"a", "b"}) {
    OJson keyed = OJson::array();
    for (int j = 0; j < 3; ++j) {
      OJson keys = OJson::array();
      for (int k = 0; k < 5; ++k) {
        // A fixed recurrence gives the same key values on every run, with no random source.
        seed = std::fmod(seed * 7.13 + 0.37, 1.0);
        keys.push_back({{"time", 0.25 * k}, {"value", {{"kind", "number"}, {"value", seed}}}, {"interpolation", "spline"}});
      }
      keyed.push_back({{"target", "/lights/l" + std::to_string(j)},
                       {"channels", OJson::array({{{"property", "intensity"}, {"valueKind", "number"}, {"keyframes", keys}}})}});
    }
    timelines.push_back({{"id", std::string("clip_") + s}, {"uuid", fixture::uuidFor(++id)}, {"duration", 1.0}, {"keyedObjects", keyed}});
    states.push_back({{"id", s}, {"uuid", fixture::uuidFor(++id)}, {"clipRef", std::string("clip_") + s}, {"captureMeta", OJson::object()}});
  }
  // Both transitions wait on the same fired trigger, so each flip crosses 200 ms toward the other
  // clip.
  const OJson when = OJson::array({{{"kind", "fired"}, {"bindingId", "flip"}}});
  const OJson layer = {{"id", "main"},
                       {"name", "main"},
                       {"states", states},
                       {"transitions", OJson::array({{{"id", "to_b"}, {"uuid", fixture::uuidFor(++id)}, {"from", "a"}, {"to", "b"}, {"when", when}, {"durationMs", 200}},
                                                     {{"id", "to_a"}, {"uuid", fixture::uuidFor(++id)}, {"from", "b"}, {"to", "a"}, {"when", when}, {"durationMs", 200}}})},
                       {"initialStateId", "a"}};
  OJson m = fixture::minimalManifest();
  m["bindings"] = OJson::array({fixture::binding("flip", "trigger", nullptr)});
  m["timelines"] = timelines;
  m["scene"]["stateMachines"] = OJson::array({{{"id", "sm"}, {"name", "SM"}, {"layers", OJson::array({layer})}}});
  return m;
}

TEST(TypedFrame, AHandleFrameCarriesWhatTickWithDiagnosticsWrites) {
  const auto archive = fixture::archiveOf(playingManifest());
  for (const bool changedOnly : {true, false}) {
    // Two handles on one archive: one ticks as text, the other typed, compared frame by frame.
    RuntimeHandle text(archive), typed(archive);
    text.setChangedOnly(changedOnly);
    typed.setChangedOnly(changedOnly);
    TypedFrame frame;
    double reading = 1e6;
    std::size_t stateChanges = 0, valueRows = 0;
    for (int f = 0; f < 40; ++f) {
      // Flips at frames 3, 15, 27 and 39.
      if (f % 12 == 3) {
        text.trigger("flip");
        typed.trigger("flip");
      }
      if (f == 20) {  // an idle stretch of the host's clock, then a full frame
        reading += 5e8;
        text.requestFullFrame();
        typed.requestFullFrame();
      }
      // 1e9 / 60 per frame, sixty frames per 1e9 clock units; frame 20 adds 5e8 first.
      reading += 1e9 / 60;
      const OJson expected = text.tickWithDiagnostics(OJson(reading));
      typed.tickTyped(reading, frame);
      const OJson records = recordsOf(frame);
      EXPECT_EQ(orbel::runtime_api::compactJson(mutationsOf(frame, records)),
                orbel::runtime_api::compactJson(expected["mutations"]))
          << "frame " << f;
      for (const char* list : {"diagnostics", "events", "stateChanges"})
        EXPECT_EQ(records.is_null() ? OJson::array() : records[list], expected[list]) << list << " frame " << f;
      // header[2] is overall clip progress and header[3] the layer count; each layer's progress is
      // in numbers.
      EXPECT_EQ(frame.header()[2], expected["clipProgress"].get<double>());
      ASSERT_EQ(frame.header()[3], static_cast<double>(expected["layerClipProgress"].size()));
      for (std::size_t l = 0; l < expected["layerClipProgress"].size(); ++l)
        EXPECT_EQ(frame.numbers()[l], expected["layerClipProgress"][l].get<double>());
      stateChanges += expected["stateChanges"].size();
      valueRows += expected["mutations"].size();
    }
    // Four flips, so at least three state changes must have shown.
    EXPECT_GE(stateChanges, 3u) << "the scene crossfaded";
    EXPECT_GT(valueRows, 40u) << "the scene wrote values";
  }
}

TEST(TypedFrame, ADisposedHandleRefusesTheFrame) {
  RuntimeHandle handle(fixture::archiveOf(fixture::minimalManifest()));
  TypedFrame frame;
  // The minimal scene writes nothing, so the frame has no entries and no records.
  handle.tickTyped(0, frame);
  EXPECT_TRUE(frame.entries().empty());
  EXPECT_TRUE(frame.recordsText().empty());
  handle.dispose();
  // After dispose the typed tick throws handle.disposed instead of filling the frame.
  EXPECT_EQ(fixture::raised([&] { handle.tickTyped(1e9, frame); }).kind(), "handle.disposed");
}

}  // namespace
