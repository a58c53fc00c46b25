// Tone-mapping operators as the renderer defines them, for curves a designer
// reads beside the setting. They work in the renderer's working colour space
// (Rec. 2020, linear). The ACES and AgX transforms move through other colour
// spaces, so a grey may come out with a faint tint; the display range is false
// colour by design.

#include <algorithm>
#include <cmath>

#include "orbel/core/render_settings.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;

namespace {

// 3×3 matrices stored by columns, as colour-science tables list them.
using Mat3 = std::array<double, 9>;

// Matrix times column vector in the column-major layout, where row r, column c is m[c*3 + r].
Rgb mul(const Mat3& m, const Rgb& v) {
  return {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
          m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
}

// Matrix product a·b in the same layout, so mul(mul(a, b), v) applies b first, then a.
Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[k * 3 + r] * b[c * 3 + k];
      out[c * 3 + r] = s;
    }
  return out;
}

// Inverse as the adjugate divided by the determinant. A singular matrix gives det 0, and then the
// entries become infinite or NaN. In this file it is applied only to kAgxOutsetInverse.
Mat3 inverse(const Mat3& m) {
  auto at = [&](int r, int c) { return m[c * 3 + r]; };
  const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                     at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                     at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  Mat3 out{};
  auto set = [&](int r, int c, double v) { out[c * 3 + r] = v / det; };
  set(0, 0, at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1));
  set(0, 1, at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2));
  set(0, 2, at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1));
  set(1, 0, at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2));
  set(1, 1, at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0));
  set(1, 2, at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2));
  set(2, 0, at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  set(2, 1, at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1));
  set(2, 2, at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0));
  return out;
}

