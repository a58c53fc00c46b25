// Material graphs: the catalogue as the schema publishes it, the checks a
// graph must pass, and the structural key that packages are matched against.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "orbel/core/material_catalogue.h"
#include "orbel/core/materials.h"

using namespace orbel::core;

namespace {

using Json = SceneJson;

// Builds a material with the id "m" from the given nodes and links; each key of extra is copied on
// top afterwards, so a case can add fields such as alphaMode or channels, or replace id, nodes or
// links.
Json material(Json nodes, Json links, Json extra = Json::object()) {
  Json m = {{"id", "m"}, {"nodes", nodes}, {"links", links}};
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return m;
}

// Entry i of sizes is the size of scene texture i, and std::nullopt marks a texture whose size is
// not known. The unit count is left unset unless the caller passes one, as the texture-unit cases
// do.
ScenePictures pictures(std::vector<std::optional<PictureSize>> sizes, std::optional<unsigned> units = std::nullopt) {
  ScenePictures p;
  p.textures = std::move(sizes);
  p.textureUnits = units;
  return p;
}

// Wraps a texture input value in an orbel_image node: a still {"texture": n}, a sequence from
// sequence(), or a photo slot carrying hostImage.
Json image(Json texture) { return {{"type", "orbel_image"}, {"inputs", {{"texture", texture}}}}; }
Json sequence(std::vector<int> frames) { return {{"frames", frames}}; }

// Checks the rules every catalogue entry must keep, then spot-checks single inputs and the surface
// table.
TEST(MaterialCatalogue, SixteenKindsWithVersionsAndOutputs) {
  const auto& kinds = materialNodeCatalogue();
  ASSERT_EQ(kinds.size(), 16u);
  for (const MaterialNodeSpec& k : kinds) {
    SCOPED_TRACE(std::string(k.type));
    // Noise and gradient are the only kinds at version 2; the other fourteen must report version
    // 1.
    const bool versionTwo = k.type == "orbel_noise" || k.type == "orbel_gradient";
    EXPECT_EQ(k.version, versionTwo ? 2u : 1u);
    // Transform and projection nodes output their own kinds; every other kind outputs a texture.
    const MaterialOutputKind out = k.type == "orbel_transform"    ? MaterialOutputKind::Transform
                                   : k.type == "orbel_projection" ? MaterialOutputKind::Projection
                                                                  : MaterialOutputKind::Texture;
    EXPECT_EQ(k.output, out);
    for (const MaterialInputSpec& in : k.inputs) {
      // A choice input's default must itself be one of its choices, or a node that never writes
      // the input would hold an invalid value.
      if (in.kind == MaterialValueKind::Choice) {
        EXPECT_TRUE(in.hasChoice(in.defaultValue.get<std::string>()));
      }
      // An input that takes links only must accept a link, or it could be fed neither a value nor
      // a link.
      if (in.linkOnly()) {
        EXPECT_TRUE(in.takesLink());
      }
    }
  }
  const MaterialNodeSpec* image = findMaterialNodeSpec("orbel_image");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->label, "Image Texture");
  // The image node's transform input takes only a Transform output, so linking a texture into it
  // must be refused.
  EXPECT_TRUE(image->input("transform")->linkOnly());
  EXPECT_TRUE(image->input("transform")->takes(MaterialOutputKind::Transform));
  EXPECT_FALSE(image->input("transform")->takes(MaterialOutputKind::Texture));
  EXPECT_TRUE(image->input("fps")->animation);
  EXPECT_EQ(image->input("frameEnd")->defaultValue, -1);
  EXPECT_FALSE(image->input("borderMode")->takesLink());
  EXPECT_TRUE(findMaterialNodeSpec("orbel_gradient")->input("texture")->linkOnly());
  EXPECT_TRUE(findMaterialNodeSpec("mix")->input("fg")->takes(MaterialOutputKind::Texture));
  EXPECT_EQ(findMaterialNodeSpec("orbel_noise")->input("noiseType")->choices.size(), 12u);
  EXPECT_EQ(findMaterialNodeSpec("nope"), nullptr);

