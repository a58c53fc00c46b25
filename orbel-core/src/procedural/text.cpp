// Text: HarfBuzz shapes each line (kerning on or off, ligatures off under
// tracking), lines break at line feeds and, with a width, at spaces (a word
// wider than the line at a cluster); glyph outlines come from HarfBuzz's draw
// functions and are flattened by the recipe's interpolation. Each glyph is
// counted before it is drawn, so a damaged or hostile font cannot hand the
// tessellator more than the bounds of TextBounds.

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "orbel/core/procedural.h"
#include "procedural/det_math.h"

namespace orbel::core {

namespace {

using Json = ProceduralJson;
using P2 = std::array<double, 2>;
namespace pm = procedural_math;

// Curve pieces of one glyph flattened into at most this many parts each.
constexpr int kMaxPartsPerCurve = 64;

// Owns the three HarfBuzz objects for one font and releases them in reverse order of creation. Any
// that were never created stay null and are skipped, so a Font that openFont abandons by throwing
// is still released by its unique_ptr.
struct Font {
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  unsigned upem = 1000;
  ~Font() {
    if (font) hb_font_destroy(font);
    if (face) hb_face_destroy(face);
    if (blob) hb_blob_destroy(blob);
  }
};

// The blob is made in read-only mode with no destroy callback, so `bytes` must outlive the
// returned Font.
std::unique_ptr<Font> openFont(std::span<const std::uint8_t> bytes) {
  auto f = std::make_unique<Font>();
  f->blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                           HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  f->face = hb_face_create(f->blob, 0);
  // A face is created even from empty or malformed bytes; a glyph count of zero is what marks the
  // bytes as unusable.
  if (bytes.empty() || hb_face_get_glyph_count(f->face) == 0)
    throw ProceduralError(ProceduralErrorKind::TextFailed, "font: the bytes are not a TrueType or OpenType font");
  // A face reporting zero units per em becomes 1, so the later size / upem and maxLength / scale
  // never divide by zero.
  f->upem = std::max(1u, hb_face_get_upem(f->face));
  f->font = hb_font_create(f->face);
  // Scaling the font to its own units per em makes the glyph positions, extents and outlines
  // HarfBuzz returns come out in font units.
  hb_font_set_scale(f->font, static_cast<int>(f->upem), static_cast<int>(f->upem));
  return f;
}

// The angle between two directions, free of the platform's acos.
double angleBetween(const P2& a, const P2& b) {
  // A zero-length direction, such as a control point that repeats its neighbour, is taken to mean
  // no turn.
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1]), lb = std::sqrt(b[0] * b[0] + b[1] * b[1]);
  if (la == 0 || lb == 0) return 0.0;
  const double c = std::clamp((a[0] * b[0] + a[1] * b[1]) / (la * lb), -1.0, 1.0);
  double lo = 0.0, hi = pm::kPi;
  // Twenty-four halvings of [0, π] leave the angle within about π / 2^25 radians. That is plenty
  // for counting curve parts and cheaper than the 60 steps used for arcs.
  for (int k = 0; k < 24; ++k) {
    const double mid = (lo + hi) / 2;
    (pm::dcos(mid) > c ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// A single Flatten serves as the sink behind HarfBuzz's draw callbacks. In drawing mode it appends
// offset points to `current` and moves each closed contour into `loops`. In counting mode, made by
// counter(), it only tallies the points the same calls would produce.
struct Flatten {
  std::string mode;
  int points = 8;
  double angle = 5.0;       // degrees
  double maxLength = 0.05;  // font units
  std::vector<std::vector<double>> loops;
  std::vector<double> current;
  P2 pen{0, 0};
  double dx = 0, dy = 0;  // where the glyph sits, font units

  // Counting only: the points the outline flattens to, kept nowhere, so a
  // hostile glyph is measured before it can take memory or tessellator time.
  bool counting = false;
  // `counted` only grows in close(). A glyph's count is therefore complete only once its last
  // contour has been closed, which is why the counter is closed after drawing.
  std::size_t counted = 0;  // points of the loops closed so far
  std::size_t open = 0;     // points of the loop being drawn
  P2 first{0, 0}, last{0, 0};

  // A counter with the same interpolation.
  Flatten counter() const {
    // The counter copies the interpolation settings but none of the loops, pen or offset state, so
    // counting and drawing produce the same number of points per glyph.
    Flatten c;
    c.mode = mode;
    c.points = points;
    c.angle = angle;
    c.maxLength = maxLength;
    c.counting = true;
    return c;
  }

  // In counting mode a point is never stored. Only the first and last points of the open contour
  // are kept, so close() can tell whether the contour ends on its start point.
  void point(const P2& p) {
    if (counting) {
      if (open++ == 0) first = p;
      last = p;
      return;
    }
    // The glyph's placement (dx, dy) is added here, so the pen and every curve computation stay in
    // the glyph's own coordinates.
    current.push_back(p[0] + dx);
    current.push_back(p[1] + dy);
  }
  // Under "subdivided" a segment is split into equal parts no longer than maxLength, capped at 64.
  // For example, a length of 1.0 with maxLength 0.3 gives ceil(3.33) = 4 parts: 3 interior points,
  // then `to`.
  void lineTo(const P2& to) {
    if (mode == "subdivided") {
      const double len = std::hypot(to[0] - pen[0], to[1] - pen[1]);
      const int parts = std::clamp(static_cast<int>(std::ceil(len / maxLength - 1e-9)), 1, kMaxPartsPerCurve);
      // Once a contour has a first point, counting can add the interior points arithmetically
      // without computing them. Before that, the else branch runs and point() records the first
      // one.
      if (counting && open > 0) open += static_cast<std::size_t>(parts - 1);
      else
        for (int k = 1; k < parts; ++k) point({pen[0] + (to[0] - pen[0]) * k / parts, pen[1] + (to[1] - pen[1]) * k / parts});
    }
    point(to);
    pen = to;
  }
  // A Bezier of 3 or 4 control points (the pen first).
  void curveTo(const std::vector<P2>& c) {
    int parts = 1;
    if (mode == "natural" || mode == "uniform") {
      parts = std::max(points, 1);
    } else if (mode == "adaptive" || mode == "subdivided") {
      // The turning is estimated as the sum of the angles between successive legs of the control
      // polygon. Each chord then covers twice the mode's angle. For example, a 90° turn at 5°
      // gives ceil(90 / 10) = 9 parts.
      double turn = 0.0;
      for (std::size_t i = 0; i + 2 < c.size(); ++i)
        turn += angleBetween({c[i + 1][0] - c[i][0], c[i + 1][1] - c[i][1]},
                             {c[i + 2][0] - c[i + 1][0], c[i + 2][1] - c[i + 1][1]});
      parts = static_cast<int>(std::ceil(turn / pm::radians(2.0 * angle) - 1e-9));
    }
    // Whatever the mode or the control points, a curve yields between 1 and 64 chords. "none" and
    // unknown modes keep 1, a straight chord to the end point.
    parts = std::clamp(parts, 1, kMaxPartsPerCurve);
    auto at = [&](double t) {
      const double s = 1 - t;
      if (c.size() == 3)
        return P2{s * s * c[0][0] + 2 * s * t * c[1][0] + t * t * c[2][0], s * s * c[0][1] + 2 * s * t * c[1][1] + t * t * c[2][1]};
      return P2{s * s * s * c[0][0] + 3 * s * s * t * c[1][0] + 3 * s * t * t * c[2][0] + t * t * t * c[3][0],
                s * s * s * c[0][1] + 3 * s * s * t * c[1][1] + 3 * s * t * t * c[2][1] + t * t * t * c[3][1]};
    };
    // The chords go through lineTo, so under "subdivided" each chord is split again by maxLength
    // and the pen ends on the curve's end point.
    for (int k = 1; k <= parts; ++k) lineTo(at(static_cast<double>(k) / parts));
  }
  // A contour needs at least three points to enclose area; shorter ones are dropped in both modes,
  // so the two counts agree.
  void close() {
    if (counting) {
      // A contour whose last point equals its first is counted one short, matching the drawing
      // branch that removes that repeat.
      if (open >= 3) counted += open - (first == last ? 1 : 0);
      open = 0;
      return;
    }
    // Six doubles make three points. A `current` that is empty or too short is just cleared, so
    // calling close() twice in a row is harmless.
    if (current.size() >= 6) {
      // The closing point repeats the first: the loop closes by itself.
      if (current[0] == current[current.size() - 2] && current[1] == current.back()) current.resize(current.size() - 2);
      loops.push_back(std::move(current));
    }
    current.clear();
  }
};

// HarfBuzz passes the Flatten it was given back as untyped draw data. Every callback below must
// receive a Flatten pointer.
Flatten& flat(void* data) { return *static_cast<Flatten*>(data); }

// The draw functions are built once, made immutable and shared by every call. All per-glyph state
// lives in the Flatten passed as draw data.
hb_draw_funcs_t* drawFuncs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    // A move-to first closes any contour still open, so contours are separated even when a font
    // omits close-path.
    hb_draw_funcs_set_move_to_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
          flat(d).close();
          flat(d).pen = {x, y};
          flat(d).point({x, y});
        }, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) { flat(d).lineTo({x, y}); },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
          flat(d).curveTo({flat(d).pen, {cx, cy}, {x, y}});
        }, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x, float y,
              void*) { flat(d).curveTo({flat(d).pen, {c1x, c1y}, {c2x, c2y}, {x, y}}); },
        nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) { flat(d).close(); }, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// `cluster` is the byte offset in the shaped UTF-8 text of the characters this glyph belongs to.
