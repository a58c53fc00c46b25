// Drawing materials: flat defaults, packages that still fit, the notices of
// stale or missing packages, the package records of a scene, gradients and
// flipbooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orbel/core/materials.h"

using namespace orbel::core;

namespace {

using Json = SceneJson;

// Every draw plan below is given these scene pictures: two textures of 32 by 32.
const ScenePictures kTwoPictures = [] {
  ScenePictures p;
  p.textures = {PictureSize{32, 32}, PictureSize{32, 32}};
  return p;
}();

// A material with a small graph and, when asked, a package built for it now.
Json graphMaterial(const std::string& alphaMode = "opaque", bool withPackage = true, unsigned version = kRendererMaterialVersion) {
  // The graph runs noise → gradient → baseColor, two nodes each at version 2.
  Json m = {{"id", "paint"},
            {"alphaMode", alphaMode},
            {"nodes",
             {{"n", {{"type", "orbel_noise"}, {"version", 2}}},
              {"g", {{"type", "orbel_gradient"}, {"version", 2}, {"links", {{"texture", "n"}}}}}}},
            {"links", {{"baseColor", "g"}}}};
  if (withPackage) {
    // The graph key is computed before "compiled" is added, from the material as it stands, so it
    // matches unless a test changes the graph afterwards. Blending is "add" only for the add alpha
    // mode, otherwise "opaque".
    m["compiled"] = {{"mesh",
                      {{"graphKey", materialGraphKey(m, MaterialFamily::Mesh)},
                       {"package", "paint_mesh"},
                       {"materialVersion", version},
                       {"table", {{"blending", alphaMode == "add" ? "add" : "opaque"}}}}}};
  }
  return m;
}

TEST(EffectiveMaterial, OnlyAnIdDrawsLitWhiteAndOpaque) {
  // A material with only an id gets every listed default: lit, opaque white, metallic 0, roughness
  // 0.5, cutoff 0.5, emissive strength 1, IOR 1.5.
  const Json v = effectiveMaterial({{"id", "plain"}});
  EXPECT_EQ(v["materialType"], "lit");
  EXPECT_EQ(v["baseColor"], Json::array({1, 1, 1, 1}));
  EXPECT_EQ(v["metallic"], 0);
  EXPECT_EQ(v["roughness"], 0.5);
  EXPECT_EQ(v["alphaMode"], "opaque");
  EXPECT_EQ(v["alphaCutoff"], 0.5);
  EXPECT_EQ(v["emissiveStrength"], 1);
  EXPECT_EQ(v["ior"], 1.5);

  // With no graph and no package, the plan draws flat, has no graph key and gives no notice.
  const MaterialDrawPlan plan = materialDrawPlan({{"id", "plain"}}, MaterialFamily::Mesh, kTwoPictures);
  EXPECT_FALSE(plan.usesPackage);
  EXPECT_EQ(plan.alphaMode, "opaque");
  EXPECT_TRUE(plan.notices.empty());
  EXPECT_EQ(plan.toJson()["draw"], "flat");
  EXPECT_EQ(plan.toJson()["graphKey"], nullptr);

  // An id containing a space and capitals is refused, and so is a non-record.
  EXPECT_THROW(effectiveMaterial({{"id", "Bad Id"}}), SceneError);
  EXPECT_THROW(effectiveMaterial(Json::array()), SceneError);
}

TEST(MaterialDrawPlan, AddWithoutAPackageDrawsAsBlendCutAtHalf) {
  // Without a package, "add" draws as "blend" with a cutoff of 0.5, whatever cutoff was given
  // (here 0.1).
  const MaterialDrawPlan flat = materialDrawPlan({{"id", "glow"}, {"alphaMode", "add"}, {"alphaCutoff", 0.1}},
                                                 MaterialFamily::Mesh, kTwoPictures);
  EXPECT_FALSE(flat.usesPackage);
  EXPECT_EQ(flat.alphaMode, "blend");
  EXPECT_EQ(flat.alphaCutoff, 0.5);

  // With a current package, "add" is kept. The path is assets/materials/<package>.filamat.
  const MaterialDrawPlan packaged = materialDrawPlan(graphMaterial("add"), MaterialFamily::Mesh, kTwoPictures);
  EXPECT_TRUE(packaged.usesPackage) << (packaged.notices.empty() ? "" : packaged.notices[0]);
  EXPECT_EQ(packaged.alphaMode, "add");
  EXPECT_EQ(packaged.package["path"], "assets/materials/paint_mesh.filamat");
}

TEST(MaterialDrawPlan, PackagesFeedOnlyWhenTheyStillFit) {
  struct Case {
    const char* name;
    Json material;
    MaterialFamily family;
    bool usesPackage;
    const char* notice;  // nullptr: none
  };
  // Changing the noise type invalidates the package. Recolouring gradient stops and changing a
  // flat value such as roughness do not, as the cases below expect.
  Json restyled = graphMaterial();
  restyled["nodes"]["n"]["inputs"] = {{"noiseType", "voronoi"}};
  Json recoloured = graphMaterial();
  recoloured["nodes"]["g"]["inputs"] = {
      {"gradient", {{"stops", {{{"position", 0}, {"color", {0, 0, 1}}}, {{"position", 1}, {"color", {1, 1, 0}}}}}}}};
  recoloured["roughness"] = 0.2;
  Json broken = graphMaterial();
  broken["links"]["baseColor"] = "ghost";
  // Each case lists whether the package is used and its one notice, or nullptr for no notice.
  const Case cases[] = {
      {"a package built for this graph", graphMaterial(), MaterialFamily::Mesh, true, nullptr},
      {"a gradient stop recoloured and a flat value changed", recoloured, MaterialFamily::Mesh, true, nullptr},
      {"a family without a package", graphMaterial(), MaterialFamily::Instanced, false,
       "material 'paint' has no package for instanced objects — it draws flat until it is exported again"},
      {"a choice changed since the export", restyled, MaterialFamily::Mesh, false,
       "material 'paint': its mesh package was built for another graph — it draws flat until it is exported again"},
      {"a package for another renderer", graphMaterial("opaque", true, 9), MaterialFamily::Mesh, false,
       "material 'paint': its package is built for Filament MATERIAL_VERSION 9, this release reads 10"},
      {"a broken graph", broken, MaterialFamily::Mesh, false,
       "material 'paint': 'paint' links input 'baseColor' to 'ghost', which is not a node of the material"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The package comes from the "mesh" entry, so asking for the Instanced family finds none.
    const MaterialDrawPlan plan = materialDrawPlan(c.material, c.family, kTwoPictures);
    EXPECT_EQ(plan.usesPackage, c.usesPackage);
    EXPECT_EQ(plan.toJson()["draw"], c.usesPackage ? "package" : "flat");
    if (c.notice) {
      ASSERT_EQ(plan.notices.size(), 1u);
      EXPECT_EQ(plan.notices[0], c.notice);
    } else {
      EXPECT_TRUE(plan.notices.empty());
    }
    // The package record is null exactly when the plan draws flat.
    EXPECT_EQ(plan.package.is_null(), !c.usesPackage);
  }
}

TEST(MaterialDrawPlan, TransmissionCompilesItsAlphaModeAsOpaque) {
  // Transmission forces "blend" and "add" to compile as "opaque", with one notice naming the
  // replaced mode.
  const MaterialDrawPlan glass = materialDrawPlan({{"id", "glass"}, {"transmission", 0.9}, {"alphaMode", "blend"}},
                                                  MaterialFamily::Mesh, kTwoPictures);
  ASSERT_EQ(glass.notices.size(), 1u);
  EXPECT_EQ(glass.notices[0], "material 'glass': transmission draws in its own pass — alphaMode Blend compiles as Opaque");
  EXPECT_EQ(glass.alphaMode, "opaque");
  const MaterialDrawPlan add = materialDrawPlan({{"id", "glass"}, {"transmission", 0.5}, {"alphaMode", "add"}},
                                                MaterialFamily::Mesh, kTwoPictures);
  EXPECT_EQ(add.notices.at(0), "material 'glass': transmission draws in its own pass — alphaMode Add compiles as Opaque");
  EXPECT_EQ(add.alphaMode, "opaque");
  // With no alphaMode given, there is nothing to replace, so there is no notice.
  EXPECT_TRUE(materialDrawPlan({{"id", "glass"}, {"transmission", 0.9}}, MaterialFamily::Mesh, kTwoPictures).notices.empty());
}

TEST(MaterialPackageRecords, WhatTheSceneCarries) {
  Json stale = graphMaterial();
  stale["id"] = "stale";
  stale["nodes"]["n"]["inputs"] = {{"noiseType", "cell"}};
  // A package name containing "../" is reported as a problem and gets no record.
  Json unsafe = graphMaterial();
  unsafe["id"] = "unsafe";
  unsafe["compiled"]["mesh"]["package"] = "../evil";
  // Of four materials, "plain" has no "compiled" entry and "unsafe" is refused, so two records
  // remain: "paint" and "stale", in manifest order.
  const Json manifest = {{"materialOverrides", {graphMaterial(), stale, unsafe, {{"id", "plain"}}}}};
  const Json records = materialPackageRecords(manifest);
  ASSERT_EQ(records["packages"].size(), 2u);
  const Json& first = records["packages"][0];
  EXPECT_EQ(first["material"], "paint");
  EXPECT_EQ(first["family"], "mesh");
  EXPECT_EQ(first["path"], "assets/materials/paint_mesh.filamat");
  EXPECT_EQ(first["materialVersion"], kRendererMaterialVersion);
  EXPECT_EQ(first["current"], true);
  // "stale" changed its noise type after export, so its record is kept but marked not current.
  EXPECT_EQ(records["packages"][1]["current"], false);
  EXPECT_EQ(records["problems"], Json::array({"material 'unsafe': package name '../evil' is not a plain file name"}));
  // A manifest with no materialOverrides gives an empty package list.
  EXPECT_EQ(materialPackageRecords(Json::object())["packages"], Json::array());
}

TEST(Gradient, LinearSmoothAndStepBlends) {
  // The stops are given out of order, so sampleGradient must sort them by position.
  const Json stops = {{{"position", 1.0}, {"color", {1, 1, 1}}}, {{"position", 0.0}, {"color", {0, 0, 0}}}};  // unsorted
  struct Case {
    const char* interpolation;
    double at25;
  };
  // Five samples fall at 0, 0.25, 0.5, 0.75 and 1. At 0.25: linear gives 0.25. Smooth gives 3t² −
  // 2t³ = 0.1875 − 0.03125 = 0.15625. Step holds the lower stop's colour, 0.
  for (const Case& c : {Case{"linear", 0.25}, Case{"smooth", 0.15625}, Case{"step", 0.0}}) {
    SCOPED_TRACE(c.interpolation);
    const Json g = {{"stops", stops}, {"interpolation", c.interpolation}};
    const std::vector<Rgb> s = sampleGradient(g, 5);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_DOUBLE_EQ(s[1][0], c.at25);
    EXPECT_DOUBLE_EQ(s[0][0], 0.0);
    EXPECT_DOUBLE_EQ(s[4][0], 1.0);  // the last stop's colour at its own position
  }
  // Before the first and after the last stop their colours hold; no stops is black.
  const Json middle = {{"stops", {{{"position", 0.4}, {"color", {1, 0, 0}}}, {{"position", 0.6}, {"color", {0, 0, 1}}}}}};
  EXPECT_EQ(gradientColor(middle, 0.1), (Rgb{1, 0, 0}));
  EXPECT_EQ(gradientColor(middle, 0.9), (Rgb{0, 0, 1}));
  // A gradient without stops samples as black.
  EXPECT_EQ(gradientColor(Json::object(), 0.5), (Rgb{0, 0, 0}));
  // A single sample of "middle" is red, the colour before its first stop.
  EXPECT_EQ(sampleGradientJson(middle, 1), Json::array({Json::array({1.0, 0.0, 0.0})}));
  // An unknown interpolation, a non-numeric position, and a request for 5000 samples are all
  // refused.
  EXPECT_THROW(sampleGradient({{"interpolation", "cubic"}}, 3), SceneError);
  EXPECT_THROW(sampleGradient({{"stops", {{{"position", "x"}}}}}, 3), SceneError);
  EXPECT_THROW(sampleGradient(middle, 5000), SceneError);
}

// The frames listed under texture.frames are the texture indices the flipbook shows, in order.
Json flipbook(std::vector<int> frames, Json inputs = Json::object()) {
  inputs["texture"] = {{"frames", frames}};
  return {{"type", "orbel_image"}, {"inputs", inputs}};
}

// Samples the shown texture at clock times 0, dt, 2·dt and so on.
std::vector<std::uint32_t> played(const Json& node, int steps, double dt) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < steps; ++i) out.push_back(flipbookFrame(node, i * dt).texture);
  return out;
}