  // Twelve surface inputs are grouped under six channels; bump belongs to the normal channel,
  // while baseColor has no channel.
  EXPECT_EQ(materialSurfaceInputs().size(), 12u);
  EXPECT_EQ(findMaterialSurfaceInput("bump")->channel, std::optional<std::string_view>("normal"));
  EXPECT_FALSE(findMaterialSurfaceInput("baseColor")->channel.has_value());
  EXPECT_EQ(materialChannels().size(), 6u);
  EXPECT_TRUE(surfaceAccepts(MaterialOutputKind::Texture));
  EXPECT_FALSE(surfaceAccepts(MaterialOutputKind::Projection));
}

TEST(MaterialCatalogue, IsThePublishedSchemaTable) {
  // Reads the published manifest from the source tree and compares the catalogue's node and
  // surface tables with the schema's extension entries, so neither can change without the other.
  std::ifstream file(std::string(ORBEL_SOURCE_DIR) + "/orbel-schema/schema/manifest.v1.json");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const Json schema = Json::parse(text.str());
  const Json ours = materialCatalogueJson();
  EXPECT_EQ(ours["nodes"], schema["x-orbel-material-nodes"]);
  EXPECT_EQ(ours["surface"], schema["x-orbel-material-surface"]);
}

// The lattice default depends on the node's version: a missing version or version 1 reads
// "classic", version 2 reads "palette". An explicit lattice input overrides the version.
TEST(MaterialCatalogue, NoiseLatticeFollowsTheNodeVersion) {
  EXPECT_EQ(materialNodeInputValue({{"type", "orbel_noise"}}, "lattice"), "classic");
  EXPECT_EQ(materialNodeInputValue({{"type", "orbel_noise"}, {"version", 1}}, "lattice"), "classic");
  EXPECT_EQ(materialNodeInputValue({{"type", "orbel_noise"}, {"version", 2}}, "lattice"), "palette");
  EXPECT_EQ(materialNodeInputValue({{"type", "orbel_noise"}, {"inputs", {{"lattice", "palette"}}}}, "lattice"),
            "palette");
  EXPECT_EQ(materialNodeInputValue({{"type", "orbel_noise"}}, "octaves"), 5);
  // A new node is stamped with its kind's current version, so a freshly added noise reads the
  // palette lattice; an unknown type throws SceneError.
  EXPECT_EQ(newMaterialNode("orbel_noise"), (Json{{"type", "orbel_noise"}, {"version", 2}}));
  EXPECT_EQ(newMaterialNode("orbel_gradient")["version"], 2);  // a Gradient added by hand
  EXPECT_THROW(newMaterialNode("orbel_glow"), SceneError);
}

// One graph to check and the exact message expected for it.
struct ProblemCase {
  const char* name;
  Json material;
  ScenePictures pictures;
  const char* message;  // nullptr: the graph has no problem
};