struct Glyph {
  hb_codepoint_t id;
  unsigned cluster;
  double x, y;  // font units from the line's start and baseline
  double pen;   // the pen before this glyph
};

struct Line {
  std::vector<Glyph> glyphs;
  double width = 0.0;  // font units
};

// `ligatures` is false whenever tracking is non-zero, so spacing is added between the letters a
// ligature would have merged.
struct Shaper {
  hb_font_t* font;
  bool kerning;
  bool ligatures;
  double tracking;  // font units after every cluster

  // A new buffer is made for each call, so a Shaper holds no state and the same text always shapes
  // the same way. Empty text gives a line of no glyphs and width 0.
  Line shape(const std::string& text) const {
    Line line;
    if (text.empty()) return line;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    std::vector<hb_feature_t> features;
    // A feature with value 0 over the whole buffer switches that OpenType feature off.
    auto off = [&](const char* tag) { features.push_back({hb_tag_from_string(tag, 4), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END}); };
    if (!kerning) off("kern");
    if (!ligatures) {
      off("liga");
      off("clig");
      off("dlig");
    }
    hb_shape(font, buffer, features.data(), static_cast<unsigned>(features.size()));
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    // Glyph infos and positions come from the same buffer and share the count `n`.
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    double pen = 0.0;
    for (unsigned i = 0; i < n; ++i) {
      line.glyphs.push_back(
          {info[i].codepoint, info[i].cluster, pen + pos[i].x_offset, static_cast<double>(pos[i].y_offset), pen});
      pen += pos[i].x_advance;
      // Tracking is added between clusters but not after the last one, so `width` ends at the last
      // glyph's advance. For example, two single-glyph clusters of advance 500 with tracking 50
      // give a width of 1050.
      const bool clusterEnds = i + 1 == n || info[i + 1].cluster != info[i].cluster;
      if (clusterEnds && i + 1 < n) pen += tracking;
    }
    line.width = pen;
    hb_buffer_destroy(buffer);
    return line;
  }
};

