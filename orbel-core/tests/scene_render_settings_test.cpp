// Render settings: the default table, absent versus empty, presets, single
// edits, host-side ranges, pixelation blocks and tone curves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "orbel/core/render_settings.h"
#include "orbel/schema/manifest.h"

using namespace orbel::core;

namespace {

using Json = SceneJson;

// Runs f and returns the text of any SceneError it throws, or the marker "(accepted)" when it
// returns normally; any other exception escapes and fails the test. Tests that care only that a
// call is refused compare against the marker with EXPECT_NE and leave the message text unchecked.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const SceneError& e) {
    return e.what();
  }
  return "(accepted)";
}

// Pins each option of the default table field by field, so a changed default shows up here by name
// rather than as one large diff.
TEST(RenderSettingsDefaults, EveryOptionOfTheTable) {
  const Json& d = defaultRenderSettings();
  EXPECT_EQ(d["qualityPreset"], "MEDIUM");
  EXPECT_EQ(d["antiAliasing"], "FXAA");
  EXPECT_EQ(d["msaa"], (Json{{"enabled", false}, {"sampleCount", 4}}));
  EXPECT_EQ(d["taa"], (Json{{"enabled", false}, {"feedback", 0.12}, {"filterWidth", 1.0}, {"sharpness", 0.0}}));
  EXPECT_EQ(d["dithering"], "TEMPORAL");
  EXPECT_EQ(d["postProcessing"], true);
  EXPECT_EQ(d["shadowingEnabled"], true);
  EXPECT_EQ(d["shadowType"], "PCF");
  EXPECT_EQ(d["vsmShadowOptions"], (Json{{"anisotropy", 0}, {"mipmapping", false}, {"msaaSamples", 1},
                                         {"highPrecision", false}, {"minVarianceScale", 0.5},
                                         {"lightBleedReduction", 0.15}}));
  EXPECT_EQ(d["softShadowOptions"], (Json{{"penumbraScale", 1.0}, {"penumbraRatioScale", 1.0}}));
  EXPECT_EQ(d["ssao"], (Json{{"enabled", false}, {"radius", 0.3}, {"power", 1.0}, {"bias", 0.0005},
                             {"intensity", 1.0}, {"quality", "LOW"}, {"resolution", 0.5}}));
  EXPECT_EQ(d["bloom"], (Json{{"enabled", false}, {"strength", 0.1}, {"resolution", 384}, {"levels", 6},
                              {"threshold", true}, {"highlight", 1000.0}, {"quality", "LOW"}, {"lensFlare", false}}));
  EXPECT_EQ(d["fog"], (Json{{"enabled", false}, {"distance", 0.0}, {"maximumOpacity", 1.0}, {"height", 0.0},
                            {"heightFalloff", 1.0}, {"density", 0.1}, {"fogColorFromIbl", false},
                            {"color", {1, 1, 1}}}));
  EXPECT_EQ(d["vignette"], (Json{{"enabled", false}, {"midPoint", 0.5}, {"roundness", 0.5}, {"feather", 0.5},
                                 {"color", {0, 0, 0}}}));
  EXPECT_EQ(d["toneMapping"], (Json{{"operator", "ACES"}, {"exposure", 0.0}, {"luminanceScaling", false},
                                    {"gamutMapping", false}, {"saturation", 1}}));
  EXPECT_EQ(d["dynamicResolution"], (Json{{"enabled", false}, {"minScale", 0.5}, {"maxScale", 1.0}, {"quality", "LOW"}}));
  EXPECT_EQ(d["depthOfField"], (Json{{"enabled", false}, {"cocScale", 1.0}, {"cocAspectRatio", 1.0},
                                     {"maxApertureDiameter", 0.01}, {"filter", "MEDIAN"}, {"nativeResolution", false},
                                     {"maxForegroundCoc", 0}, {"maxBackgroundCoc", 0}, {"foregroundRingCount", 0},
                                     {"backgroundRingCount", 0}, {"fastGatherRingCount", 0}}));
  EXPECT_EQ(d["screenSpaceReflections"], (Json{{"enabled", false}, {"thickness", 0.1}, {"bias", 0.01},
                                               {"maxDistance", 3.0}, {"stride", 2.0}}));
  EXPECT_EQ(d["pixelation"], (Json{{"enabled", false}, {"size", 8.0}}));
  // The nineteen checks above cover every top-level key, so an option added to the table without a
  // check here fails this count.
  EXPECT_EQ(d.size(), 19u);
}