TEST(MaterialGraphProblem, EachCheckWithItsMessage) {
  // Textures 0 and 1 are 64×64 and texture 2 is 64×32, so a sequence that mixes texture 2 with
  // either of the others has frames of two sizes.
  const ScenePictures three = pictures({PictureSize{64, 64}, PictureSize{64, 64}, PictureSize{64, 32}});
  // The twelve noise choices joined with ", ", as the message quotes them; the count matches the
  // 12 asserted in the catalogue test.
  const Json noiseTypes = "perlin, turbulence, circular, chips, voronoi, ridged, veins, warped, marble, rings, cell, spots";
  // 257 frames, one past the 256 a sequence may hold.
  std::vector<int> many(257, 0);
  // Each case expects the one problem materialGraphProblem returns for it. Texture units, worked:
  // a and b read textures 0 and 2, of sizes 64×64 and 64×32, so they need two units; the photo
  // slot c needs one of its own, making 3 against the 2 allowed. Two 64×64 pictures share one
  // unit, so 1 is enough. Frames whose size is unknown are not compared, and fps 0 is refused only
  // with the default timing "second".
  const ProblemCase cases[] = {
      {"a graph that works", material({{"tex", image({{"texture", 0}})}, {"n", {{"type", "orbel_noise"}}},
                                       {"mx", {{"type", "mix"}, {"links", {{"bg", "tex"}, {"mix", "n"}}}}}},
                                      {{"baseColor", "mx"}}),
       three, nullptr},
      {"no nodes", Json{{"id", "m"}}, three, nullptr},
      {"unknown type", material({{"x", {{"type", "orbel_glow"}}}}, Json::object()), three,
       "node 'x' is of unknown type 'orbel_glow'"},
      {"newer version", material({{"n", {{"type", "orbel_noise"}, {"version", 3}}}}, Json::object()), three,
       "node 'n' is orbel_noise version 3, this release reads up to version 2"},
      {"surface link to a missing node", material(Json::object(), {{"baseColor", "ghost"}}), three,
       "'m' links input 'baseColor' to 'ghost', which is not a node of the material"},
      {"node link to a missing node", material({{"mx", {{"type", "mix"}, {"links", {{"fg", "nope"}}}}}}, Json::object()),
       three, "'mx' links input 'fg' to 'nope', which is not a node of the material"},
      {"link into an input that takes none",
       material({{"f", {{"type", "orbel_float"}}}, {"c", {{"type", "orbel_color"}, {"links", {{"color", "f"}}}}}},
                Json::object()),
       three, "node 'c' input 'color' takes no link"},
      {"link into an unknown input",
       material({{"f", {{"type", "orbel_float"}}}, {"c", {{"type", "mix"}, {"links", {{"alpha", "f"}}}}}}, Json::object()),
       three, "node 'c' has no input 'alpha'"},
      {"unknown surface input", material({{"f", {{"type", "orbel_float"}}}}, {{"glow", "f"}}), three,
       "the material has no surface input 'glow'"},
      {"surface input fed a transform", material({{"t", {{"type", "orbel_transform"}}}}, {{"baseColor", "t"}}), three,
       "'m' input 'baseColor' cannot take the output of 't'"},
      {"transform input fed a texture",
       material({{"c", {{"type", "orbel_color"}}}, {"n", {{"type", "orbel_noise"}, {"links", {{"transform", "c"}}}}}},
                Json::object()),
       three, "'n' input 'transform' cannot take the output of 'c'"},
      {"projection input fed a transform",
       material({{"t", {{"type", "orbel_transform"}}}, {"n", {{"type", "orbel_noise"}, {"links", {{"projection", "t"}}}}}},
                Json::object()),
       three, "'n' input 'projection' cannot take the output of 't'"},
      {"cycle",
       material({{"a", {{"type", "mix"}, {"links", {{"fg", "b"}}}}}, {"b", {{"type", "mix"}, {"links", {{"fg", "a"}}}}}},
                {{"baseColor", "a"}}),
       three, "node 'a' is part of a cycle"},
      {"node linked to itself", material({{"a", {{"type", "orbel_invert"}, {"links", {{"input", "a"}}}}}}, Json::object()),
       three, "node 'a' is part of a cycle"},
      {"unknown input", material({{"n", {{"type", "orbel_noise"}, {"inputs", {{"wobble", 1}}}}}}, Json::object()), three,
       "node 'n' has no input 'wobble'"},
      {"colour of the wrong shape", material({{"c", {{"type", "orbel_color"}, {"inputs", {{"color", "red"}}}}}}, Json::object()),
       three, "node 'c' input 'color' must be a colour of 3 or 4 numbers"},
      {"number of the wrong shape", material({{"f", {{"type", "orbel_float"}, {"inputs", {{"value", {1, 2}}}}}}}, Json::object()),
       three, "node 'f' input 'value' must be a number"},
      {"value on a link-only input",
       material({{"g", {{"type", "orbel_gradient"}, {"inputs", {{"texture", Json{{"texture", 0}}}}}}}}, Json::object()), three,
       "node 'g' input 'texture' takes links only, not a value"},
      {"choice not in the list", material({{"n", {{"type", "orbel_noise"}, {"inputs", {{"noiseType", "plasma"}}}}}}, Json::object()),
       three, nullptr},  // message built below from the list
      {"sequence of no frames", material({{"img", image(sequence({}))}}, Json::object()), three,
       "node 'img': its sequence has 0 frames — a sequence holds 1 to 256"},
      {"sequence of 257 frames", material({{"img", image(Json{{"frames", many}})}}, Json::object()), three,
       "node 'img': its sequence has 257 frames — a sequence holds 1 to 256"},
      {"frame past the textures", material({{"img", image(sequence({0, 1, 9}))}}, Json::object()), three,
       "node 'img': frame 2 of its sequence is texture 9, the scene has 3"},
      {"still past the textures", material({{"img", image({{"texture", 7}})}}, Json::object()), three,
       "node 'img' reads texture 7, the scene has 3"},
      {"frames of different sizes", material({{"img", image(sequence({0, 2}))}}, Json::object()), three,
       "node 'img': frame 1 of its sequence is 64×32, its first frame 64×64 — the frames of a sequence share one size"},
      {"frames of unknown size", material({{"img", image(sequence({0, 2}))}}, Json::object()),
       pictures({PictureSize{64, 64}, std::nullopt, std::nullopt}), nullptr},
      {"fps 0 with timing second",
       material({{"img", {{"type", "orbel_image"}, {"inputs", {{"texture", sequence({0, 1})}, {"fps", 0}}}}}}, Json::object()),
       three, "node 'img': fps 0 must be above 0 with timing 'second'"},
      {"fps 0 with timing frame",
       material({{"img", {{"type", "orbel_image"}, {"inputs", {{"texture", sequence({0, 1})}, {"fps", 0}, {"timing", "frame"}}}}}},
                Json::object()),
       three, nullptr},
      {"too many texture units",
       material({{"a", image({{"texture", 0}})}, {"b", image({{"texture", 2}})},
                 {"c", image({{"hostImage", "photo"}, {"revision", 1}, {"width", 10}, {"height", 10}})},
                 {"m1", {{"type", "mix"}, {"links", {{"bg", "a"}, {"fg", "b"}}}}},
                 {"m2", {{"type", "mix"}, {"links", {{"bg", "m1"}, {"fg", "c"}}}}}},
                {{"baseColor", "m2"}}),
       pictures({PictureSize{64, 64}, PictureSize{64, 64}, PictureSize{64, 32}}, 2u),
       "the material needs 3 texture units (a photo slot takes one of its own), the target has 2"},
      {"pictures of one size share a unit",
       material({{"a", image({{"texture", 0}})}, {"b", image({{"texture", 1}})},
                 {"m1", {{"type", "mix"}, {"links", {{"bg", "a"}, {"fg", "b"}}}}}},
                {{"baseColor", "m1"}}),
       pictures({PictureSize{64, 64}, PictureSize{64, 64}}, 1u), nullptr},
  };
  // SCOPED_TRACE puts the case name on any failure reported inside this iteration.
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problem = materialGraphProblem(c.material, c.pictures);
    // This case holds nullptr only because its message is assembled here from noiseTypes, so it is
    // matched by name before the null check.
    if (std::string(c.name) == "choice not in the list") {
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(*problem, "node 'n' input 'noiseType' is 'plasma', which is not one of " + noiseTypes.get<std::string>());
    } else if (c.message) {
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(*problem, c.message);
    } else {
      EXPECT_EQ(problem, std::nullopt);
    }
  }
}