double dot(const Rgb& a, const Rgb& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
Rgb grey(double v) { return {v, v, v}; }
double saturate(double v) { return std::clamp(v, 0.0, 1.0); }

// Colour space tables (by columns).
constexpr Mat3 kRec2020ToXyz{0.6369530, 0.2626983, 0.0000000, 0.1446169, 0.6780088,
                             0.0280731, 0.1688558, 0.0592929, 1.0608272};
constexpr Mat3 kXyzToRec2020{1.7166634, -0.6666738, 0.0176425, -0.3556733, 1.6164557,
                             -0.0427770, -0.2533681, 0.0157683, 0.9422433};
constexpr Mat3 kAp1ToXyz{0.6624541811, 0.2722287168, -0.0055746495, 0.1340042065, 0.6740817658,
                         0.0040607335, 0.1561876870, 0.0536895174, 1.0103391003};
constexpr Mat3 kXyzToAp1{1.6410233797,  -0.6636628587, 0.0117218943, -0.3248032942, 1.6153315917,
                         -0.0082844420, -0.2364246952, 0.0167563477, 0.9883948585};
constexpr Mat3 kAp1ToAp0{0.6954522414, 0.0447945634, -0.0055258826, 0.1406786965, 0.8596711185,
                         0.0040252103, 0.1638690622, 0.0955343182, 1.0015006723};
constexpr Mat3 kAp0ToAp1{1.4514393161,  -0.0765537734, 0.0083161484,  -0.2365107469, 1.1762296998,
                         -0.0060324498, -0.2149285693, -0.0996759264, 0.9977163014};
constexpr Rgb kLuminanceAp1{0.272229, 0.674082, 0.0536895};
constexpr Rgb kLuminanceRec2020{0.2627002, 0.6779981, 0.0593017};
constexpr Rgb kLuminanceRec709{0.2126, 0.7152, 0.0722};
constexpr double kHalfMax = 65504.0;  // the largest half-float the renderer keeps

// Built once on first call. Read right to left, the conversion goes from the working space to XYZ,
// then to AP1, then to AP0.
const Mat3& rec2020ToAp0() {
  static const Mat3 m = mul(kAp1ToAp0, mul(kXyzToAp1, kRec2020ToXyz));
  return m;
}
// The way back from AP1 to the working space through XYZ, also built once.
const Mat3& ap1ToRec2020() {
  static const Mat3 m = mul(kXyzToRec2020, kAp1ToXyz);
  return m;
}

// --- ACES (reference rendering transform with a fitted output transform) ---

double acesSaturation(const Rgb& c) {
  // (max − min) / max, with floors so near-black colours stay finite. For example, (0.5, 0.25,
  // 0.25) gives (0.5 − 0.25) / 0.5 = 0.5, and any grey gives 0.
  const double tiny = 1e-5;
  const double lo = std::min({c[0], c[1], c[2]});
  const double hi = std::max({c[0], c[1], c[2]});
  return (std::max(hi, tiny) - std::max(lo, tiny)) / std::max(hi, 1e-2);
}

double acesYc(const Rgb& c) {
  const double r = c[0], g = c[1], b = c[2];
  // The term under the root equals half the sum of the squared channel differences, so it is zero
  // for greys; the max only guards rounding. A grey of 0.3 gives yc = 0.9 / 3 = 0.3.
  const double chroma = std::sqrt(std::max(0.0, b * (b - g) + g * (g - r) + r * (r - b)));
  return (b + g + r + 1.75 * chroma) / 3.0;
}

// A piecewise quadratic S from 0 to 1. It gives 0 at x ≤ −2, 0.5 at x = 0 and 1 at x ≥ 2.
double sigmoidShaper(double x) {
  const double t = std::max(1.0 - std::fabs(x / 2.0), 0.0);
  const double y = 1.0 + (x < 0.0 ? -1.0 : 1.0) * (1.0 - t * t);
  return y / 2.0;
}

// Full gain up to 2/3·mid and none from 2·mid. The middle formula meets both ends: at 2/3·mid it
// gives gain·(1.5 − 0.5) = gain, and at 2·mid it gives gain·0.
double glowGain(double yc, double gain, double mid) {
  if (yc <= 2.0 / 3.0 * mid) return gain;
  if (yc >= 2.0 * mid) return 0.0;
  return gain * (mid / yc - 0.5);
}

double hueDegrees(const Rgb& c) {
  // Greys have no hue and report 0, which also keeps atan2 off (0, 0).
  if (c[0] == c[1] && c[1] == c[2]) return 0.0;
  // atan2 gives degrees in (−180, 180], and the next line shifts them into [0, 360).
  const double hue = std::atan2(std::sqrt(3.0) * (c[1] - c[2]), 2.0 * c[0] - c[1] - c[2]) * 180.0 / 3.14159265358979323846;
  return hue < 0.0 ? hue + 360.0 : hue;
}

double smoothstep01(double x) {
  const double t = saturate(x);
  return t * t * (3.0 - 2.0 * t);
}

// Converts to chromaticity plus Y, raises Y (clamped to 0..kHalfMax) to the power 0.9811, and
// converts back with the same chromaticity. The 1e-5 floors keep the divisions finite for black.
Rgb darkToDimSurround(const Rgb& linear) {
  Rgb xyz = mul(kAp1ToXyz, linear);
  const double sum = std::max(xyz[0] + xyz[1] + xyz[2], 1e-5);
  const double cx = xyz[0] / sum, cy = xyz[1] / sum;
  const double luminance = std::pow(std::clamp(xyz[1], 0.0, kHalfMax), 0.9811);
  const double a = luminance / std::max(cy, 1e-5);
  xyz = {cx * a, luminance, (1.0 - cx - cy) * a};
  return mul(kXyzToAp1, xyz);
}

Rgb aces(const Rgb& color, double brightness) {
  // The steps run in a fixed order: glow, red modifier, desaturation, fitted curve, surround,
  // final desaturation. Each step works on the previous one's output, so reordering them changes
  // the curve.
  Rgb ap0 = mul(rec2020ToAp0(), color);
  // Glow
  const double saturation = acesSaturation(ap0);
  // s is 0 at saturation 0, 0.5 at 0.4, and 1 from 0.8 up.
  const double s = sigmoidShaper((saturation - 0.4) / 0.2);
  // A grey has saturation 0, so s is 0 and the glow is exactly 1: greys pass this step unchanged.
  const double glow = 1.0 + glowGain(acesYc(ap0), 0.05 * s, 0.08);
  for (double& v : ap0) v *= glow;
  // Red modifier
  double centred = hueDegrees(ap0);
  if (centred < -180.0) centred += 360.0;
  if (centred > 180.0) centred -= 360.0;
  // Peaks at hue 0 and falls to 0 beyond ±67.5°, where 1 − |2·centred/135| reaches 0; squaring
  // narrows it further.
  double hueWeight = smoothstep01(1.0 - std::fabs(2.0 * centred / 135.0));
  hueWeight *= hueWeight;
  // Pulls the red channel toward 0.03 by at most 18%, scaled by hue weight and saturation; greys
  // are untouched.
  ap0[0] += hueWeight * saturation * (0.03 - ap0[0]) * (1.0 - 0.82);
  // Rendering space, global desaturation
  Rgb ap1 = mul(kAp0ToAp1, ap0);
  // Negative channels from the AP0 to AP1 matrix are cut to 0 before luminance is taken.
  for (double& v : ap1) v = std::clamp(v, 0.0, kHalfMax);
  // Keeps 96% of the colour and mixes in 4% of its luminance as grey.
  ap1 = mix(grey(dot(ap1, kLuminanceAp1)), ap1, 0.96);
  // brightness scales the input of the fitted curve; ACES_LEGACY passes 1/0.6 here.
  for (double& v : ap1) v *= brightness;
  // Fitted output transform
  Rgb post;
  for (int i = 0; i < 3; ++i) {
    const double x = ap1[static_cast<std::size_t>(i)];
    // A per-channel rational curve that maps 0 to 0, since the numerator has a factor x.
    post[static_cast<std::size_t>(i)] = (x * (2.785085 * x + 0.107772)) / (x * (2.936045 * x + 0.887122) + 0.806889);
  }
  Rgb linear = darkToDimSurround(post);
  // A second desaturation that keeps 93% of the colour.
  linear = mix(grey(dot(linear, kLuminanceAp1)), linear, 0.93);
  return mul(ap1ToRec2020(), linear);
}

// --- AgX with the Punchy look ---

constexpr Mat3 kAgxInset{0.856627153315983,  0.137318972929847, 0.11189821299995,  0.0951212405381588, 0.761241990602591,
                         0.0767994186031903, 0.0482516061458583, 0.101439036467562, 0.811302368396859};
// Stored as the inverse; agxPunchy inverts it once to get the outset matrix.
constexpr Mat3 kAgxOutsetInverse{0.899796955911611, 0.11142098895748,   0.11142098895748,
                                 0.0871996192028351, 0.875575586156966, 0.0871996192028349,
                                 0.013003424885555,  0.0130034248855548, 0.801379391839686};
constexpr double kAgxMinEv = -12.47393;  // log2(2^-10 × 0.18)
constexpr double kAgxMaxEv = 4.026069;   // log2(2^6.5 × 0.18)

double agxContrast(double x) {
  const double x2 = x * x, x4 = x2 * x2, x6 = x4 * x2;
  return -17.86 * x6 * x + 78.01 * x6 - 126.7 * x4 * x + 92.06 * x4 - 28.72 * x2 * x + 4.361 * x2 - 0.1718 * x +
         0.002857;
}

Rgb agxPunchy(Rgb v) {
  // Computed on first call and kept.
  static const Mat3 outset = inverse(kAgxOutsetInverse);
  // Negative channels are cut to 0 before the inset.
  for (double& c : v) c = std::max(0.0, c);
  v = mul(kAgxInset, v);
  for (double& c : v) {
    // log2 exposure is mapped linearly so kAgxMinEv goes to 0 and kAgxMaxEv to 1. The 1e-10 floor
    // keeps log2 finite at 0, and saturate limits what the polynomial sees to 0..1.
    c = (std::log2(std::max(c, 1e-10)) - kAgxMinEv) / (kAgxMaxEv - kAgxMinEv);
    c = agxContrast(saturate(c));
  }
  // luma is taken before the power. Each channel is then raised to 1.35, and its distance from
  // that luma is scaled by 1.4.
  const double luma = dot(v, kLuminanceRec709);
  for (double& c : v) c = luma + 1.4 * (std::pow(std::max(c, 0.0), 1.35) - luma);
  v = mul(outset, v);
  // Negatives are cut to 0 before the 2.2 power so pow stays real.
  for (double& c : v) c = std::pow(std::max(0.0, c), 2.2);
  return v;
}

// --- The renderer's generic curve, as ACES_NEUTRAL parameterises it ---

Rgb generic(const Rgb& x, double contrast, double midGrayIn, double midGrayOut, double hdrMax) {
  // The scales are chosen so that midGrayIn maps to midGrayOut and hdrMax maps to 1. With p =
  // x^contrast, the output is outputScale·p / (p + inputScale), and p = a and p = b give exactly
  // those two values. The ACES_NEUTRAL call therefore sends 0.18 to 0.215 and 1 to 1.
  const double a = std::pow(midGrayIn, contrast);
  const double b = std::pow(hdrMax, contrast);
  const double c = a - midGrayOut * b;
  const double inputScale = (a * b * (midGrayOut - 1.0)) / c;
  const double outputScale = midGrayOut * (a - b) / c;
  Rgb out;
  for (std::size_t i = 0; i < 3; ++i) {
    const double p = std::pow(std::max(x[i], 0.0), contrast);
    out[i] = outputScale * p / (p + inputScale);
  }
  return out;
}

// --- Khronos PBR Neutral ---

Rgb pbrNeutral(Rgb color) {
  const double startCompression = 0.8 - 0.04;
  const double desaturation = 0.15;
  // Near-black colours, with min below 0.08, get the toe x − 6.25x². At x = 0.08 this is 0.08 −
  // 0.04 = 0.04, so it joins the constant 0.04 used above.
  const double x = std::min({color[0], color[1], color[2]});
  const double offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
  for (double& c : color) c -= offset;
  const double peak = std::max({color[0], color[1], color[2]});
  // Below a peak of 0.76, the offset is the only change.
  if (peak < startCompression) return color;
  const double d = 1.0 - startCompression;
  // At peak = 0.76 this gives 1 − 0.0576/0.24 = 0.76, so the curve is continuous there, and it
  // approaches 1 as peak grows.
  const double newPeak = 1.0 - d * d / (peak + d - startCompression);
  for (double& c : color) c *= newPeak / peak;
  // g grows with how much the peak was compressed, mixing the colour toward a grey at newPeak.
  const double g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
  return mix(color, grey(newPeak), g);
}

// --- False colour by stops around middle grey ---

Rgb displayRange(const Rgb& c) {
  static constexpr Rgb kColors[17] = {
      {0.0, 0.0, 0.0},       {0.0, 0.0, 0.1647},    {0.0, 0.0, 0.3647}, {0.0, 0.0, 0.6647}, {0.0, 0.0, 0.9647},
      {0.0, 0.9255, 0.9255}, {0.0, 0.5647, 0.0},    {0.0, 0.7843, 0.0}, {1.0, 1.0, 0.0},    {0.90588, 0.75294, 0.0},
      {1.0, 0.5647, 0.0},    {1.0, 0.0, 0.0},       {0.8392, 0.0, 0.0}, {1.0, 0.0, 1.0},    {0.6, 0.3333, 0.7882},
      {1.0, 1.0, 1.0},       {1.0, 1.0, 1.0}};
  // Stops of luminance relative to 0.18, shifted by 5 and clamped to 0..15, so luminance 0.18
  // lands on entry 5. A negative luminance gives NaN, which also ends at 0 (black).
  double v = std::log2(dot(c, kLuminanceRec2020) / 0.18);
  v = std::isnan(v) ? 0.0 : std::clamp(v + 5.0, 0.0, 15.0);  // log2(0) is −inf: black
  // v ≤ 15 keeps index + 1 at most 16, the last of the 17 entries.
  const auto index = static_cast<std::size_t>(v);
  return mix(kColors[index], kColors[index + 1], saturate(v - static_cast<double>(index)));
}

struct OperatorName {
  ToneMapOperator op;
  const char* name;
};
// Read both ways: text to operator and operator to text, each taking the first matching entry.
constexpr OperatorName kOperators[] = {
    {ToneMapOperator::Linear, "LINEAR"},         {ToneMapOperator::AcesNeutral, "ACES_NEUTRAL"},
    {ToneMapOperator::PbrNeutral, "PBR_NEUTRAL"}, {ToneMapOperator::AgxPunchy, "AGX_PUNCHY"},
    {ToneMapOperator::Aces, "ACES"},             {ToneMapOperator::AcesLegacy, "ACES_LEGACY"},
    {ToneMapOperator::Filmic, "FILMIC"},         {ToneMapOperator::DisplayRange, "DISPLAY_RANGE"},
};

constexpr std::size_t kMaxCurveSamples = 4096;

}  // namespace

