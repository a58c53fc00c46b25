// Normalising plain solids takes a quicker road than the manifest reader; it
// must give exactly the record (values, number kinds and key order), the
// notices and the refusals the reader gives, for recipes the editor writes and
// for every shape it hands on to the reader.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orbel/core/procedural.h"

using orbel::core::ProceduralError;
using Json = orbel::core::ProceduralJson;

namespace {

struct Outcome {
  std::string text;  // the record's JSON text, or "refused: <message>"
  std::vector<std::string> kinds;  // each value's JSON type, depth first
  std::vector<std::string> notices;
};

void kindsOf(const Json& j, std::vector<std::string>& out) {
  out.push_back(j.type_name() + std::string(j.is_number_unsigned() ? "/unsigned" : j.is_number_integer() ? "/signed" : ""));
  if (j.is_structured())
    for (const auto& item : j) kindsOf(item, out);
}

template <class Normalize>
Outcome outcomeOf(const Json& recipe, Normalize normalize) {
  Outcome o;
  try {
    const Json r = normalize(recipe, &o.notices);
    o.text = r.dump();
    kindsOf(r, o.kinds);
  } catch (const ProceduralError& e) {
    o.text = std::string("refused: ") + e.what();
  }
  return o;
}

Json sphere(Json extra) {
  Json r = {{"type", "sphere"}, {"radius", 0.5}, {"segments", 64}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

}  // namespace

TEST(ProceduralNormalize, PlainSolidsComeOutAsTheManifestReaderGivesThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Json> table = {
      // defaults filled, numbers of every kind, keys in any order
      {{"type", "sphere"}, {"radius", 0.5}, {"segments", 64}},
      {{"segments", 24}, {"type", "sphere"}, {"radius", 1}},
      sphere({{"radius", -3}, {"segments", -7}}),
      sphere({{"radius", 1e9}, {"segments", 1000}, {"topology", "hexahedron"}}),
      sphere({{"segments", 3.49}, {"topology", "icosahedron"}}),
      sphere({{"segments", 2.5}, {"topology", "hemisphere"}}),
      sphere({{"radius", 2.0}, {"segments", 0}, {"topology", "tetrahedron"}}),
      sphere({{"radius", -0.0}}),
      {{"type", "cube"}, {"size", {1, 2, 3}}, {"segments", {1, 1, 1}}},
      {{"type", "cube"}, {"size", {0.0, -1, 1e7}}, {"segments", {0, 500, 2.6}}, {"fillet", Json::object()}},
      {{"type", "cube"}, {"fillet", {{"segments", 99}, {"enabled", true}}}, {"size", {1, 1, 1}}, {"segments", {2, 2, 2}}},
      {{"type", "cube"}, {"size", {1, 0.2, 1}}, {"segments", {3, 2, 1}}, {"fillet", {{"enabled", true}, {"radius", 5}, {"segments", 7.4}, {"profile", nullptr}}}},
      {{"type", "plane"}, {"size", {2, 2}}, {"segments", {10, 10}}},
      {{"type", "plane"}, {"orientation", "negZ"}, {"segments", {-1, 1e6}}, {"size", {1e-9, 3.5}}},
      // shapes the quick road hands on to the reader
      {{"type", "cube"}, {"size", {2, 1, 1}}, {"segments", {1, 1, 1}},
       {"fillet", {{"enabled", true}, {"radius", 0.25}, {"segments", 6},
                   {"profile", {{"points", {{{"x", 0}, {"y", 1.5}}, {{"x", 1}, {"y", 0}}}}}}}}},
      sphere({{"radius", nan}}),
      sphere({{"radius", inf}}),
      sphere({{"colour", "red"}}),
      sphere({{"radius", "big"}}),
      sphere({{"topology", "torus"}}),
      sphere({{"topology", 3}}),
      {{"type", "sphere"}, {"radius", 0.5}},
      {{"type", "cube"}, {"size", {1, 1}}, {"segments", {1, 1, 1}}},
      {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, "2", 1}}},
      {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}, {"fillet", {{"enabled", 1}}}},
      {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}, {"fillet", {{"depth", 1}}}},
      {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}, {"fillet", nullptr}},
      {{"type", "plane"}, {"size", {1, 1}}, {"segments", {1, 1}}, {"orientation", "up"}},
      {{"type", 7}},
      {{"type", "torus"}},
      {{"radius", 1}},
      Json::array({1, 2}),
      nullptr,
      // not solids: the reader's road as before
      {{"type", "spline"}, {"shape", {{"type", "star"}, {"inner", 0.3}, {"outer", 1}, {"points", 12.2}}}},
      {{"type", "text"}, {"text", "Hi"}, {"font", "01HZX3K9Q7M2N4P6R8S0T1V3W5"}, {"size", -1}},
  };
  for (const Json& recipe : table) {
    SCOPED_TRACE(recipe.dump(-1, ' ', false, Json::error_handler_t::replace));
    const Outcome quick = outcomeOf(recipe, [](const Json& r, std::vector<std::string>* n) {
      return orbel::core::normalizeRecipe(r, n);
    });
    const Outcome reader = outcomeOf(recipe, [](const Json& r, std::vector<std::string>* n) {
      return orbel::core::normalizeRecipeThroughManifest(r, n);
    });
    EXPECT_EQ(quick.text, reader.text);
    EXPECT_EQ(quick.kinds, reader.kinds);
    EXPECT_EQ(quick.notices, reader.notices);
  }
}

TEST(ProceduralNormalize, TheQuickRoadKeepsItsDefaultsAndClampsAcrossCalls) {
  // The reader's defaults are read once and shared: a caller changing its
  // answer must not change the next one.
  Json first = orbel::core::normalizeRecipe({{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}});
  first["fillet"]["radius"] = 9.0;
  first["fillet"]["enabled"] = true;
  const Json second = orbel::core::normalizeRecipe({{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}});
  EXPECT_EQ(second.dump(), orbel::core::normalizeRecipeThroughManifest(
                               {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}})
                               .dump());
  EXPECT_EQ(second["fillet"]["enabled"], false);
}