// sequenceProblem checks a sequence without a surrounding graph and takes the node name used in
// its message.
TEST(SequenceProblem, StandsAloneForEditors) {
  const ScenePictures p = pictures({PictureSize{8, 8}, PictureSize{8, 8}, PictureSize{8, 8}, PictureSize{8, 8},
                                    PictureSize{8, 8}, PictureSize{8, 8}});
  // Six textures give indices 0 to 5, so a repeated index 4 is accepted and index 6 is reported as
  // frame 1.
  EXPECT_EQ(sequenceProblem("img", sequence({4, 5, 4}), p), std::nullopt);  // repeats are allowed
  EXPECT_EQ(sequenceProblem("img", sequence({4, 6}), p), "node 'img': frame 1 of its sequence is texture 6, the scene has 6");
  // A frames value that is not an array of indices is still reported rather than thrown.
  EXPECT_TRUE(sequenceProblem("img", Json{{"frames", "all"}}, p).has_value());
}

// The key of a reference material; each edit says whether it needs a new package.
TEST(MaterialGraphKey, StructureChangesItAndValuesDoNot) {
  // The reference graph: a two-frame flipbook, a version-2 noise feeding a gradient and the
  // roughness, and a mix of the flipbook and the gradient on the base colour.
  const Json base = material(
      {{"tex", {{"type", "orbel_image"}, {"inputs", {{"texture", sequence({0, 1})}, {"fps", 24}}}}},
       {"n", {{"type", "orbel_noise"}, {"version", 2}, {"inputs", {{"octaves", 3}}}}},
       {"g", {{"type", "orbel_gradient"}, {"version", 2}, {"links", {{"texture", "n"}}},
              {"inputs", {{"gradient", {{"stops", {{{"position", 0}, {"color", {0, 0, 0}}}, {{"position", 1}, {"color", {1, 0, 0}}}}}}}}}}},
       {"mx", {{"type", "mix"}, {"links", {{"bg", "tex"}, {"fg", "g"}}}, {"inputs", {{"mix", 0.25}}}}}},
      {{"baseColor", "mx"}, {"roughness", "n"}});
  // The key is compared as a string; the Mesh family is part of what it encodes.
  const std::string key = materialGraphKey(base, MaterialFamily::Mesh);
  // rfind with position 0 can match only at the start, so this asserts that the key begins with
  // "g1-".
  EXPECT_EQ(key.rfind("g1-", 0), 0u);

  using Edit = std::function<void(Json&)>;
  // An edit applied to a copy of the base graph, and whether the key must change afterwards.
  struct Case {
    const char* name;
    Edit edit;
    bool changes;
  };
  // Plain values (numbers, colours, stop colours and positions, flat fields, animation inputs)
  // must leave the key alone. Structure (nodes, links, types, choices, disabled, channels,
  // materialType, alphaMode, which pictures are read, the number of gradient stops) must change
  // it.
  const Case cases[] = {
      {"same graph, keys written in another order",
       [](Json& m) {
         // Rebuilds the nodes object with the same entries added in another order; the key must
         // not depend on that order.
         Json nodes = Json::object();
         for (const char* k : {"mx", "g", "n", "tex"}) nodes[k] = m["nodes"][k];
         m["nodes"] = nodes;
       },
       false},
      {"a choice written at its default", [](Json& m) { m["nodes"]["n"]["inputs"]["noiseType"] = "perlin"; }, false},
      {"a number", [](Json& m) { m["nodes"]["n"]["inputs"]["octaves"] = 7; }, false},
      {"a colour", [](Json& m) { m["nodes"]["mx"]["inputs"]["bg"] = {0.2, 0.3, 0.4}; }, false},
      {"a gradient stop's colour", [](Json& m) { m["nodes"]["g"]["inputs"]["gradient"]["stops"][1]["color"] = {0, 1, 0}; }, false},
      {"a gradient stop's position", [](Json& m) { m["nodes"]["g"]["inputs"]["gradient"]["stops"][1]["position"] = 0.7; }, false},
      {"the material's flat fields", [](Json& m) { m["roughness"] = 0.9; m["baseColor"] = {1, 0, 0, 1}; }, false},
      {"a flipbook's animation inputs",
       [](Json& m) {
         // The frame rate, play mode and time scale are values, so a stored package keeps matching
         // when they change.
         m["nodes"]["tex"]["inputs"]["fps"] = 12;
         m["nodes"]["tex"]["inputs"]["playMode"] = "pingPong";
         m["nodes"]["tex"]["inputs"]["timeScale"] = 2;
       },
       false},
      {"a node added", [](Json& m) { m["nodes"]["extra"] = {{"type", "orbel_float"}}; }, true},
      {"a node removed", [](Json& m) { m["nodes"].erase("n"); m["links"].erase("roughness"); m["nodes"]["g"].erase("links"); }, true},
      {"a surface link added", [](Json& m) { m["links"]["metallic"] = "n"; }, true},
      {"a node link removed", [](Json& m) { m["nodes"]["mx"]["links"].erase("fg"); }, true},
      {"a node's type", [](Json& m) { m["nodes"]["mx"]["type"] = "clamp"; }, true},
      {"a choice", [](Json& m) { m["nodes"]["n"]["inputs"]["noiseType"] = "voronoi"; }, true},
      {"disabled", [](Json& m) { m["nodes"]["mx"]["disabled"] = true; }, true},
      {"a channel switched off", [](Json& m) { m["channels"] = {{"emission", false}}; }, true},
      {"materialType", [](Json& m) { m["materialType"] = "unlit"; }, true},
      {"alphaMode", [](Json& m) { m["alphaMode"] = "blend"; }, true},
      {"a different picture", [](Json& m) { m["nodes"]["tex"]["inputs"]["texture"] = sequence({0, 2}); }, true},
      {"a gradient stop added",
       [](Json& m) { m["nodes"]["g"]["inputs"]["gradient"]["stops"].push_back({{"position", 0.5}, {"color", {1, 1, 1}}}); },
       true},
  };
  // Each edit works on its own copy, so no case sees another case's change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json edited = base;
    c.edit(edited);
    EXPECT_EQ(materialGraphKey(edited, MaterialFamily::Mesh) != key, c.changes);
  }
  // The same graph gives a different key for each family, so a package built for one family never
  // matches another.
  EXPECT_NE(materialGraphKey(base, MaterialFamily::Instanced), key);  // worn on another family
  EXPECT_NE(materialGraphKey(base, MaterialFamily::Generated), materialGraphKey(base, MaterialFamily::Instanced));
  // Noise of version 1 reads the classic lattice: another structure than version 2.
  Json older = base;
  // Without a version the noise counts as version 1, whose lattice default is "classic" rather
  // than "palette".
  older["nodes"]["n"].erase("version");
  EXPECT_NE(materialGraphKey(older, MaterialFamily::Mesh), key);
}