std::optional<ToneMapOperator> parseToneMapOperator(std::string_view text) {
  for (const OperatorName& o : kOperators)
    if (text == o.name) return o.op;
  return std::nullopt;
}

std::string_view toneMapOperatorName(ToneMapOperator op) {
  for (const OperatorName& o : kOperators)
    if (o.op == op) return o.name;
  // An operator missing from the table is named LINEAR.
  return "LINEAR";
}

Rgb toneMap(ToneMapOperator op, const Rgb& color) {
  switch (op) {
    // Linear only clamps each channel to 0..1.
    case ToneMapOperator::Linear: return {saturate(color[0]), saturate(color[1]), saturate(color[2])};
    case ToneMapOperator::AcesNeutral: return generic(color, 1.55, 0.18, 0.215, 1.0);
    case ToneMapOperator::PbrNeutral: return pbrNeutral(color);
    case ToneMapOperator::AgxPunchy: return agxPunchy(color);
    case ToneMapOperator::Aces: return aces(color, 1.0);
    case ToneMapOperator::AcesLegacy: return aces(color, 1.0 / 0.6);
    // A per-channel rational curve, with negatives cut to 0 first so 0 maps to 0.
    case ToneMapOperator::Filmic: {
      Rgb out;
      for (std::size_t i = 0; i < 3; ++i) {
        const double x = std::max(color[i], 0.0);
        out[i] = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
      }
      return out;
    }
    case ToneMapOperator::DisplayRange: return displayRange(color);
  }
  // Reached only for values outside the listed cases.
  return color;
}