// A manifest without renderSettings and one with an empty object must stay distinguishable after a
// dump and reparse: the first has no effective settings at all, the second means the whole default
// table.
TEST(RenderSettingsDefaults, AbsentAndEmptyStayApartThroughARoundTrip) {
  // The head leaves the outer object open, so the two manifests differ only in whether a
  // renderSettings member follows.
  const std::string head = R"({"manifestVersion":7,"orbelRuntimeVersion":"0.72.0","scene":{})";
  const Json absent = orbel::schema::parseManifest(head + "}");
  const Json empty = orbel::schema::parseManifest(head + R"(,"renderSettings":{}})");
  // A key holding null counts as absent here, so the parser may either drop the member or keep it
  // as null.
  EXPECT_FALSE(absent.contains("renderSettings") && !absent["renderSettings"].is_null());
  ASSERT_TRUE(empty.contains("renderSettings"));
  // Written and read again, each keeps its meaning.
  const Json absentAgain = orbel::schema::parseManifest(absent.dump());
  const Json emptyAgain = orbel::schema::parseManifest(empty.dump());
  // value() yields a null Json when the key is missing, and effectiveRenderSettings answers null
  // with an empty optional rather than the defaults.
  EXPECT_FALSE(effectiveRenderSettings(absentAgain.value("renderSettings", Json())).has_value());
  EXPECT_EQ(*effectiveRenderSettings(emptyAgain["renderSettings"]), defaultRenderSettings());
  EXPECT_EQ(*effectiveRenderSettings(Json::object()), defaultRenderSettings());
}

// A partial record is merged field by field with the table: fog.enabled comes from the record,
// fog.density 0.1 and the whole bloom option come from the defaults. An unknown top-level key and
// an unsupported enum value are both refused.
TEST(RenderSettingsDefaults, PartialRecordsFillAndBadOnesAreRefused) {
  const Json s = *effectiveRenderSettings({{"fog", {{"enabled", true}}}});
  EXPECT_EQ(s["fog"]["enabled"], true);
  EXPECT_EQ(s["fog"]["density"], 0.1);
  EXPECT_EQ(s["bloom"], defaultRenderSettings()["bloom"]);
  const std::string unknown = refusal([] { effectiveRenderSettings({{"glow", true}}); });
  // Only a substring is checked, so the message may carry more text around the named field.
  EXPECT_NE(unknown.find("renderSettings: unknown field `glow`"), std::string::npos) << unknown;
  EXPECT_NE(refusal([] { effectiveRenderSettings({{"antiAliasing", "MSAA"}}); }), "(accepted)");
}

// renderSettingsForFile omits pixelation and toneMapping.saturation while they equal their
// defaults, yet still writes other options such as bloom even at their defaults. Once pixelation
// differs, the whole option is written, including the unchanged size 8.0; null in gives null out.
TEST(RenderSettingsFile, PixelationAndSaturationAreLeftOutAtTheirDefaults) {
  const Json d = defaultRenderSettings();
  const Json written = renderSettingsForFile(d);
  EXPECT_FALSE(written.contains("pixelation"));
  EXPECT_FALSE(written["toneMapping"].contains("saturation"));
  EXPECT_TRUE(written.contains("bloom"));

  Json on = d;
  on["pixelation"]["enabled"] = true;
  on["toneMapping"]["saturation"] = 1.5;
  const Json kept = renderSettingsForFile(on);
  EXPECT_EQ(kept["pixelation"], (Json{{"enabled", true}, {"size", 8.0}}));  // written whole
  EXPECT_EQ(kept["toneMapping"]["saturation"], 1.5);
  EXPECT_TRUE(renderSettingsForFile(nullptr).is_null());
}

