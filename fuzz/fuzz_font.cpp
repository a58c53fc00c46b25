// Font files from untrusted bytes: fontInfo, then a text laid out in them
// (a ligature, a line feed, a right-to-left word, a character most fonts
// lack, wrapped to a width). A finding is any exception but ProceduralError,
// a layout whose glyph count exceeds its characters, or a glyph drawn with
// more points than its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orbel/core/procedural.h"

namespace core = orbel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> font(data, size);
  try {
    core::fontInfo(font);
  } catch (const core::ProceduralError&) {
  }
  try {
    const auto recipe = core::normalizeRecipe({{"type", "text"},
                                               {"text", "fi Ta\nשלום 漢 e\xcc\x81"},
                                               {"font", "01HZX3K9Q7M2N4P6R8S0T1V3W5"},
                                               {"maxWidth", size % 2 ? 0.3 : 0.0},
                                               {"tracking", size % 3 ? 0.0 : 0.1}});
    const auto layout = core::layoutText(recipe, font, "fuzz");
    if (layout.glyphs > 20) std::abort();
    std::size_t points = 0;
    for (const auto& loop : layout.outline.loops) points += loop.size() / 2;
    if (points > layout.glyphs * core::kMaxGlyphPoints) std::abort();  // a glyph passed its bound
    if (!layout.outline.loops.empty()) core::extrudeOutlines(layout.outline, core::extrudeNormalize(core::ProceduralJson::object()));
  } catch (const core::ProceduralError&) {
  }
  return 0;
}
