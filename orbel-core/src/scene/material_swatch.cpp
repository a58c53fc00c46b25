// A material's swatch: the pictures its base colour reads and a row of linear
// RGB samples across its look, computed from strips of those pictures that
// the host decodes. The graph is followed node by node along one line across
// the swatch; what varies over a surface rather than along a line (noise,
// per-object colours, view-dependent falloff) shows as its steady value.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "orbel/core/json_fields.h"
#include "orbel/core/material_catalogue.h"
#include "orbel/core/material_pictures.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;

namespace {

// Caps the sample count materialSwatch accepts; a larger request fails as out of range before any
// strip is read or any sample is computed.
constexpr std::size_t kMaxSwatchSamples = 4096;
// Past any texture table a scene holds; an index beyond reads as a problem.
constexpr std::uint64_t kMaxNamedTexture = 1u << 20;
// White leaves a base colour unchanged when multiplied, so an unknown strip, a photo slot or a
// missing flat texture reads as white; black is what a missing node, a cycle or an unknown node
// type yields.
const Rgb kWhite = {1.0, 1.0, 1.0};
const Rgb kBlack = {0.0, 0.0, 0.0};

// Looks up a slug in the material's "nodes" object; a non-string slug, a missing nodes object, an
// absent key or a non-object entry all give the static null, whose reference stays valid after the
// call.
const SceneJson& nodeOf(const SceneJson& material, const SceneJson& slug) {
  static const SceneJson null;
  const SceneJson& nodes = fieldOf(material, "nodes");
  if (!slug.is_string() || !nodes.is_object()) return null;
  auto it = nodes.find(slug.get<std::string>());
  return it == nodes.end() || !it->is_object() ? null : *it;
}

// Only a literal true disables a node; a missing field, false, 1 or "true" leave it active.
bool disabled(const SceneJson& node) { return fieldOf(node, "disabled") == SceneJson(true); }

// The texture an Image Texture shows on a swatch: its still, or its
// sequence's first frame; nullopt for a photo slot or no picture.
std::optional<std::uint64_t> shownTexture(const SceneJson& node) {
  // A direct "texture" index wins over frames, and frames count only when the list is non-empty
  // and its first entry is a whole number.
  const SceneJson picture = materialNodeInputValue(node, "texture");
  if (const auto t = scene::wholeOf(fieldOf(picture, "texture"))) return t;
  const SceneJson& frames = fieldOf(picture, "frames");
  if (frames.is_array() && !frames.empty()) return scene::wholeOf(frames[0]);
  return std::nullopt;
}

std::string choiceOf(const SceneJson& node, const char* input) {
  const SceneJson v = materialNodeInputValue(node, input);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Any colour space other than the exact string "linear", including a missing value, counts as
// sRGB.
bool srgbOf(const SceneJson& node) { return materialNodeInputValue(node, "colorSpace") != SceneJson("linear"); }

// A weighted sum of the channels with green weighted most, used wherever a colour must become one
// number.
double brightness(const Rgb& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }
Rgb grey(double v) { return {v, v, v}; }
// t is not clamped, so values outside 0..1 extrapolate: lerp from 0 to 1 with t = 2 gives 2 on
// each channel.
Rgb lerp(const Rgb& a, const Rgb& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
template <class F>
Rgb each(const Rgb& c, F f) {
  return {f(c[0]), f(c[1]), f(c[2])};
}

using Strips = std::map<std::uint64_t, std::vector<Rgb>>;

// Null means no strips; any other value must be an object keyed by decimal texture index, each
// holding a non-empty list of finite [r, g, b] numbers, or the call fails as bad input.
Strips readStrips(const SceneJson& strips) {
  Strips out;
  if (strips.is_null()) return out;
  if (!strips.is_object()) fail(SceneErrorKind::BadInput, "swatch strips must be {\"<texture>\": [[r, g, b], ...]}");
  for (auto it = strips.begin(); it != strips.end(); ++it) {
    std::uint64_t index = 0;
    const std::string& key = it.key();
    // Keys must be 1 to 9 decimal digits, so stoull cannot overflow and signs, spaces or hex are
    // refused; "007" passes and reads as 7.
    if (key.empty() || key.size() > 9 || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
      fail(SceneErrorKind::BadInput, "swatch strips: '" + key + "' is not a texture index");
    index = std::stoull(key);
    const SceneJson& list = it.value();
    // Refusing an empty list here lets strip() rely on n being at least 1 when it computes n - 1.
    if (!list.is_array() || list.empty())
      fail(SceneErrorKind::BadInput, "swatch strips: texture " + key + " needs a list of [r, g, b] samples");
    std::vector<Rgb> samples;
    for (const SceneJson& s : list) {
      if (!s.is_array() || s.size() != 3 || !std::all_of(s.begin(), s.end(), [](const SceneJson& c) {
            return c.is_number() && std::isfinite(c.get<double>());
          }))
        fail(SceneErrorKind::BadInput, "swatch strips: texture " + key + " needs a list of [r, g, b] samples");
      samples.push_back({s[0].get<double>(), s[1].get<double>(), s[2].get<double>()});
    }
    out[index] = std::move(samples);
  }
  return out;
}

// Evaluates the graph at one position u; materialSwatch sets u before each evaluate call and
// reuses one evaluator for all samples, and visiting is empty again after each top-level call
// because evaluate erases what it inserts.
struct Evaluator {
  const SceneJson& material;
  const Strips& strips;
  double u = 0.0;                 // position across the swatch, 0..1
  std::set<std::string> visiting;  // a cycle reads as black

  // Picks the sample whose column holds u: with 10 samples and u = 0.125, floor(1.25) gives sample
  // 1, and the min keeps u = 1 on the last sample.
  Rgb strip(std::uint64_t texture) const {
    auto it = strips.find(texture);
    if (it == strips.end()) return kWhite;
    const auto n = it->second.size();
    const auto i = std::min(n - 1, static_cast<std::size_t>(std::floor(u * static_cast<double>(n))));
    return it->second[i];
  }

  // A number becomes grey, a bool 0 or 1, and an array of at least three numbers uses its first
  // three; anything else is black.
  Rgb valueColor(const SceneJson& v) const {
    if (v.is_number()) return grey(v.get<double>());
    if (v.is_boolean()) return grey(v.get<bool>() ? 1.0 : 0.0);
    if (v.is_array() && v.size() >= 3 && v[0].is_number() && v[1].is_number() && v[2].is_number())
      return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
    return kBlack;
  }

  // A string under this input name in the node's links wins over the stored value, so a wired
  // input ignores its literal.
  Rgb color(const SceneJson& node, const char* input) {
    const SceneJson& link = fieldOf(fieldOf(node, "links"), input);
    if (link.is_string()) return evaluate(link);
    return valueColor(materialNodeInputValue(node, input));
  }
  // Linked or colour-valued inputs collapse to their brightness, so a linked pure red reads as
  // 0.2126.
  double number(const SceneJson& node, const char* input) {
    const SceneJson& link = fieldOf(fieldOf(node, "links"), input);
    if (link.is_string()) return brightness(evaluate(link));
    const SceneJson v = materialNodeInputValue(node, input);
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return brightness(valueColor(v));
  }

  Rgb evaluate(const SceneJson& slug) {
    const SceneJson& node = nodeOf(material, slug);
    if (node.is_null()) return kBlack;
    const std::string name = slug.get<std::string>();
    // Meeting a slug already on the current path returns black instead of recursing; since the
    // slug is erased afterwards, a node shared by two branches is evaluated for each and not
    // mistaken for a cycle.
    if (!visiting.insert(name).second) return kBlack;
    const Rgb out = evaluateNode(node);
    visiting.erase(name);
    return out;
  }

  // A node without a spec is black; a disabled node of any type takes the pass-through branch
  // before its own formula is reached.
  Rgb evaluateNode(const SceneJson& node) {
    const std::string type = textOf(node, "type");
    const MaterialNodeSpec* spec = findMaterialNodeSpec(type);
    if (!spec) return kBlack;
    if (disabled(node)) {
      // Passes its first texture input through, black without one.
      for (const MaterialInputSpec& in : spec->inputs)
        if (in.takes(MaterialOutputKind::Texture)) {
          const SceneJson& link = fieldOf(fieldOf(node, "links"), std::string(in.name).c_str());
          return link.is_string() ? evaluate(link) : kBlack;
        }
      return kBlack;
    }
    if (type == "orbel_image") {
      const auto texture = shownTexture(node);
      Rgb c = texture ? strip(*texture) : kWhite;  // a photo slot shows its placeholder, white
      const std::string imageType = choiceOf(node, "imageType");
      // "float" collapses the picture to its grey brightness before invert and power apply.
      if (imageType == "float") c = grey(brightness(c));
      if (imageType == "alpha") c = kWhite;  // strips carry no alpha: opaque
      const double invert = number(node, "invert");
      // invert blends toward the negative: 0 keeps c, 1 gives 1 - c, and 0.5 gives 0.5 on every
      // channel.
      c = lerp(c, each(c, [](double x) { return 1.0 - x; }), invert);
      const double power = number(node, "power");
      // power scales every channel linearly: 2 doubles it and 0 makes it black.
      return each(c, [power](double x) { return x * power; });
    }
    if (type == "orbel_color") return color(node, "color");
    if (type == "orbel_float") return grey(number(node, "value"));
    if (type == "orbel_gradient") {
      const SceneJson& link = fieldOf(fieldOf(node, "links"), "texture");
      // Unwired, the gradient is laid out across the swatch.
      const double t = link.is_string() ? brightness(evaluate(link)) : u;
      // A linked t is the brightness of the linked node, so the gradient is looked up by how
      // bright that node is at this u.
      return gradientColor(materialNodeInputValue(node, "gradient"), t);
    }
    if (type == "orbel_gradient_generator") {
      const double repetition = number(node, "repetition");
      // With repetition 2 at u = 0.6, t = 1.2 becomes 1 under "clamp", 0.8 under "mirror" (1 -
      // |1.2 - 1|), and 0.2 under any other mode, which keeps the fractional part.
      double t = u * repetition;
      const std::string mode = choiceOf(node, "repetitionMode");
      if (mode == "clamp") t = std::clamp(t, 0.0, 1.0);
      else if (mode == "mirror") t = 1.0 - std::abs(std::fmod(t, 2.0) - 1.0);
      else t -= std::floor(t);
      const double gamma = number(node, "gamma");
      // A gamma of 0 or below leaves t as it is.
      if (gamma > 0.0) t = std::pow(t, gamma);
      // Blends t toward 1 - t by invert: invert 1 with t = 0.2 gives 0.8.
      return grey(t + (1.0 - 2.0 * t) * number(node, "invert"));
    }
    if (type == "orbel_random_color") return grey(0.5);  // the mean of a clone's grey value
    if (type == "orbel_noise") {
      return grey(0.5 * number(node, "power"));  // its mean, inverted or not
    }
    if (type == "mix") return lerp(color(node, "bg"), color(node, "fg"), number(node, "mix"));
    if (type == "orbel_color_correction") {
      // Steps run in a fixed order: scale by brightness, pull toward the grey of its luminance by
      // saturation (0 gives grey), multiply by gain times 2^exposure (exposure 1 doubles), apply
      // 1/gamma, blend toward the negative by invert, then mask blends from the untouched input to
      // the result.
      const Rgb input = color(node, "input");
      Rgb c = each(input, [&](double x) { return x * number(node, "brightness"); });
      const double lum = brightness(c);
      c = lerp(grey(lum), c, number(node, "saturation"));
      const double gain = number(node, "gain") * std::pow(2.0, number(node, "exposure"));
      c = each(c, [gain](double x) { return x * gain; });
      const double gamma = number(node, "gamma");
      // Channels at or below 0 map to 0, so pow never gets a negative base.
      if (gamma > 0.0) c = each(c, [gamma](double x) { return x > 0.0 ? std::pow(x, 1.0 / gamma) : 0.0; });
      c = lerp(c, each(c, [](double x) { return 1.0 - x; }), number(node, "invert"));
      return lerp(input, c, number(node, "mask"));
    }
    if (type == "orbel_falloff") return grey(number(node, "minimum"));  // a swatch faces the viewer
    if (type == "orbel_invert") return each(color(node, "input"), [](double x) { return 1.0 - x; });
    if (type == "clamp") {
      // Each channel's bounds are sorted with min and max, so swapped minimum and maximum still
      // clamp into the span they cover.
      const Rgb c = color(node, "input"), lo = color(node, "minimum"), hi = color(node, "maximum");
      return {std::clamp(c[0], std::min(lo[0], hi[0]), std::max(lo[0], hi[0])),
              std::clamp(c[1], std::min(lo[1], hi[1]), std::max(lo[1], hi[1])),
              std::clamp(c[2], std::min(lo[2], hi[2]), std::max(lo[2], hi[2]))};
    }
    if (type == "orbel_range") {
      const double inMin = number(node, "inputMin"), inMax = number(node, "inputMax");
      const double outMin = number(node, "outputMin"), outMax = number(node, "outputMax");
      // The clamp input is read as a number and counts as on from 0.5 up.
      const bool clamped = number(node, "clamp") >= 0.5;
      return each(color(node, "input"), [&](double x) {
        // Inputs 0.2..0.6 and outputs 0..1 send x = 0.5 to 0.75; with an empty input span, x at or
        // above it gives outMax and below it outMin.
        double t = inMax == inMin ? (x >= inMax ? 1.0 : 0.0) : (x - inMin) / (inMax - inMin);
        if (clamped) t = std::clamp(t, 0.0, 1.0);
        return outMin + (outMax - outMin) * t;
      });
    }
    if (type == "orbel_clone_field") return kWhite;  // single objects and untouched clones
    return kBlack;  // Transform and Projection bring no colour
  }
};

// Accepts baseColor as three or four numbers and keeps the first three; anything else gives
// nullopt, which materialSwatch turns into white.
std::optional<Rgb> factorOf(const SceneJson& material) {
  if (const auto c = scene::vec3At(material, "baseColor")) return Rgb{(*c)[0], (*c)[1], (*c)[2]};
  const SceneJson& v = fieldOf(material, "baseColor");
  if (v.is_array() && v.size() == 4 && v[0].is_number() && v[1].is_number() && v[2].is_number())
    return Rgb{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
  return std::nullopt;
}

// The node that feeds the base colour, or null when the material draws its
// flat colour (no link, or a graph with a problem draws flat).
// The picture table is not at hand here: every texture the graph names
// counts as present, its size unknown.
SceneJson lookLink(const SceneJson& material) {
  // A non-string link is returned as it is, and both callers treat any non-string as the flat
  // colour.
  SceneJson link = fieldOf(materialActiveLinks(material), "baseColor");
  if (!link.is_string()) return link;
  ScenePictures pictures;
  const SceneJson& nodes = fieldOf(material, "nodes");
  std::uint64_t count = 0;
  // Sizes the picture table to one past the largest named index, so indices 0 and 3 make a table
  // of 4; an index at or over kMaxNamedTexture is left out of the size.
  auto see = [&count](const SceneJson& index) {
    if (const auto i = scene::wholeOf(index); i && *i < kMaxNamedTexture) count = std::max(count, *i + 1);
  };
  if (nodes.is_object())
    for (const SceneJson& node : nodes) {
      const SceneJson& picture = fieldOf(fieldOf(node, "inputs"), "texture");
      see(fieldOf(picture, "texture"));
      const SceneJson& frames = fieldOf(picture, "frames");
      if (frames.is_array())
        for (const SceneJson& f : frames) see(f);
    }
  pictures.textures.resize(static_cast<std::size_t>(count));
  // Returning JSON null drops a graph with a problem back to the flat colour in both callers.
  if (materialGraphProblem(material, pictures)) return nullptr;
  return link;
}

}  // namespace

// Lists the textures the host must decode into strips, each with its sRGB flag; duplicates drop
// per (texture, srgb) pair, so one texture read both ways appears twice.
SceneJson materialSwatchImages(const SceneJson& material) {
  if (!material.is_object()) fail(SceneErrorKind::BadInput, "a material must be an object");
  SceneJson out = SceneJson::array();
  std::set<std::pair<std::uint64_t, bool>> seen;
  auto add = [&](std::uint64_t texture, bool srgb) {
    if (seen.insert({texture, srgb}).second) out.push_back({{"texture", texture}, {"srgb", srgb}});
  };
  const SceneJson link = lookLink(material);
  if (!link.is_string()) {
    // With no usable link only baseColorTexture is listed, always as sRGB.
    if (const auto t = scene::wholeOf(fieldOf(fieldOf(material, "baseColorTexture"), "texture"))) add(*t, true);
    return out;
  }
  // Every Image Texture upstream of the base colour, nearest first.
  std::vector<std::string> queue = {link.get<std::string>()};
  std::set<std::string> visited;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    // visited lets each slug expand once, so cycles and shared nodes end the walk; a slug queued
    // more than once is handled at its first place.
    if (!visited.insert(queue[i]).second) continue;
    const SceneJson& node = nodeOf(material, SceneJson(queue[i]));
    if (node.is_null()) continue;
    // A disabled image adds no texture, but its links are still followed, so pictures wired behind
    // it are listed.
    if (textOf(node, "type") == "orbel_image" && !disabled(node))
      if (const auto t = shownTexture(node)) add(*t, srgbOf(node));
    const SceneJson& links = fieldOf(node, "links");
    if (links.is_object())
      for (auto it = links.begin(); it != links.end(); ++it)
        if (it.value().is_string()) queue.push_back(it.value().get<std::string>());
  }
  return out;
}

// Returns count colours, one per equal column, or an empty vector for count 0; strips are parsed
// and the link resolved once before the loop.
std::vector<Rgb> materialSwatch(const SceneJson& material, std::size_t count, const SceneJson& strips) {
  if (!material.is_object()) fail(SceneErrorKind::BadInput, "a material must be an object");
  if (count > kMaxSwatchSamples)
    fail(SceneErrorKind::OutOfRange,
         "a swatch takes at most " + std::to_string(kMaxSwatchSamples) + " samples, not " + std::to_string(count));
  const Strips read = readStrips(strips);
  const SceneJson link = lookLink(material);
  const Rgb factor = factorOf(material).value_or(kWhite);
  const auto flatTexture = scene::wholeOf(fieldOf(fieldOf(material, "baseColorTexture"), "texture"));

  std::vector<Rgb> out;
  out.reserve(count);
  Evaluator eval{material, read, 0.0, {}};
  for (std::size_t s = 0; s < count; ++s) {
    // Sample s sits at the middle of its 1/count-wide column: (s + 0.5) / count.
    eval.u = (static_cast<double>(s) + 0.5) / static_cast<double>(count);
    // With count 4 the samples sit at u = 0.125, 0.375, 0.625 and 0.875; a linked base colour
    // ignores the factor and the flat texture.
    if (link.is_string()) {
      out.push_back(eval.evaluate(link));  // a linked input replaces the flat colour
    } else {
      const Rgb picture = flatTexture ? eval.strip(*flatTexture) : kWhite;
      // Factor (0.5, 1, 1) over a white strip gives (0.5, 1, 1).
      out.push_back({factor[0] * picture[0], factor[1] * picture[1], factor[2] * picture[2]});
    }
  }
  return out;
}

SceneJson materialSwatchJson(const SceneJson& material, std::size_t count, const SceneJson& strips) {
  SceneJson out = SceneJson::array();
  // Failures from materialSwatch pass through unchanged; each colour becomes one [r, g, b] array.
  for (const Rgb& c : materialSwatch(material, count, strips)) out.push_back(SceneJson::array({c[0], c[1], c[2]}));
  return out;
}

}  // namespace orbel::core