// HIGH raises only quality fields (msaa, taa, screen-space reflections, ssao and bloom quality)
// and leaves the look fields alone: fog colour, bloom on and strength 0.4, the LINEAR operator,
// vignette and depth of field come through exactly as set.
TEST(QualityPresets, HighOverFogKeepsTheLookAndRaisesQuality) {
  Json s = defaultRenderSettings();
  s["fog"]["enabled"] = true;
  s["fog"]["color"] = Json::array({0.2, 0.3, 0.4});
  s["bloom"]["enabled"] = true;
  s["bloom"]["strength"] = 0.4;
  s["toneMapping"]["operator"] = "LINEAR";
  s["vignette"]["enabled"] = true;
  const Json high = applyQualityPreset(s, "HIGH");
  EXPECT_EQ(high["qualityPreset"], "HIGH");
  EXPECT_EQ(high["msaa"]["enabled"], true);
  EXPECT_EQ(high["taa"]["enabled"], true);
  EXPECT_EQ(high["screenSpaceReflections"]["enabled"], true);
  EXPECT_EQ(high["ssao"]["quality"], "MEDIUM");
  EXPECT_EQ(high["bloom"]["quality"], "MEDIUM");
  // The look stays as the designer left it.
  EXPECT_EQ(high["fog"], s["fog"]);
  EXPECT_EQ(high["bloom"]["enabled"], true);
  EXPECT_EQ(high["bloom"]["strength"], 0.4);
  EXPECT_EQ(high["toneMapping"], s["toneMapping"]);
  EXPECT_EQ(high["vignette"], s["vignette"]);
  EXPECT_EQ(high["depthOfField"], s["depthOfField"]);
  // Fields the presets do not name keep their values too.
  EXPECT_EQ(high["msaa"]["sampleCount"], 4);
}

// One row per preset, each applied over the default table. In every row taa follows msaa; only LOW
// turns dynamic resolution on, and only ULTRA switches to PCSS shadows, 512 bloom resolution and a
// 0.75 minimum scale.
TEST(QualityPresets, EachLevelSetsItsRow) {
  struct Row {
    const char* preset;
    bool msaa;
    const char* shadowType;
    int anisotropy;
    bool ssao;
    const char* bloomQuality;
    int bloomResolution;
    bool dynamic;
    double minScale;
    bool ssr;
  };
  for (const Row& r : {Row{"LOW", false, "PCF", 0, false, "LOW", 384, true, 0.5, false},
                       Row{"MEDIUM", false, "PCF", 0, true, "LOW", 384, false, 0.5, false},
                       Row{"HIGH", true, "PCF", 1, true, "MEDIUM", 384, false, 0.5, true},
                       Row{"ULTRA", true, "PCSS", 3, true, "HIGH", 512, false, 0.75, true}}) {
    SCOPED_TRACE(r.preset);
    // Passing null means there are no settings yet, so the result is the default table with the
    // row applied on top.
    const Json s = applyQualityPreset(nullptr, r.preset);  // no settings yet: the table, then the preset
    EXPECT_EQ(s["qualityPreset"], r.preset);
    EXPECT_EQ(s["msaa"]["enabled"], r.msaa);
    EXPECT_EQ(s["taa"]["enabled"], r.msaa);
    EXPECT_EQ(s["shadowType"], r.shadowType);
    EXPECT_EQ(s["vsmShadowOptions"]["anisotropy"], r.anisotropy);
    EXPECT_EQ(s["ssao"]["enabled"], r.ssao);
    EXPECT_EQ(s["bloom"]["quality"], r.bloomQuality);
    EXPECT_EQ(s["bloom"]["resolution"], r.bloomResolution);
    EXPECT_EQ(s["dynamicResolution"]["enabled"], r.dynamic);
    EXPECT_EQ(s["dynamicResolution"]["minScale"], r.minScale);
    EXPECT_EQ(s["screenSpaceReflections"]["enabled"], r.ssr);
    // Each preset result must still pass effectiveRenderSettings, so a preset can never produce a
    // record that validation would refuse.
    EXPECT_TRUE(effectiveRenderSettings(s).has_value());  // still a record a file can hold
  }
  // CUSTOM sets no row; only the qualityPreset label changes.
  const Json custom = applyQualityPreset(defaultRenderSettings(), "CUSTOM");
  Json expected = defaultRenderSettings();
  expected["qualityPreset"] = "CUSTOM";
  EXPECT_EQ(custom, expected);
  EXPECT_EQ(refusal([] { applyQualityPreset(nullptr, "EPIC"); }), "unknown quality preset 'EPIC'");
}