TEST(MaterialActiveLinks, OpacityBumpAndChannels) {
  // Two nodes, f and c, feed all five surface links below.
  const Json nodes = {{"f", {{"type", "orbel_float"}}}, {"c", {{"type", "orbel_color"}}}};
  const Json links = {{"opacity", "f"}, {"bump", "f"}, {"normal", "c"}, {"emissive", "c"}, {"baseColor", "c"}};
  // An opaque material ignores its opacity link; the normal map wins over bump.
  EXPECT_EQ(materialActiveLinks(material(nodes, links)),
            (Json{{"normal", "c"}, {"emissive", "c"}, {"baseColor", "c"}}));
  // Both mask and add alpha modes keep the opacity link.
  EXPECT_EQ(materialActiveLinks(material(nodes, links, {{"alphaMode", "mask"}})).count("opacity"), 1u);
  EXPECT_EQ(materialActiveLinks(material(nodes, links, {{"alphaMode", "add"}})).count("opacity"), 1u);
  // Channels switched off drop their links; with the normal channel off, bump goes too.
  EXPECT_EQ(materialActiveLinks(material(nodes, links, {{"channels", {{"emission", false}, {"normal", false}}}})),
            (Json{{"baseColor", "c"}}));
  // With no normal link, a bump link stays active.
  EXPECT_EQ(materialActiveLinks(material(nodes, {{"bump", "f"}})), (Json{{"bump", "f"}}));
}

}  // namespace