// UTF-8 characters of a text, each as its bytes.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xxxxxxx gives 1 byte, 110xxxxx gives 2, 1110xxxx
    // gives 3, and 11110xxx gives 4. Any other byte, such as a stray continuation byte, is taken
    // alone, so the loop always advances.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The characters of the cluster a glyph of a shaped line draws.
std::string clusterText(const std::string& text, const Line& line, const Glyph& g) {
  // The cluster ends where the next higher cluster offset starts, or at the end of the text. This
  // does not depend on glyph order.
  std::size_t end = text.size();
  for (const Glyph& o : line.glyphs)
    if (o.cluster > g.cluster) end = std::min<std::size_t>(end, o.cluster);
  return g.cluster < text.size() ? text.substr(g.cluster, end - g.cluster) : std::string();
}

// Lines of one paragraph no wider than `maxWidth` (font units; 0 does not
// wrap): breaks at spaces, a longer word at a cluster.
std::vector<std::string> wrap(const Shaper& shaper, const std::string& paragraph, double maxWidth) {
  // A zero or negative width keeps the whole paragraph on one line.
  if (maxWidth <= 0) return {paragraph};
  std::vector<std::string> words;
  std::size_t start = 0;
  // Words are split at every single space, so consecutive spaces produce empty words that still
  // take a space's width.
  for (std::size_t i = 0; i <= paragraph.size(); ++i)
    if (i == paragraph.size() || paragraph[i] == ' ') {
      words.push_back(paragraph.substr(start, i - start));
      start = i + 1;
    }
  // A joining space costs its own advance plus the tracking added at the cluster boundary before
  // it.
  const double space = shaper.shape(" ").width + shaper.tracking;
  std::vector<std::string> lines;
  std::string line;
  double width = 0.0;
  for (std::string word : words) {
    double w = shaper.shape(word).width;
    // A word moves to a new line when adding a space and the word would pass the width. Nothing is
    // done for a word on an empty line, so a first word always stays.
    if (!line.empty() && width + space + w > maxWidth) {
      lines.push_back(line);
      line.clear();
      width = 0.0;
    }
    // A word wider than the line breaks at a cluster.
    while (line.empty() && w > maxWidth && !word.empty()) {
      const Line shaped = shaper.shape(word);
      // Each entry pairs a cluster's first byte with the pen where the cluster ends, which is the
      // next glyph's `pen` or the line's width for the last cluster.
      std::vector<std::pair<unsigned, double>> clusters;  // start byte, width up to its end
      for (std::size_t i = 0; i < shaped.glyphs.size(); ++i)
        if (i + 1 == shaped.glyphs.size() || shaped.glyphs[i + 1].cluster != shaped.glyphs[i].cluster)
          clusters.push_back({shaped.glyphs[i].cluster, i + 1 < shaped.glyphs.size() ? shaped.glyphs[i + 1].pen : shaped.width});
      // Clusters in the order of the text: left to right for this cut.
      std::size_t cut = 0;
      // The cut goes after the last cluster that still fits. For example, with cluster ends at
      // 400, 800 and 1200 and a width of 1000, the first two clusters stay and the third starts
      // the next piece.
      for (std::size_t k = 0; k + 1 < clusters.size(); ++k)
        if (clusters[k].second <= maxWidth) cut = clusters[k + 1].first;
      if (cut == 0 && clusters.size() > 1) cut = clusters[1].first;  // at least one cluster a line
      // A cut at 0 or at the word's end cannot shorten the word. The word is then placed whole,
      // which also ends this loop.
      if (cut == 0 || cut >= word.size()) break;
      lines.push_back(word.substr(0, cut));
      word = word.substr(cut);
      w = shaper.shape(word).width;
    }
    line += (line.empty() ? "" : " ") + word;
    // The width is measured by shaping the joined line, so kerning and tracking across the new
    // space are included.
    width = shaper.shape(line).width;
  }
  lines.push_back(line);
  return lines;
}