// A path may be dotted or slash-separated. Any edit that changes a value relabels the preset
// CUSTOM, an edit to a value already held keeps the label, and writing qualityPreset itself
// applies that preset's row, as ULTRA bringing PCSS over the edited fog record shows.
TEST(SetRenderSetting, OneChangeMakesThePresetCustom) {
  const Json high = applyQualityPreset(defaultRenderSettings(), "HIGH");
  const Json fog = setRenderSetting(high, "fog.enabled", true);
  EXPECT_EQ(fog["fog"]["enabled"], true);
  EXPECT_EQ(fog["qualityPreset"], "CUSTOM");
  const Json samples = setRenderSetting(high, "/msaa/sampleCount", 8);
  EXPECT_EQ(samples["msaa"]["sampleCount"], 8);
  EXPECT_EQ(samples["qualityPreset"], "CUSTOM");
  // Setting a value it already holds changes nothing, so the preset stays.
  EXPECT_EQ(setRenderSetting(high, "msaa.enabled", true)["qualityPreset"], "HIGH");
  // Setting the preset itself applies it.
  EXPECT_EQ(setRenderSetting(fog, "qualityPreset", "ULTRA")["shadowType"], "PCSS");
}

// Each refusal has a fixed message: unknown paths, including the empty one, name the path; a
// boolean field given the integer 1 is refused rather than converted; numeric ranges print the
// value and an inclusive bound such as 0..=2.
TEST(SetRenderSetting, RefusalsLeaveTheSettingsAlone) {
  const Json s = defaultRenderSettings();
  EXPECT_EQ(refusal([&] { setRenderSetting(s, "fog.glow", true); }), "unknown render setting 'fog.glow'");
  EXPECT_EQ(refusal([&] { setRenderSetting(s, "", true); }), "unknown render setting ''");
  EXPECT_EQ(refusal([&] { setRenderSetting(s, "fog.enabled", 1); }), "render setting 'fog.enabled' takes true or false");
  EXPECT_EQ(refusal([&] { setRenderSetting(s, "toneMapping.saturation", 2.5); }),
            "toneMapping.saturation = 2.5 is out of range 0..=2");
  EXPECT_EQ(refusal([&] { setRenderSetting(s, "depthOfField.maxForegroundCoc", 40); }),
            "depthOfField.maxForegroundCoc = 40 is out of range 0..=32");
  EXPECT_NE(refusal([&] { setRenderSetting(s, "shadowType", "SOFT"); }), "(accepted)");
  // setRenderSetting returns a new record, and the refused calls leave the input still equal to
  // the table.
  EXPECT_EQ(s, defaultRenderSettings());
}

// renderSettingsProblem returns the first range message or nothing. Bounds are inclusive at both
// ends: saturation 0 and 2 pass while 2.25 fails, a CoC of 32 passes while 33 fails, and ring
// counts stop at 17.
TEST(RenderSettingsProblem, RangesAHostRefuses) {
  struct Case {
    const char* option;
    const char* field;
    Json value;
    // A null message marks a case the host must accept.
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"toneMapping", "saturation", 0, nullptr},
      {"toneMapping", "saturation", 2, nullptr},
      {"toneMapping", "saturation", -0.5, "toneMapping.saturation = -0.5 is out of range 0..=2"},
      {"toneMapping", "saturation", 2.25, "toneMapping.saturation = 2.25 is out of range 0..=2"},
      {"depthOfField", "maxForegroundCoc", 32, nullptr},
      {"depthOfField", "maxBackgroundCoc", 33, "depthOfField.maxBackgroundCoc = 33 is out of range 0..=32"},
      {"depthOfField", "foregroundRingCount", 17, nullptr},
      {"depthOfField", "foregroundRingCount", 18, "depthOfField.foregroundRingCount = 18 is out of range 0..=17"},
      {"depthOfField", "backgroundRingCount", 20, "depthOfField.backgroundRingCount = 20 is out of range 0..=17"},
      {"depthOfField", "fastGatherRingCount", 255, "depthOfField.fastGatherRingCount = 255 is out of range 0..=17"},
  };
  for (const Case& c : cases) {
    // The trace names the failing case as option.field = value.
    SCOPED_TRACE(std::string(c.option) + "." + c.field + " = " + c.value.dump());
    Json s = defaultRenderSettings();
    // Each case edits a fresh copy of the table, so one out-of-range value never leaks into the
    // next case.
    s[c.option][c.field] = c.value;
    const auto problem = renderSettingsProblem(s);
    if (c.message) {
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(*problem, c.message);
    } else {
      EXPECT_FALSE(problem.has_value());
    }
  }
}