// Samples the operator on greys from 0 to maxInput. Unknown names, more than kMaxCurveSamples
// samples, and a non-positive or non-finite maxInput fail. A count of 0 gives an empty list.
std::vector<ToneCurveSample> toneCurve(std::string_view op, std::size_t count, double maxInput) {
  const auto parsed = parseToneMapOperator(op);
  if (!parsed) fail(SceneErrorKind::UnknownName, "unknown tone mapping operator '" + std::string(op) + "'");
  if (count > kMaxCurveSamples)
    fail(SceneErrorKind::OutOfRange,
         "a tone curve takes at most " + std::to_string(kMaxCurveSamples) + " samples, not " + std::to_string(count));
  // Written with ! so that a NaN maxInput fails too.
  if (!(maxInput > 0.0) || !std::isfinite(maxInput))
    fail(SceneErrorKind::OutOfRange, "a tone curve's largest input must be above 0, not " + scene::numberText(maxInput));
  std::vector<ToneCurveSample> samples;
  samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Evenly spaced including both ends: count 5 with maxInput 2 gives 0, 0.5, 1, 1.5 and 2. A
    // single sample sits at 0.
    const double x = count == 1 ? 0.0 : maxInput * static_cast<double>(i) / static_cast<double>(count - 1);
    Rgb y = toneMap(*parsed, grey(x));
    // What a display shows: the frame clips outside 0 to 1.
    for (double& c : y) c = saturate(c);
    samples.push_back({x, y});
  }
  return samples;
}

// The same samples as {input, output: [r, g, b]} records, so it fails on the same inputs as
// toneCurve.
SceneJson toneCurveJson(std::string_view op, std::size_t count, double maxInput) {
  SceneJson out = SceneJson::array();
  for (const ToneCurveSample& s : toneCurve(op, count, maxInput))
    out.push_back({{"input", s.input}, {"output", SceneJson::array({s.output[0], s.output[1], s.output[2]})}});
  return out;
}

}  // namespace orbel::core