std::string nameOf(hb_face_t* face, hb_ot_name_id_t id) {
  unsigned len = 0;
  len = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, nullptr, nullptr);
  if (len == 0) return {};
  // The first call returns the length without the terminator; the second writes into a buffer with
  // room for it. `size` is updated to the written length, which then trims the string.
  std::string out(len + 1, '\0');
  unsigned size = len + 1;
  hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, out.data());
  out.resize(size);
  return out;
}

}  // namespace

// The result holds the outline loops in output units with the block anchored by the recipe, plus
// its measured size, line and glyph counts, the characters the font lacks, and notices for
// everything cut or left out.
TextLayout layoutText(const Json& r, std::span<const std::uint8_t> fontBytes, std::string_view id,
                      const TextBounds& bounds) {
  const auto font = openFont(fontBytes);
  TextLayout out;
  std::string text = r["text"].get<std::string>();
  const auto chars = characters(text);
  // The cut is made in whole UTF-8 characters by summing their byte lengths, so no character is
  // split.
  if (chars.size() > kMaxTextCharacters) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < kMaxTextCharacters; ++i) bytes += chars[i].size();
    text.resize(bytes);
    out.notices.push_back("text '" + std::string(id) + "': only its first " + std::to_string(kMaxTextCharacters) +
                          " characters are laid out");
  }
  const double upem = font->upem;
  const double size = r["size"].get<double>();
  // `scale` turns font units into output units. Layout works in font units, and only the finished
  // loops and sizes are scaled.
  const double scale = size / upem;
  const double tracking = r["tracking"].get<double>();
  // Tracking in the recipe is a fraction of the em, so it is multiplied by upem into font units.
  const Shaper shaper{font->font, r["kerning"].get<bool>(), tracking == 0.0, tracking * upem};
  hb_font_extents_t extents{};
  hb_font_get_h_extents(font->font, &extents);
  const double ascender = extents.ascender, descender = extents.descender;
  // The line step is the font's ascender-to-descender span plus its line gap, times lineSpacing.
  // HarfBuzz gives descenders as negative values, so the subtraction adds their depth.
  const double lineDistance = (ascender - descender + extents.line_gap) * r["lineSpacing"].get<double>();
  // The wrap width is converted into font units; a maxWidth of 0 stays 0, which does not wrap.
  const double maxWidth = r["maxWidth"].get<double>() / scale;

  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n') {
      std::string paragraph = text.substr(start, i - start);
      // A trailing carriage return is removed, so text with CR LF line endings breaks the same way
      // as text with LF.
      if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
      for (auto& l : wrap(shaper, paragraph, maxWidth)) lines.push_back(std::move(l));
      start = i + 1;
    }
  std::vector<Line> shaped;
  double blockWidth = 0.0;
  std::vector<std::string> missing;
  for (const std::string& l : lines) {
    shaped.push_back(shaper.shape(l));
    blockWidth = std::max(blockWidth, shaped.back().width);
    // Glyph 0 is the font's .notdef. The characters of its cluster, apart from spaces, are
    // recorded as missing.
    for (const Glyph& g : shaped.back().glyphs)
      if (g.id == 0)
        for (const std::string& c : characters(clusterText(l, shaped.back(), g)))
          if (c != " ") missing.push_back(c);
  }
  // `lacking` counts every occurrence, while out.missing keeps each character once, in order of
  // first appearance.
  const std::size_t lacking = missing.size();
  for (const std::string& c : missing)
    if (std::find(out.missing.begin(), out.missing.end(), c) == out.missing.end()) out.missing.push_back(c);
  if (lacking > 0)
    out.notices.push_back("text '" + std::string(id) + "': the font lacks " + std::to_string(lacking) +
                          " of its characters — drawn as the font's .notdef");

  // The first line takes the full ascender-to-descender span, and each further line adds one line
  // step.
  const double blockHeight = lines.empty() ? 0.0 : (ascender - descender) + (lines.size() - 1) * lineDistance;
  const Json& anchor = r["anchor"];
  const std::string h = anchor["h"].get<std::string>(), v = anchor["v"].get<std::string>();
  // Baselines run downward from y = 0 at the top of the block. The anchor moves the block left by
  // all or half its width, and up by all or half its height, to place the chosen point at the
  // origin.
  const double ax = h == "center" ? -blockWidth / 2 : h == "right" ? -blockWidth : 0.0;
  const double ay = v == "middle" ? blockHeight / 2 : v == "bottom" ? blockHeight : 0.0;
  const std::string align = r["align"].get<std::string>();
  const Json& interpolation = r["interpolation"];

  Flatten f;
  f.mode = interpolation["mode"].get<std::string>();
  f.points = interpolation["points"].get<int>();
  f.angle = interpolation["angle"].get<double>();
  f.maxLength = interpolation["maxLength"].get<double>() / scale;
  // Each glyph of the font is counted once (a text repeats its glyphs); a
  // glyph over the bound is left out, and so is everything past the budget.
  std::unordered_map<hb_codepoint_t, std::size_t> pointsOf;
  std::size_t drawn = 0;
  bool spent = false;
  for (std::size_t k = 0; k < shaped.size(); ++k) {
    const Line& line = shaped[k];
    // Each line is aligned inside the widest line's width, so alignment only affects lines shorter
    // than the block.
    const double lx = align == "center" ? (blockWidth - line.width) / 2 : align == "right" ? blockWidth - line.width : 0.0;
    const double baseline = -ascender - static_cast<double>(k) * lineDistance;
    for (const Glyph& g : line.glyphs) {
      ++out.glyphs;
      if (spent) continue;
      // try_emplace finds or inserts a count for the glyph id, so each distinct glyph is measured
      // once however often it repeats.
      const auto [known, fresh] = pointsOf.try_emplace(g.id, 0);
      if (fresh) {
        Flatten c = f.counter();
        hb_font_get_glyph_shape(font->font, g.id, drawFuncs(), &c);
        // The count only includes contours that have been closed, so the final contour is closed
        // here.
        c.close();
        known->second = c.counted;
        if (c.counted > bounds.glyphPoints)
          out.notices.push_back("text '" + std::string(id) + "': glyph for '" + clusterText(lines[k], line, g) +
                                "' has an outline of " + std::to_string(c.counted) + " points (more than " +
                                std::to_string(bounds.glyphPoints) + ") — left out");
      }
      const std::size_t points = known->second;
      // A glyph over the per-glyph bound is skipped at every occurrence, but its notice is added
      // only once.
      if (points > bounds.glyphPoints) continue;
      // The remaining budget is compared rather than drawn + points. drawn never passes
      // textPoints, so the subtraction cannot wrap. Once the budget runs out, all later glyphs are
      // skipped, even small ones, though out.glyphs still counts them.
      if (points > bounds.textPoints - drawn) {
        spent = true;
        out.notices.push_back("text '" + std::string(id) + "': its outlines pass " + std::to_string(bounds.textPoints) +
                              " points — the rest is left out");
        continue;
      }
      drawn += points;
      // Each glyph is drawn at its anchor, line alignment and shaped offset. All of these are in
      // font units, as is the outline HarfBuzz draws.
      f.dx = ax + lx + g.x;
      f.dy = ay + baseline + g.y;
      hb_font_get_glyph_shape(font->font, g.id, drawFuncs(), &f);
      f.close();
    }
  }
  // All loops are scaled only once drawing is complete, turning font units into the recipe's size.
  for (auto& loop : f.loops) {
    for (double& c : loop) c *= scale;
    out.outline.loops.push_back(std::move(loop));
  }
  out.width = blockWidth * scale;
  out.height = blockHeight * scale;
  out.lines = lines.size();
  return out;
}