// Blocks are size × device scale rounded to whole pixels, at least 1. The counts round up: 1000 /
// 16 = 62.5 gives 63 columns whose last is 1000 − 992 = 8 pixels wide, and 600 / 16 = 37.5 gives
// 38 rows whose last is 8 tall.
TEST(Pixelation, BlocksOfRoundedDevicePixels) {
  const Json& d = defaultRenderSettings()["pixelation"];
  // The default size on a 2× screen: 16-pixel blocks, the last column and row cut.
  const PixelationGrid g = pixelationGrid(1000, 600, 2.0, d["size"].get<double>());
  EXPECT_EQ(g.blockPixels, 16);
  EXPECT_EQ(g.columns, 63);
  EXPECT_EQ(g.rows, 38);
  EXPECT_EQ(g.lastColumnPixels, 1000 - 62 * 16);
  EXPECT_EQ(g.lastRowPixels, 600 - 37 * 16);
  EXPECT_EQ(g.toJson()["blockPixels"], 16);

  EXPECT_EQ(pixelationGrid(100, 100, 1.5, 3.0).blockPixels, 5);   // round(4.5) = 5
  EXPECT_EQ(pixelationGrid(100, 100, 0.25, 1.0).blockPixels, 1);  // never below one pixel
  // When the width divides evenly, the last column is a full block (8), not zero.
  const PixelationGrid exact = pixelationGrid(64, 32, 1.0, 8.0);
  EXPECT_EQ(exact.columns, 8);
  EXPECT_EQ(exact.lastColumnPixels, 8);
  // An empty surface gives no columns and a zero-width last column instead of a refusal.
  const PixelationGrid none = pixelationGrid(0, 0, 1.0, 8.0);
  EXPECT_EQ(none.columns, 0);
  EXPECT_EQ(none.lastColumnPixels, 0);

  // A size below one block pixel, a zero scale and a negative width are all refused; the size
  // message gives an open-ended range 1.. .
  EXPECT_EQ(refusal([] { pixelationGrid(10, 10, 1.0, 0.5); }), "pixelation.size = 0.5 is out of range 1..");
  EXPECT_NE(refusal([] { pixelationGrid(10, 10, 0.0, 8.0); }), "(accepted)");
  EXPECT_NE(refusal([] { pixelationGrid(-1, 10, 1.0, 8.0); }), "(accepted)");
}

// count samples are spread evenly from 0 to the max input: five up to 2.0 give 0, 0.5, 1.0, 1.5,
// 2.0. LINEAR returns the input in all three channels, clipped at 1, so the sample at 2.0 outputs
// 1.
TEST(ToneCurve, LinearIsTheSameValueAndClips) {
  const auto curve = toneCurve("LINEAR", 5, 2.0);
  ASSERT_EQ(curve.size(), 5u);
  EXPECT_EQ(curve[1].input, 0.5);
  EXPECT_EQ(curve[1].output, (Rgb{0.5, 0.5, 0.5}));
  EXPECT_EQ(curve[4].output, (Rgb{1.0, 1.0, 1.0}));
  // A single sample sits at input 0, and zero samples give an empty curve rather than a refusal.
  EXPECT_EQ(toneCurve("LINEAR", 1).front().input, 0.0);
  EXPECT_TRUE(toneCurve("LINEAR", 0).empty());
}

// The neutral ACES curve maps 0 to 0, 0.18 to 0.215 and 1 to 1 within 1e-12.
TEST(ToneCurve, AcesNeutralPinsBlackMidGreyAndWhite) {
  const Rgb black = toneMap(ToneMapOperator::AcesNeutral, {0.0, 0.0, 0.0});
  const Rgb mid = toneMap(ToneMapOperator::AcesNeutral, {0.18, 0.18, 0.18});
  const Rgb white = toneMap(ToneMapOperator::AcesNeutral, {1.0, 1.0, 1.0});
  EXPECT_NEAR(black[0], 0.0, 1e-12);
  EXPECT_NEAR(mid[0], 0.215, 1e-12);
  EXPECT_NEAR(white[0], 1.0, 1e-12);
  // Two samples up to 4.0 put sample 1 at input 4.0, where toneCurve clips the output to 1.
  EXPECT_EQ(toneCurve("ACES_NEUTRAL", 2, 4.0)[1].output[0], 1.0);  // above 1 clips
}

