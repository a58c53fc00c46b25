// The keyable property catalogue: the table of kinds, and the entries of a
// scene holding every kind of object.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "orbel/core/catalogue.h"

namespace orbel::core {
namespace {

using J = CatalogueJson;

// One object of every kind the catalogue knows.
J everyKindScene() {
  // One object of every kind, with values distinct enough to tell bases apart. The node's
  // quaternion is 90° about y. A point and a directional light give different intensity units.
  // "mesh" has no procedural data, and effector "pull" has two field layers.
  return J::parse(R"({
    "nodes": [{"uid": "n1", "translation": [1, 2, 3], "rotation": [0, 0.7071067811865476, 0, 0.7071067811865476],
               "scale": [1, 1, 1], "visible": true,
               "tags": [{"id": "face", "enabled": true, "params": {"type": "lookAtCamera", "upright": true}}]}],
    "cameras": [{"id": "cam", "position": [0, 1, 5], "rotation": [0.1, 0.2, 0.3], "yfov": 0.9, "znear": 0.1,
                 "zfar": 100, "focusDistance": 4, "aperture": 16}],
    "lights": [{"id": "key", "lightType": "point", "color": [1, 0.5, 0.25], "intensity": 800, "range": 10,
                "position": [0, 3, 0], "rotation": [0, 0, 0]},
               {"id": "sun", "lightType": "directional", "intensity": 3}],
    "environmentSettings": {"rotation": [0, 1, 0], "intensity": 30000, "backgroundColor": [0.1, 0.2, 0.3]},
    "renderSettings": {"bloom": {"strength": 0.2}, "fog": {"color": [1, 1, 1]}, "pixelation": {"enabled": false, "size": 8},
                       "toneMapping": {"saturation": 1}},
    "materialOverrides": [{"id": "paint", "baseColor": [1, 0, 0, 1], "roughness": 0.4,
                           "nodes": {"n": {"type": "orbel_noise", "inputs": {"frequency": 3}},
                                     "g": {"type": "orbel_gradient", "inputs": {"gradient": {"stops": [
                                       {"position": 0, "color": [0, 0, 0]}, {"position": 1, "color": [1, 1, 1]}]}}}}}],
    "effectors": [{"id": "pull", "params": {"type": "attract", "point": [0, 1, 0], "strength": 1, "spread": 0},
                   "fields": [{"opacity": 0.5}, {"opacity": 1}]},
                  {"id": "beat", "params": {"type": "sound", "strength": 1, "min": 0, "max": 1,
                                             "position": [0, 0.5, 0], "rotation": [0, 0, 0], "scale": 0}}],
    "fields": [{"id": "ball", "shape": {"type": "sphere", "radius": 2}, "remap": {"enabled": true}}],
    "generators": [{"id": "tree", "kind": "lsystem", "growth": 4, "values": {"angle": 25.7}}],
    "datablocks": [{"uid": "cube", "procedural": {"type": "cube", "size": [1, 2, 3], "segments": [1, 1, 1],
                                                 "fillet": {"enabled": true, "radius": 0.05, "segments": 3}}},
                   {"uid": "mesh"}],
    "deformers": [{"id": "bend", "params": {"type": "bend", "angle": 90, "strength": 0, "size": [2.5, 2.5, 2.5]}}]
  })");
}

// Counts rows by domain: 5 deformer rows and 257 others. insert().second is false for a key
// already seen, so any duplicate row fails.
TEST(PropertyKinds, TableHoldsTheSpecifiedKindsPlusTheBendRows) {
  std::size_t spec = 0, deformer = 0;
  std::set<std::string> keys;
  for (const PropertyKind& k : propertyKinds()) {
    (k.domain == "deformer" ? deformer : spec)++;
    EXPECT_TRUE(keys.insert(propertyKindKey(k)).second) << "twice: " << propertyKindKey(k);
  }
  EXPECT_EQ(spec, 257u);
  EXPECT_EQ(deformer, 5u);
}

// Keys read "domain|subkind|property" with an empty middle when a kind has no subkind. Camera x
// and z axes are labelled P and B, while a node's y stays Y.
TEST(PropertyKinds, LabelsReadDomainSubkindGroupAndProperty) {
  std::map<std::string, std::string> labels;
  for (const PropertyKind& k : propertyKinds()) labels[propertyKindKey(k)] = propertyKindLabel(k);
  EXPECT_EQ(labels["camera||aperture"], "Camera: Depth of field, Aperture");
  EXPECT_EQ(labels["effector|attract|fields/*/opacity"], "Effector (attract): Fields, Field layer N opacity");
  EXPECT_EQ(labels["material|orbel_noise|inputs/frequency"], "Material: Noise, Frequency");
  EXPECT_EQ(labels["camera||rotation.x"], "Camera: Transform, Rotation P");
  EXPECT_EQ(labels["camera||rotation.z"], "Camera: Transform, Rotation B");
  EXPECT_EQ(labels["node||rotation.y"], "Node: Transform, Rotation Y");
}

TEST(PropertyKinds, VersionsFollowWhenEachRowCameIn) {
  std::map<std::string, std::string_view> since;
  for (const PropertyKind& k : propertyKinds()) since[propertyKindKey(k)] = k.since;
  EXPECT_EQ(since["effector|curl|params/timeScale"], "0.9.0");
  EXPECT_EQ(since["effector|pushApart|params/point/1"], "0.9.0");
  EXPECT_EQ(since["render||pixelation/size"], "0.9.0");
  EXPECT_EQ(since["primitive||procedural/shape/sides"], "0.10.0");
  EXPECT_EQ(since["light||intensity"], "0.8.0");
}

// When no entry matches, at() records a failure and returns a shared default entry. The test then
// goes on without dereferencing null.
class EveryKindCatalogue : public ::testing::Test {
 protected:
  PropertyCatalogue cat = PropertyCatalogue::build(everyKindScene());
  const PropertyEntry& at(const std::string& pointer) {
    const PropertyEntry* e = cat.entryAt(pointer);
    EXPECT_NE(e, nullptr) << pointer;
    static PropertyEntry none;
    return e ? *e : none;
  }
};

// Datablocks appear under "primitive" and node tags under "tag", making twelve domains in all.
TEST_F(EveryKindCatalogue, EveryDomainHasEntries) {
  std::set<std::string> domains;
  for (const PropertyEntry& e : cat.entries()) domains.insert(e.domain);
  EXPECT_EQ(domains, (std::set<std::string>{"camera", "deformer", "effector", "environment", "field", "generator", "light",
                                            "material", "node", "primitive", "render", "tag"}));
}

// An axis can be named by index or by letter: translation/1 and translation.y both give 2.
// Pointers use environment_settings and render_settings, not the manifest's key names. The same
// intensity row gives cd for the point light and lx for the directional one.
TEST_F(EveryKindCatalogue, PointersUnitsAndBasesOfEachKind) {
  struct Case {
    const char* pointer;
    J base;
    const char* unit;
  };
  const Case cases[] = {
      {"/node/n1/translation/1", 2.0, "m"},
      {"/node/n1/translation.y", 2.0, "m"},
      {"/cameras/cam/translation/2", 5.0, "m"},
      {"/cameras/cam/rotation/y", 0.2, "rad"},
      {"/cameras/cam/aperture", 16, ""},
      {"/lights/key/color/1", 0.5, ""},
      {"/lights/key/intensity", 800, "cd"},
      {"/lights/sun/intensity", 3, "lx"},
      {"/environment_settings/rotation/y", 1, "rad"},
      {"/environment_settings/background_color/2", 0.3, ""},
      {"/render_settings/bloom/strength", 0.2, ""},
      {"/materialOverrides/paint/roughness", 0.4, ""},
      {"/materialOverrides/paint/nodes/n/inputs/frequency", 3, ""},
      {"/materialOverrides/paint/nodes/g/inputs/gradient/stops/1/position", 1, ""},
      {"/effectors/pull/params/point/1", 1, "m"},
      {"/fields/ball/shape/radius", 2, "m"},
      {"/generators/tree/values/angle", 25.7, "deg"},
      {"/datablocks/cube/procedural/fillet/radius", 0.05, "m"},
      {"/tags/face/params/upright", true, ""},
      {"/deformers/bend/params/angle", 90, "deg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    const PropertyEntry& e = at(c.pointer);
    EXPECT_EQ(propertyUnitName(e.unit), c.unit);
    const auto base = cat.baseOf(c.pointer);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, c.base);
  }
}

// The fillet radius is one scalar pointer. The light colour gets one entry per component (3), and
// the whole background colour entry lists its 3 component pointers.
TEST_F(EveryKindCatalogue, AFilletRadiusHasOnePointerAndALightColourOnePerComponent) {
  EXPECT_EQ(at("/datablocks/cube/procedural/fillet/radius").pointers,
            std::vector<std::string>{"/datablocks/cube/procedural/fillet/radius"});
  int colourRows = 0;
  for (const PropertyEntry& e : cat.entries())
    if (e.target == "/lights/key" && e.property.starts_with("color/")) ++colourRows;
  EXPECT_EQ(colourRows, 3);
  EXPECT_EQ(at("/environment_settings/background_color").pointers.size(), 3u);
}

// Layer entries follow the field list. With two layers, index 2 has no entry.
TEST_F(EveryKindCatalogue, EachFieldLayerOfAnEffectorIsItsOwnEntry) {
  EXPECT_EQ(at("/effectors/pull/fields/0/opacity").base, 0.5);
  EXPECT_EQ(at("/effectors/pull/fields/1/opacity").base, 1);
  EXPECT_EQ(cat.entryAt("/effectors/pull/fields/2/opacity"), nullptr);
}

// Node rotation is stored as a quaternion and read as angles: 90° about y gives π/2 ≈ 1.5707963 on
// y and 0 on x. Only the camera stores angles, so only it is storedEuler.
TEST_F(EveryKindCatalogue, NodeRotationAxesReadTheQuaternionAsAngles) {
  EXPECT_NEAR(cat.baseOf("/node/n1/rotation/y")->get<double>(), 1.5707963, 1e-6);
  EXPECT_NEAR(cat.baseOf("/node/n1/rotation/x")->get<double>(), 0.0, 1e-9);
  EXPECT_FALSE(at("/node/n1/rotation/y").storedEuler);
  EXPECT_TRUE(at("/cameras/cam/rotation/x").storedEuler);
}

// A property missing from the scene still gets an entry, marked unset, whose base is its default:
// π/4 for the outer cone angle.
TEST_F(EveryKindCatalogue, PropertiesTheSceneLeavesOutAreUnsetWithTheirDefault) {
  const PropertyEntry& cone = at("/lights/key/outerConeAngle");
  EXPECT_TRUE(cone.unset);
  EXPECT_NEAR(cone.base.get<double>(), 0.7853981, 1e-6);
  EXPECT_FALSE(at("/lights/key/intensity").unset);
  EXPECT_TRUE(at("/materialOverrides/paint/nodes/n/inputs/octaves").unset);
}

// Procedural rows depend on the datablock's shape: a cube has size/2 but no radius. A datablock
// without procedural data gets no entries at all.
TEST_F(EveryKindCatalogue, ProceduralRowsFollowTheShapeAndPlainMeshesHaveNone) {
  EXPECT_NE(cat.entryAt("/datablocks/cube/procedural/size/2"), nullptr);
  EXPECT_EQ(cat.entryAt("/datablocks/cube/procedural/radius"), nullptr);
  for (const PropertyEntry& e : cat.entries()) EXPECT_NE(e.target, "/datablocks/mesh");
}

// baseOf gives nothing for an unknown object or an unknown property, while known rows still
// resolve.
TEST_F(EveryKindCatalogue, APointerThatNamesNoPropertyGivesNothingBesideTheOthers) {
  EXPECT_FALSE(cat.baseOf("/lights/nope/intensity").has_value());
  EXPECT_FALSE(cat.baseOf("/lights/key/wattage").has_value());
  EXPECT_TRUE(cat.baseOf("/lights/key/range").has_value());
}

// The JSON form carries the entry's fields plus key and label. key has the same form as
// propertyKindKey.
TEST_F(EveryKindCatalogue, EntriesCarryKeyLabelAndWireFields) {
  const J row = at("/lights/key/intensity").toJson();
  for (const char* key : {"domain", "entityId", "target", "property", "pointers", "unit", "whole", "arity", "base",
                          "storedEuler", "unset", "key", "label"})
    EXPECT_TRUE(row.contains(key)) << key;
  EXPECT_EQ(row["key"], "light||intensity");
  EXPECT_EQ(row["entityId"], "key");
}

}  // namespace
}  // namespace orbel::core
