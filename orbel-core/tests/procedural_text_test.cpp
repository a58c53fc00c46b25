// Text in real fonts (Debian's DejaVu, read where the package installs it):
// ligatures and tracking, kerning, right-to-left and combining marks, glyphs
// the font lacks, line breaks, alignment and anchors, fonts that are not
// fonts, bounds on hostile texts, and extruding glyphs with counters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "orbel/core/procedural.h"

using orbel::core::ProceduralError;
using orbel::core::ProceduralErrorKind;
using Json = orbel::core::ProceduralJson;

namespace {

// The font is read once into a function-local static. If the file is missing, the stream fails and
// the vector comes back empty, which the size check in the first test reports with a setup hint.
const std::vector<std::uint8_t>& dejaVu() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Every key in extra overwrites or adds to the base record, so a test can replace any field,
// including the fixed font identifier.
Json text(const std::string& t, Json extra = Json::object()) {
  Json r = {{"type", "text"}, {"text", t}, {"font", "01HZX3K9Q7M2N4P6R8S0T1V3W5"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// The recipe is normalized before layout. The layout is named "sign", and that name appears in
// every notice as "text 'sign'".
orbel::core::TextLayout layout(const std::string& t, Json extra = Json::object()) {
  return orbel::core::layoutText(orbel::core::normalizeRecipe(text(t, extra)), dejaVu(), "sign");
}

}  // namespace

TEST(ProceduralText, FontInfoReadsTheNamesOfTheFont) {
  // More than 100000 bytes separates an installed font from the empty vector a failed read leaves.
  ASSERT_GT(dejaVu().size(), 100000u) << "fonts-dejavu-core is installed by scripts/setup";
  const Json info = orbel::core::fontInfo(dejaVu());
  EXPECT_EQ(info["family"], "DejaVu Sans");
  EXPECT_EQ(info["style"], "Book");
  EXPECT_EQ(info["unitsPerEm"], 2048);
  EXPECT_GT(info["glyphs"].get<int>(), 1000);
  EXPECT_THAT(info["copyright"].get<std::string>(), ::testing::HasSubstr("Bitstream"));
}

TEST(ProceduralText, TrackingTurnsLigaturesOffAndKerningTightensPairs) {
  // Without tracking, "f" followed by "i" shapes to one ligature glyph. Any nonzero tracking
  // splits it back into two glyphs.
  EXPECT_EQ(layout("fi").glyphs, 1u) << "the fi ligature";
  EXPECT_EQ(layout("fi", {{"tracking", 0.1}}).glyphs, 2u);
  // With the ligature split, turning kerning off must leave the width unchanged, so the f–i pair
  // is expected to get no kerning adjustment.
  EXPECT_NEAR(layout("fi", {{"tracking", 0.1}}).width - layout("fi", {{"tracking", 0.1}, {"kerning", false}}).width, 0, 1e-9);
  // "AV" is a kerned pair, so kerning on must make it narrower than kerning off.
  const double kerned = layout("AV").width, plain = layout("AV", {{"kerning", false}}).width;
  EXPECT_LT(kerned, plain);
  // Tracking is added after every cluster but the last, in em (size 0.2).
  EXPECT_NEAR(layout("AV", {{"kerning", false}, {"tracking", 0.5}}).width - plain, 0.5 * 0.2, 1e-9);
}

TEST(ProceduralText, RightToLeftAndCombiningMarksShape) {
  // Four Hebrew letters shape right to left into four glyphs, with none missing.
  const auto hebrew = layout("שלום");
  EXPECT_EQ(hebrew.glyphs, 4u);
  EXPECT_TRUE(hebrew.missing.empty());
  EXPECT_GT(hebrew.width, 0.1);
  // e + combining acute reads as the precomposed é.
  EXPECT_NEAR(layout("e\xcc\x81").width, layout("\xc3\xa9").width, 1e-12);
  EXPECT_TRUE(layout("e\xcc\x81").missing.empty());
}

TEST(ProceduralText, AGlyphTheFontLacksDrawsAsItsNotdefWithAWarning) {
  // "漢" appears twice. Each occurrence still counts as a glyph (4 in all), but missing lists the
  // character only once, while the notice counts both occurrences ("lacks 2").
  const auto t = layout("a漢b漢");
  EXPECT_EQ(t.glyphs, 4u);
  EXPECT_EQ(t.missing, std::vector<std::string>{"漢"});
  EXPECT_THAT(t.notices, ::testing::ElementsAre("text 'sign': the font lacks 2 of its characters — drawn as the font's .notdef"));
  // The .notdef glyph adds loops of its own, so this text has more loops than "ab" alone.
  EXPECT_GT(t.outline.loops.size(), layout("ab").outline.loops.size()) << "the .notdef box has an outline";
}

TEST(ProceduralText, LinesBreakAtLineFeedsAndSpacesAndPlaceByAlignAndAnchor) {
  const auto one = layout("Hello");
  const auto two = layout("Hello\nworld");
  EXPECT_EQ(two.lines, 2u);
  EXPECT_GT(two.height, one.height);
  // The first line is h1 and each further line adds lineSpacing × step. So h(spacing 2) −
  // h(spacing 1) = (h1 + 2·step) − (h1 + step) = step, the same as h(two lines) − h(one line).
  EXPECT_NEAR(layout("Hello\nworld", {{"lineSpacing", 2}}).height - two.height, two.height - one.height, 1e-9);
  // At size 0.2, a maxWidth of 0.7 cannot hold "Hello wide world" on one line. It breaks at the
  // two spaces into three lines, none wider than 0.7.
  const auto wrapped = layout("Hello wide world", {{"maxWidth", 0.7}});
  EXPECT_EQ(wrapped.lines, 3u);
  EXPECT_LE(wrapped.width, 0.7);
  // A word with no spaces cannot break at a space, so it breaks between clusters. At width 0.5,
  // this 21-letter word takes five lines.
  EXPECT_EQ(layout("Incomprehensibilities", {{"maxWidth", 0.5}}).lines, 5u) << "a long word breaks at clusters";
  // Anchored at its bottom centre, the block stands on the origin, centred.
  const auto anchored = layout("Hi", {{"anchor", {{"h", "center"}, {"v", "bottom"}}}});
  // Loops are flat x,y lists: even indices hold x and odd indices hold y. The ±1e9 starts let the
  // first point set every bound.
  double lo = 1e9, hi = -1e9, left = 1e9, right = -1e9;
  for (const auto& loop : anchored.outline.loops)
    for (std::size_t i = 0; i < loop.size(); i += 2) {
      left = std::min(left, loop[i]);
      right = std::max(right, loop[i]);
      lo = std::min(lo, loop[i + 1]);
      hi = std::max(hi, loop[i + 1]);
    }
  // The bottom anchor puts the lowest point at or above y = 0, and the block stays within its
  // reported height.
  EXPECT_GE(lo, 0.0);
  EXPECT_LE(hi, anchored.height);
  // With a centre anchor, left ≈ −right, so their sum is near zero within 0.02.
  EXPECT_NEAR(left + right, 0.0, 0.02);
}

TEST(ProceduralText, FontsThatAreNotFontsAndHostileTextsAreRefusedOrBounded) {
  // Ten ASCII bytes with no font header must be refused with kind TextFailed. If textMeasure
  // returns instead, ADD_FAILURE records the failure.
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  try {
    orbel::core::textMeasure(text("x"), garbage);
    ADD_FAILURE() << "garbage read as a font";
  } catch (const ProceduralError& e) {
    EXPECT_EQ(e.kind(), ProceduralErrorKind::TextFailed);
    EXPECT_STREQ(e.what(), "font: the bytes are not a TrueType or OpenType font");
  }
  // Empty bytes are refused too.
  EXPECT_THROW(orbel::core::fontInfo({}), ProceduralError);
  // A truncated font never crashes: it refuses or draws what it can.
  const std::vector<std::uint8_t> cut(dejaVu().begin(), dejaVu().begin() + 4096);
  try {
    orbel::core::textMeasure(text("abc"), cut);
  } catch (const ProceduralError&) {
  }
  // A maxWidth of 1e9 keeps all 20000 characters on one line. Layout then stops at
  // kMaxTextCharacters glyphs, and the notice names 10000 as the limit.
  const auto huge = layout(std::string(20000, 'x'), {{"maxWidth", 1e9}});
  EXPECT_EQ(huge.glyphs, orbel::core::kMaxTextCharacters);
  EXPECT_THAT(huge.notices, ::testing::Contains("text 'sign': only its first 10000 characters are laid out"));
  // Size 0 still gives a positive height, because it is clamped up to the smallest allowed size.
  EXPECT_EQ(orbel::core::textMeasure(text("x", {{"size", 0}}), dejaVu())["height"].get<double>() > 0, true)
      << "a size of 0 clamps to the smallest size";
}

TEST(ProceduralText, GlyphsExtrudeWithTheirCountersAsHoles) {
  // Extrusion is given the default settings that extrudeNormalize produces from an empty object.
  const auto filled = orbel::core::extrudeOutlines(layout("o").outline, orbel::core::extrudeNormalize(Json::object()));
  ASSERT_FALSE(filled.capsMissing);
  double area = 0, outer = 0;
  const auto& m = filled.face;
  // Indices come in triples, one triangle each. The signed area is summed from each triangle's x
  // and y only (the shoelace cross product over 2), and the test expects a positive total.
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const float* p = &m.positions[3 * m.indices[t]];
    const float* q = &m.positions[3 * m.indices[t + 1]];
    const float* r = &m.positions[3 * m.indices[t + 2]];
    area += ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])) / 2.0;
  }
  const auto loops = layout("o").outline.loops;
  // An "o" is two loops: the outer contour and the counter.
  ASSERT_EQ(loops.size(), 2u);
  for (const auto& loop : loops) {
    double a = 0;
    for (std::size_t i = 0; i < loop.size(); i += 2) {
      // The modulo wraps the last point back to the first. For a loop of 2n values, i = 2n − 2
      // gives j = 0.
      const std::size_t j = (i + 2) % loop.size();
      a += loop[i] * loop[j + 1] - loop[j] * loop[i + 1];
    }
    // The larger absolute loop area belongs to the outer contour.
    outer = std::max(outer, std::abs(a / 2));
  }
  // If the counter were filled, the face area would be close to the outer area. Staying under 80%
  // of it shows the hole was subtracted.
  EXPECT_GT(area, 0);
  EXPECT_LT(area, outer * 0.8) << "the counter is a hole";
  EXPECT_GT(filled.side.triangleCount(), 0u);
}