// 0.5 loses only the 0.04 offset and gives 0.46; 0.04 sits in the toe, where 6.25 × 0.04² = 0.01.
TEST(ToneCurve, PbrNeutralKeepsMidtonesAndCompressesHighlights) {
  // Above the toe a grey only loses the 0.04 offset until compression starts at 0.76.
  EXPECT_NEAR(toneMap(ToneMapOperator::PbrNeutral, {0.5, 0.5, 0.5})[0], 0.46, 1e-12);
  EXPECT_NEAR(toneMap(ToneMapOperator::PbrNeutral, {0.04, 0.04, 0.04})[0], 6.25 * 0.04 * 0.04, 1e-12);
  const double high = toneMap(ToneMapOperator::PbrNeutral, {4.0, 4.0, 4.0})[0];
  EXPECT_GT(high, 0.9);
  EXPECT_LT(high, 1.0);
  // A saturated colour is pulled toward white as it compresses.
  const Rgb red = toneMap(ToneMapOperator::PbrNeutral, {8.0, 0.2, 0.2});
  EXPECT_LT(red[0], 1.0);
  EXPECT_GT(red[1], 0.2);
}

// Every named operator must start below 0.05, never fall between neighbouring samples beyond a
// 1e-9 rounding slack, and end above 0.75 at input 4.0.
TEST(ToneCurve, EveryOperatorRisesFromBlack) {
  for (const char* op : {"LINEAR", "ACES_NEUTRAL", "PBR_NEUTRAL", "AGX_PUNCHY", "ACES", "ACES_LEGACY", "FILMIC"}) {
    SCOPED_TRACE(op);
    const auto curve = toneCurve(op, 33, 4.0);
    EXPECT_LT(curve.front().output[1], 0.05);
    for (std::size_t i = 1; i < curve.size(); ++i) EXPECT_GE(curve[i].output[1], curve[i - 1].output[1] - 1e-9);
    EXPECT_GT(curve.back().output[1], 0.75);
  }
  // The legacy ACES is the same curve 1/0.6 brighter.
  const double aces = toneMap(ToneMapOperator::Aces, {0.3, 0.3, 0.3})[1];
  const double legacy = toneMap(ToneMapOperator::AcesLegacy, {0.18, 0.18, 0.18})[1];
  EXPECT_NEAR(aces, legacy, 1e-9);
  // The film curve's published fit.
  EXPECT_NEAR(toneMap(ToneMapOperator::Filmic, {1.0, 1.0, 1.0})[0], 2.54 / 3.16, 1e-12);
}

// The colours are compared exactly, so any change to this operator's colour steps fails these
// checks.
TEST(ToneCurve, DisplayRangeShowsStopsAsColours) {
  // Middle grey is cyan, far below it black, far above it white.
  EXPECT_EQ(toneMap(ToneMapOperator::DisplayRange, {0.18, 0.18, 0.18}), (Rgb{0.0, 0.9255, 0.9255}));
  EXPECT_EQ(toneMap(ToneMapOperator::DisplayRange, {0.0, 0.0, 0.0}), (Rgb{0.0, 0.0, 0.0}));
  EXPECT_EQ(toneMap(ToneMapOperator::DisplayRange, {1e6, 1e6, 1e6}), (Rgb{1.0, 1.0, 1.0}));
}

// An unknown operator is refused by name, and an oversized sample count and a negative max input
// are refused too.
TEST(ToneCurve, RefusesUnknownOperatorsAndOddRequests) {
  EXPECT_EQ(refusal([] { toneCurve("REINHARD", 8); }), "unknown tone mapping operator 'REINHARD'");
  EXPECT_NE(refusal([] { toneCurve("LINEAR", 100000); }), "(accepted)");
  EXPECT_NE(refusal([] { toneCurve("LINEAR", 8, -1.0); }), "(accepted)");
  // Each JSON sample holds an input and a three-channel output; with no max input given, the third
  // of three samples sits at input 1.0.
  const Json j = toneCurveJson("FILMIC", 3);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[2]["input"], 1.0);
  EXPECT_EQ(j[2]["output"].size(), 3u);
}

}  // namespace