Json textMeasure(const Json& recipe, std::span<const std::uint8_t> font) {
  Json r;
  try {
    r = normalizeRecipe(recipe);
  } catch (const ProceduralError& e) {
    // Normalization errors are rethrown with the TextFailed kind and the same message.
    throw ProceduralError(ProceduralErrorKind::TextFailed, e.what());
  }
  if (r["type"] != "text")
    throw ProceduralError(ProceduralErrorKind::TextFailed,
                          "textMeasure takes a text recipe, got a " + r["type"].get<std::string>());
  const TextLayout t = layoutText(r, font, "text");
  return Json{{"width", t.width}, {"height", t.height}, {"lines", t.lines}, {"glyphs", t.glyphs},
              {"missing", t.missing}, {"notices", t.notices}};
}

Json textContourOutline(const Json& recipe, std::span<const std::uint8_t> font) {
  const Json r = normalizeRecipe(recipe);
  // A recipe that is not text is handed to contourOutline, which only accepts splines.
  if (r["type"] != "text") return contourOutline(recipe);
  const TextLayout t = layoutText(r, font, "text");
  Json positions = Json::array(), indices = Json::array();
  std::size_t base = 0;
  for (const auto& loop : t.outline.loops) {
    const std::size_t n = loop.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      positions.insert(positions.end(), {Json(loop[2 * i]), Json(loop[2 * i + 1]), Json(0.0)});
      // Each point is joined to the next, and the last to its loop's first. For example, a 3-point
      // loop at base 0 gives edges 0-1, 1-2 and 2-0.
      indices.insert(indices.end(), {Json(base + i), Json(base + (i + 1) % n)});
    }
    base += n;
  }
  return Json{{"positions", std::move(positions)}, {"indices", std::move(indices)}};
}