TEST(Flipbook, ASequencePlaysItsFramesInOrderAndRepeats) {
  // Default timing: 30 frames a second, looping.
  EXPECT_EQ(played(flipbook({4, 5, 4}), 7, 1.0 / 30.0), (std::vector<std::uint32_t>{4, 5, 4, 4, 5, 4, 4}));
  // One frame per scene step.
  EXPECT_EQ(played(flipbook({4, 5, 4}, {{"timing", "frame"}}), 4, 1.0 / 60.0), (std::vector<std::uint32_t>{4, 5, 4, 4}));
}

TEST(Flipbook, PlayModesRangesAndManualDrive) {
  const std::vector<int> frames{10, 11, 12, 13};
  struct Case {
    const char* name;
    Json inputs;
    std::vector<std::uint32_t> textures;  // at clock 0, 1, 2, … seconds at 1 fps
  };
  // Each case runs at 1 fps, one sample per second. Negative frame numbers count from the end.
  // "range" timing spreads one pass over scene seconds 0 to 2, so clock 1 shows the frame halfway
  // through (12).
  const Case cases[] = {
      {"once holds the last frame", {{"playMode", "once"}}, {10, 11, 12, 13, 13, 13}},
      {"ping-pong shows the end frames once", {{"playMode", "pingPong"}}, {10, 11, 12, 13, 12, 11, 10, 11}},
      {"a range from the second to the last frame", {{"frameStart", 1}, {"frameEnd", -1}}, {11, 12, 13, 11}},
      {"a start after the end plays backwards", {{"frameStart", -1}, {"frameEnd", 0}}, {13, 12, 11, 10, 13}},
      {"a start offset in frames", {{"startOffset", 2}}, {12, 13, 10}},
      {"one pass over two scene seconds", {{"timing", "range"}, {"rangeStart", 0}, {"rangeEnd", 2}, {"playMode", "once"}},
       {10, 12, 13, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json inputs = c.inputs;
    // fps is set after the case's inputs so that every case runs at 1 frame a second.
    inputs["fps"] = 1;
    EXPECT_EQ(played(flipbook(frames, inputs), static_cast<int>(c.textures.size()), 1.0), c.textures);
  }
  // Manual drive shows `frame`, whatever the clock says.
  const Json manual = flipbook(frames, {{"drive", "manual"}, {"frame", 6}});
  // Frame 6 of 4 frames wraps to index 2 (texture 12), whatever the clock.
  EXPECT_EQ(flipbookFrame(manual, 0.0).texture, 12u);
  EXPECT_EQ(flipbookFrame(manual, 99.0).index, 2u);
  // Once running backwards holds the first frame.
  EXPECT_EQ(flipbookFrame(flipbook(frames, {{"playMode", "once"}, {"fps", 1}}), -5.0).texture, 10u);
  // An fps of zero is refused, and so is a texture record that has no frames list.
  EXPECT_THROW(flipbookFrame(flipbook(frames, {{"fps", 0}}), 1.0), SceneError);
  EXPECT_THROW(flipbookFrame({{"type", "orbel_image"}, {"inputs", {{"texture", {{"texture", 0}}}}}}, 0.0), SceneError);
}

}  // namespace