namespace {

using orbel::core::TextBounds;

// The first field of TextBounds bounds one glyph's points and the second bounds the whole text's
// points, as the tests below pass them.
orbel::core::TextLayout bounded(const std::string& t, const TextBounds& bounds, Json extra = Json::object()) {
  return orbel::core::layoutText(orbel::core::normalizeRecipe(text(t, extra)), dejaVu(), "sign", bounds);
}

// Each loop stores x,y pairs, so its point count is half its length.
std::size_t pointsOf(const orbel::core::Outline& o) {
  std::size_t n = 0;
  for (const auto& loop : o.loops) n += loop.size() / 2;
  return n;
}

// Copies the loops in the half-open range [from, to), to compare against a whole layout.
std::vector<std::vector<double>> loopsBetween(const orbel::core::Outline& o, std::size_t from, std::size_t to) {
  return {o.loops.begin() + static_cast<std::ptrdiff_t>(from), o.loops.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace

TEST(ProceduralText, AGlyphOverThePointBoundIsLeftOutOnceWithItsAdvanceKept) {
  // "o" flattens to more points than "i"; a bound between them leaves the o's out.
  const std::size_t o = pointsOf(layout("o").outline), i = pointsOf(layout("i").outline);
  ASSERT_GT(o, i);
  const auto whole = layout("oio");
  ASSERT_EQ(whole.outline.loops.size(), 6u) << "two loops a glyph";
  // A per-glyph bound of o − 1 is one point below the "o" and still above the "i". Both "o"s are
  // refused, but their one notice is reported once.
  const auto cut = bounded("oio", {o - 1, orbel::core::kMaxOutlinePoints});
  EXPECT_THAT(cut.notices, ::testing::ElementsAre("text 'sign': glyph for 'o' has an outline of " + std::to_string(o) +
                                                  " points (more than " + std::to_string(o - 1) + ") — left out"))
      << "one notice for the glyph, not one per occurrence";
  // The i stands where it stood: the o before it kept its advance.
  EXPECT_EQ(cut.outline.loops, loopsBetween(whole.outline, 2, 4));
  // A glyph left out still counts as a glyph and keeps its width.
  EXPECT_EQ(cut.glyphs, whole.glyphs);
  EXPECT_DOUBLE_EQ(cut.width, whole.width);
  // A ligature is named by the characters it draws.
  const std::size_t fi = pointsOf(layout("fi").outline);
  EXPECT_THAT(bounded("fi", {fi - 1, orbel::core::kMaxOutlinePoints}).notices,
              ::testing::ElementsAre(::testing::StartsWith("text 'sign': glyph for 'fi' has an outline of ")));
  // At the bound itself the glyph is drawn.
  EXPECT_TRUE(bounded("oio", {o, orbel::core::kMaxOutlinePoints}).notices.empty());
}

TEST(ProceduralText, PastTheTextsPointBudgetTheRestIsLeftOutWithOneNotice) {
  // Each "i" draws two loops (stem and dot), which is why drawing n glyphs keeps the first 2n
  // loops.
  const std::size_t i = pointsOf(layout("i").outline);
  const auto whole = layout("iiiii");
  ASSERT_EQ(whole.outline.loops.size(), 10u);
  const std::string notice = "text 'sign': its outlines pass ";
  struct Case {
    std::size_t budget, drawn;
  };
  // Glyphs are drawn whole while they fit in the budget. With i points per glyph: a budget of 0 or
  // i − 1 fits none; 2i fits two; 2.5i still fits two, because a glyph is never drawn in part; 5i
  // − 1 fits four; 5i fits all five, with no notice.
  for (const Case& c : {Case{0, 0}, Case{i - 1, 0}, Case{2 * i, 2}, Case{2 * i + i / 2, 2}, Case{5 * i - 1, 4}, Case{5 * i, 5}}) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    // The per-glyph bound is set to its maximum, so only the text budget can leave glyphs out.
    const auto t = bounded("iiiii", {orbel::core::kMaxGlyphPoints, c.budget});
    EXPECT_EQ(t.outline.loops, loopsBetween(whole.outline, 0, 2 * c.drawn));
    EXPECT_LE(pointsOf(t.outline), c.budget);
    EXPECT_DOUBLE_EQ(t.width, whole.width);
    // Exactly one budget notice appears whenever any glyph is cut. The notice names the budget,
    // not the points that were drawn.
    if (c.drawn < 5)
      EXPECT_THAT(t.notices, ::testing::ElementsAre(notice + std::to_string(c.budget) + " points — the rest is left out"));
    else
      EXPECT_TRUE(t.notices.empty());
  }
  // A glyph left out for its own size spends nothing of the budget.
  const std::size_t o = pointsOf(layout("o").outline);
  ASSERT_GT(o, i);
  // Both "o"s are refused by the glyph bound and take nothing from the 2i budget, so both "i"s fit
  // exactly and the only notice is the glyph notice.
  const auto mixed = bounded("oiio", {o - 1, 2 * i});
  EXPECT_EQ(pointsOf(mixed.outline), 2 * i);
  EXPECT_EQ(mixed.notices.size(), 1u) << "only the o's notice";
}

TEST(ProceduralText, TenThousandCharactersOfRunningTextBuildWholeWithinTheBounds) {
  const std::string prose =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
      "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
      "consequat. ";
  std::string t;
  while (t.size() < orbel::core::kMaxTextCharacters) t += prose;
  // Repeating the prose and then cutting gives exactly kMaxTextCharacters characters, so no
  // truncation notice is expected.
  t.resize(orbel::core::kMaxTextCharacters);
  // Both interpolation modes must lay out the whole text without notices.
  for (const char* mode : {"adaptive", "natural"}) {
    SCOPED_TRACE(mode);
    const Json extra = {{"maxWidth", 10.0}, {"interpolation", {{"mode", mode}}}};
    const auto whole = layout(t, extra);
    EXPECT_TRUE(whole.notices.empty()) << ::testing::PrintToString(whole.notices);
    // Every character drew its loops (no ligatures or marks in this prose).
    std::size_t loops = 0;
    // Caches each distinct character's loop count, taken from laying it out alone, so the expected
    // total is one layout per character type rather than 10000 layouts.
    std::map<char, std::size_t> loopsOf;
    for (char c : t) {
      auto [it, fresh] = loopsOf.try_emplace(c, 0);
      if (fresh) it->second = layout(std::string(1, c), extra).outline.loops.size();
      loops += it->second;
    }
    EXPECT_EQ(whole.outline.loops.size(), loops);
    // The whole outline must stay within kMaxOutlinePoints.
    EXPECT_LE(pointsOf(whole.outline), orbel::core::kMaxOutlinePoints) << "its extrusion is tessellated";
  }
}

TEST(ProceduralText, ALongLineAndLettersOverlappingUnderNegativeTrackingStillExtrude) {
  // A line hundreds of times wider than high, and letters pulled into each
  // other (crossing a few times each): both far from what an extrusion refuses.
  std::string line;
  while (line.size() < 300) line += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  // The first case repeats the sentence past 300 characters at tracking 0. The second uses
  // tracking −0.3 to pull letters into one another. Neither sets maxWidth, and the test checks
  // that each stays one line.
  for (const auto& [t, tracking] : {std::pair<std::string, double>{line, 0.0},
                                    {"Lorem ipsum dolor sit amet, consectetur adipiscing elit", -0.3}}) {
    SCOPED_TRACE(tracking);
    const auto laid = layout(t, {{"tracking", tracking}});
    ASSERT_EQ(laid.lines, 1u);
    // Default extrusion settings. Both cases must produce caps and a nonempty face.
    const auto m = orbel::core::extrudeOutlines(laid.outline, orbel::core::extrudeNormalize(Json::object()));
    EXPECT_FALSE(m.capsMissing);
    EXPECT_GT(m.face.triangleCount(), 0u);
  }
}