// Font errors are reported here with the Failed kind instead of TextFailed.
Json fontInfo(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<Font> font;
  try {
    font = openFont(bytes);
  } catch (const ProceduralError& e) {
    throw ProceduralError(ProceduralErrorKind::Failed, e.what());
  }
  hb_face_t* face = font->face;
  // Typographic names are preferred, with the legacy family and subfamily names used when a font
  // lacks them.
  std::string family = nameOf(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (family.empty()) family = nameOf(face, HB_OT_NAME_ID_FONT_FAMILY);
  std::string style = nameOf(face, HB_OT_NAME_ID_TYPOGRAPHIC_SUBFAMILY);
  if (style.empty()) style = nameOf(face, HB_OT_NAME_ID_FONT_SUBFAMILY);
  return Json{{"family", family},
              {"style", style},
              {"fullName", nameOf(face, HB_OT_NAME_ID_FULL_NAME)},
              {"version", nameOf(face, HB_OT_NAME_ID_VERSION_STRING)},
              {"copyright", nameOf(face, HB_OT_NAME_ID_COPYRIGHT)},
              {"license", nameOf(face, HB_OT_NAME_ID_LICENSE)},
              {"licenseUrl", nameOf(face, HB_OT_NAME_ID_LICENSE_URL)},
              {"designer", nameOf(face, HB_OT_NAME_ID_DESIGNER)},
              {"manufacturer", nameOf(face, HB_OT_NAME_ID_MANUFACTURER)},
              {"unitsPerEm", font->upem},
              {"glyphs", hb_face_get_glyph_count(face)}};
}

}  // namespace orbel::core
