// Gradients (colour stops blended linearly, smoothly or in steps) and the
// frame a picture sequence shows.

#include <algorithm>
#include <cmath>

#include "orbel/core/json_fields.h"
#include "orbel/core/material_catalogue.h"
#include "orbel/core/materials.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;

namespace {

// This bounds the result size of sampleGradient.
constexpr std::size_t kMaxGradientSamples = 4096;
constexpr double kFramesPerSceneStep = 60.0;  // the scene runs 60 fixed steps a second

enum class Blend { Linear, Smooth, Step };

struct Stop {
  double position;
  Rgb color;
};

// Once read, stops are sorted by position, and `blend` is the mode every segment uses.
struct ReadGradient {
  std::vector<Stop> stops;
  Blend blend = Blend::Linear;
};

ReadGradient readGradient(const SceneJson& gradient) {
  if (!gradient.is_object()) fail(SceneErrorKind::BadInput, "a gradient must be {\"stops\": [...], \"interpolation\": ...}");
  ReadGradient out;
  const std::string mode = textOf(gradient, "interpolation");
  // An empty interpolation is linear; any other unknown name is an error.
  if (mode == "smooth") out.blend = Blend::Smooth;
  else if (mode == "step") out.blend = Blend::Step;
  else if (!mode.empty() && mode != "linear")
    fail(SceneErrorKind::BadInput, "unknown gradient interpolation '" + mode + "'");
  const SceneJson& stops = fieldOf(gradient, "stops");
  // Stops given as null give a gradient with no stops, which colorAt returns as black.
  if (!stops.is_null() && !stops.is_array()) fail(SceneErrorKind::BadInput, "a gradient's stops must be a list");
  if (stops.is_array()) {
    for (const SceneJson& s : stops) {
      const auto position = scene::numberAt(s, "position");
      const auto color = scene::vec3At(s, "color");
      if (!position || !std::isfinite(*position) || !color)
        fail(SceneErrorKind::BadInput, "a gradient stop is {\"position\": number, \"color\": [r, g, b]}");
      out.stops.push_back({*position, {(*color)[0], (*color)[1], (*color)[2]}});
    }
  }
  // Stops at the same place keep their written order.
  std::stable_sort(out.stops.begin(), out.stops.end(),
                   [](const Stop& a, const Stop& b) { return a.position < b.position; });
  return out;
}

Rgb colorAt(const ReadGradient& g, double t) {
  if (g.stops.empty()) return {0.0, 0.0, 0.0};
  // Colours are clamped outside the stops: t before the first stop gets its colour, and t after
  // the last gets the last colour.
  if (t <= g.stops.front().position) return g.stops.front().color;
  if (t >= g.stops.back().position) return g.stops.back().color;
  // The scan stops at the last stop at or before t. For stops at the same position, this reaches
  // the later-written one, so the colour jumps there. It also keeps b.position above t and above
  // a.position, so the division below is never by zero.
  std::size_t i = 0;
  while (i + 1 < g.stops.size() && g.stops[i + 1].position <= t) ++i;
  const Stop& a = g.stops[i];
  const Stop& b = g.stops[i + 1];
  if (g.blend == Blend::Step) return a.color;
  double u = (t - a.position) / (b.position - a.position);
  // The smooth blend eases in and out. For example, u = 0.25 becomes 0.15625, while u = 0.5 stays
  // 0.5.
  if (g.blend == Blend::Smooth) u = u * u * (3.0 - 2.0 * u);
  return {a.color[0] + (b.color[0] - a.color[0]) * u, a.color[1] + (b.color[1] - a.color[1]) * u,
          a.color[2] + (b.color[2] - a.color[2]) * u};
}

// This fails unless the resolved input is a finite number, so no NaN or infinity reaches the frame
// arithmetic.
double numberInput(const SceneJson& node, const char* name) {
  const SceneJson v = materialNodeInputValue(node, name);
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    fail(SceneErrorKind::BadInput, std::string("the image node's ") + name + " must be a number");
  return v.get<double>();
}

// A missing or non-string choice is empty, and empty falls into the default branch at each use.
std::string choiceInput(const SceneJson& node, const char* name) {
  const SceneJson v = materialNodeInputValue(node, name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

long long floorToWhole(double x) {
  // A position computed as n / fps × fps may land a hair below n.
  const double f = std::floor(x + 1e-9);
  // The clamp keeps the value within the range of long long before conversion. For example,
  // 2.9999999999 becomes 3.
  return static_cast<long long>(std::clamp(f, -9.0e15, 9.0e15));
}

// The remainder is always taken into [0, n) and needs n > 0. For example, wrap(-1, 5) = 4.
long long wrap(long long k, long long n) {
  const long long m = k % n;
  return m < 0 ? m + n : m;
}

}  // namespace

Rgb gradientColor(const SceneJson& gradient, double t) { return colorAt(readGradient(gradient), t); }

std::vector<Rgb> sampleGradient(const SceneJson& gradient, std::size_t count) {
  if (count > kMaxGradientSamples)
    fail(SceneErrorKind::OutOfRange,
         "a gradient takes at most " + std::to_string(kMaxGradientSamples) + " samples, not " + std::to_string(count));
  const ReadGradient g = readGradient(gradient);
  std::vector<Rgb> out;
  out.reserve(count);
  // Samples are spread evenly from 0 to 1 inclusive. For example, count 5 gives t = 0, 0.25, 0.5,
  // 0.75 and 1. A count of 1 samples 0, and a count of 0 gives an empty list.
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(colorAt(g, count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1)));
  return out;
}

SceneJson sampleGradientJson(const SceneJson& gradient, std::size_t count) {
  SceneJson out = SceneJson::array();
  for (const Rgb& c : sampleGradient(gradient, count)) out.push_back(SceneJson::array({c[0], c[1], c[2]}));
  return out;
}

FlipbookFrame flipbookFrame(const SceneJson& imageNode, double clock) {
  if (textOf(imageNode, "type") != "orbel_image") fail(SceneErrorKind::BadInput, "a flipbook plays on an Image Texture node");
  const SceneJson picture = materialNodeInputValue(imageNode, "texture");
  const SceneJson& frames = fieldOf(picture, "frames");
  // Every frame must be a whole number that fits in 32 bits, so the texture cast at the end cannot
  // lose bits.
  if (!frames.is_array() || frames.empty() ||
      !std::all_of(frames.begin(), frames.end(), [](const SceneJson& f) {
        const auto index = scene::wholeOf(f);
        return index && *index <= 0xFFFFFFFFu;
      }))
    fail(SceneErrorKind::BadInput, "the image node holds no sequence of textures to play");
  const auto n = static_cast<long long>(frames.size());

  // The playing range, ends below 0 counted from the last frame.
  auto resolve = [&](double end) {
    // For example, with 10 frames, -1 becomes 9. Values beyond either end are clamped to the first
    // or last frame.
    long long k = floorToWhole(end);
    if (k < 0) k += n;
    return std::clamp(k, 0LL, n - 1);
  };
  const long long first = resolve(numberInput(imageNode, "frameStart"));
  const long long last = resolve(numberInput(imageNode, "frameEnd"));
  // When frameStart is after frameEnd, the range plays backwards.
  const long long step = first <= last ? 1 : -1;
  // This counts the frames in the range, both ends included. For example, first 7 and last 2 give
  // step -1 and length 6.
  const long long length = (last - first) * step + 1;

  double position = 0.0;  // in frames from the start of the range
  if (choiceInput(imageNode, "drive") == "manual") {
    position = numberInput(imageNode, "frame");
  } else {
    if (!std::isfinite(clock)) fail(SceneErrorKind::BadInput, "a flipbook's clock must be a finite number of seconds");
    const std::string timing = choiceInput(imageNode, "timing");
    if (timing == "frame") {
      // This ignores fps; it plays one frame per fixed scene step.
      position = clock * kFramesPerSceneStep;
    } else if (timing == "range") {
      const double from = numberInput(imageNode, "rangeStart");
      const double to = numberInput(imageNode, "rangeEnd");
      // Clock time across [rangeStart, rangeEnd] covers the whole range once. With equal ends, the
      // position jumps from the start to past the end at that time.
      position = to == from ? (clock >= to ? static_cast<double>(length) : 0.0)
                            : (clock - from) / (to - from) * static_cast<double>(length);
    } else {
      const double fps = numberInput(imageNode, "fps");
      if (!(fps > 0.0)) fail(SceneErrorKind::OutOfRange, "fps " + scene::numberText(fps) + " must be above 0 with timing 'second'");
      position = clock * fps;
    }
  }
  // startOffset is added before flooring, so fractional offsets combine with the position.
  const long long k = floorToWhole(position + numberInput(imageNode, "startOffset"));
  long long offset = 0;
  const std::string mode = choiceInput(imageNode, "playMode");
  if (mode == "once") {
    // This holds on the first frame before the range and on the last frame after it.
    offset = std::clamp(k, 0LL, length - 1);
  } else if (mode == "pingPong") {
    // There and back without showing the end frames twice.
    const long long period = 2 * length - 2;
    const long long m = period <= 0 ? 0 : wrap(k, period);
    offset = m < length ? m : period - m;
  } else {
    // This is the default for "loop" and any other mode, repeating the range forwards.
    offset = wrap(k, length);
  }
  FlipbookFrame out;
  // The offset is within [0, length), so the index always lies between first and last, inside the
  // frame list.
  out.index = static_cast<std::size_t>(first + step * offset);
  out.texture = static_cast<std::uint32_t>(*scene::wholeOf(frames[out.index]));
  return out;
}

}  // namespace orbel::core
