#pragma once

// Render settings as hosts apply them: the default table behind an empty
// record (an absent record leaves each host at its renderer's own defaults),
// quality presets, single edits that turn the preset to "CUSTOM", the ranges a
// host refuses, the pixelation block layout and tone curves for display.
//
//   SceneJson s = applyQualityPreset(defaultRenderSettings(), "HIGH");  // MSAA, TAA, reflections on
//   s = setRenderSetting(s, "fog.enabled", true);                       // qualityPreset "CUSTOM"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/core/scene_error.h"

namespace orbel::core {

// Every option at its default: what an empty `renderSettings` object means.
// Read from the published schema's defaults, so the two cannot drift apart.
const SceneJson& defaultRenderSettings();

// The settings a host applies: nullopt for absent or null `renderSettings`
// (the renderer's own defaults), otherwise the default table with the given
// options over it. Throws SceneError (BadInput) for a record the manifest would
// refuse (unknown option, wrong type), with the reader's message.
std::optional<SceneJson> effectiveRenderSettings(const SceneJson& renderSettings);

// The record as a file keeps it: `pixelation` left out at its defaults and
// `toneMapping.saturation` left out at 1. Null stays null.
SceneJson renderSettingsForFile(const SceneJson& renderSettings);

// Merges a quality preset ("LOW", "MEDIUM", "HIGH", "ULTRA") over the settings
// (null or absent reads as the default table) and sets `qualityPreset`; the
// look of the scene (fog, vignette, bloom on or off and its strength, tone
// mapping, depth of field) stays. "CUSTOM" only sets `qualityPreset`. Throws
// SceneError "unknown quality preset '<name>'".
SceneJson applyQualityPreset(const SceneJson& renderSettings, std::string_view preset);

// Sets one option, addressed as "fog.enabled", "msaa.sampleCount" or
// "antiAliasing" (a JSON pointer "/fog/enabled" reads the same), and turns
// `qualityPreset` to "CUSTOM" when the value changes. Setting `qualityPreset`
// itself applies that preset. Refuses, leaving nothing changed: an unknown
// option ("unknown render setting '<path>'"), a value of the wrong type, a
// range violation (the renderSettingsProblem messages).
SceneJson setRenderSetting(const SceneJson& renderSettings, std::string_view path, const SceneJson& value);

// The first value a host refuses when it applies the settings, or nullopt:
// "toneMapping.saturation = <value> is out of range 0..=2",
// "depthOfField.<field> = <value> is out of range 0..=<max>" (blur caps 0..=32, ring counts 0..=17).
std::optional<std::string> renderSettingsProblem(const SceneJson& renderSettings);

// Pixelation blocks of a finished frame: square blocks of round(size × pixels
// per point) device pixels laid from the top-left corner; the last column and
// row are cut by the frame's edge.
struct PixelationGrid {
  int blockPixels = 1;       // side of a whole block, device pixels
  int columns = 0;
  int rows = 0;
  int lastColumnPixels = 0;  // width of the rightmost column (blockPixels unless cut)
  int lastRowPixels = 0;     // height of the bottom row
  // {"blockPixels","columns","rows","lastColumnPixels","lastRowPixels"}
  SceneJson toJson() const;
};
// viewWidth and viewHeight in device pixels (0 or more); pixelsPerPoint above
// 0; size 1 or more (points). Throws SceneError (OutOfRange) otherwise, e.g.
// "pixelation.size = 0.5 is out of range 1.."
PixelationGrid pixelationGrid(int viewWidth, int viewHeight, double pixelsPerPoint, double size);

enum class ToneMapOperator { Linear, AcesNeutral, PbrNeutral, AgxPunchy, Aces, AcesLegacy, Filmic, DisplayRange };
// "LINEAR", "ACES_NEUTRAL", "PBR_NEUTRAL", "AGX_PUNCHY", "ACES", "ACES_LEGACY",
// "FILMIC", "DISPLAY_RANGE"; anything else is nullopt.
std::optional<ToneMapOperator> parseToneMapOperator(std::string_view text);
std::string_view toneMapOperatorName(ToneMapOperator op);

using Rgb = std::array<double, 3>;
// One linear colour through an operator, as the renderer's colour grading
// applies it in its working colour space (linear Rec. 2020): LINEAR clips to
// 0..1, ACES_NEUTRAL is the generic curve with contrast 1.55, mid grey 0.18 →
// 0.215 and hdrMax 1, PBR_NEUTRAL is Khronos PBR Neutral, FILMIC the fitted
// ACES film curve, ACES and ACES_LEGACY the reference rendering transform with
// a fitted output (the legacy one 1/0.6 brighter), AGX_PUNCHY AgX with the
// Punchy look, DISPLAY_RANGE the false colours by stops around middle grey.
Rgb toneMap(ToneMapOperator op, const Rgb& color);

struct ToneCurveSample {
  double input = 0.0;  // a grey of this value goes in
  Rgb output{};        // what a display shows of it, 0..1 (a colour for DISPLAY_RANGE)
};
// count samples of grey inputs evenly from 0 to maxInput (count 1: just 0).
// Throws SceneError "unknown tone mapping operator '<name>'", and for count
// above 4096 or a maxInput that is not a finite number above 0.
std::vector<ToneCurveSample> toneCurve(std::string_view op, std::size_t count, double maxInput = 1.0);
// [{"input": x, "output": [r, g, b]}, ...]
SceneJson toneCurveJson(std::string_view op, std::size_t count, double maxInput = 1.0);

}  // namespace orbel::core
