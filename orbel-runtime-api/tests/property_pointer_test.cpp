// Property pointers: every accepted spelling reads to one normal form, and
// pointers that name nothing the scene can hold are refused with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orbel/runtime_api/property_pointer.h"

namespace {

using namespace orbel::runtime_api;
using ::testing::HasSubstr;

// The refusal test shows that a malformed uid is refused as "not a minted uid", so this one has to
// be in the accepted form.
const std::string kUid = "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42";

// A dotted component becomes a slash segment. Vectors and colours use number indices (y→1, z→2,
// a→3, b→2), while node, light and environment rotations use letters (3→w, 1→y). Escapes such as
// "~1" stay as written, and numeric object ids stay as they are.
TEST(PropertyPointer, SpellingsReadToTheNormalForm) {
  const std::string node = "/node/" + kUid;
  struct Case {
    std::string in, normal;
  };
  const std::vector<Case> cases = {
      {node + "/translation", node + "/translation"},
      {node + "/translation/1", node + "/translation/1"},
      {node + "/translation/y", node + "/translation/1"},
      {node + "/translation.y", node + "/translation/1"},
      {node + "/scale.z", node + "/scale/2"},
      {node + "/rotation/3", node + "/rotation/w"},
      {node + "/rotation.w", node + "/rotation/w"},
      {node + "/rotation/x", node + "/rotation/x"},
      {node + "/weights/2", node + "/weights/2"},
      {"/nodes/12/position.x", "/nodes/12/position/0"},
      {"/nodes/0/visible", "/nodes/0/visible"},
      {"/materialOverrides/steel/baseColor.a", "/materialOverrides/steel/baseColor/3"},
      {"/materialOverrides/steel/emissive/g", "/materialOverrides/steel/emissive/1"},
      {"/materialOverrides/steel/nodes/noise~11/inputs/scale", "/materialOverrides/steel/nodes/noise~11/inputs/scale"},
      {"/lights/key/color.b", "/lights/key/color/2"},
      {"/lights/key/rotation/1", "/lights/key/rotation/y"},
      {"/cameras/main/yfov", "/cameras/main/yfov"},
      {"/environment_settings/rotation.x", "/environment_settings/rotation/x"},
      {"/environment_settings/background_color/r", "/environment_settings/background_color/0"},
      {"/render_settings/bloom/strength", "/render_settings/bloom/strength"},
      {"/effectors/push/params/point/0", "/effectors/push/params/point/0"},
      {"/generators/tree/values/angle", "/generators/tree/values/angle"},
      {"/datablocks/" + kUid + "/procedural/fillet/radius", "/datablocks/" + kUid + "/procedural/fillet/radius"},
      {"/materials/3/pbrMetallicRoughness/roughnessFactor", "/materials/3/pbrMetallicRoughness/roughnessFactor"},
      {"/tags/spin/params/upright", "/tags/spin/params/upright"},
  };
  for (const auto& c : cases) {
    // Every case is also read a second time from its normal form, which must come back unchanged.
    EXPECT_EQ(normalisePropertyPointer(c.in), c.normal) << c.in;
    // The normal form reads to itself.
    EXPECT_EQ(normalisePropertyPointer(c.normal), c.normal) << c.normal;
  }
}

// A whole vector or quaternion keeps its kind and a single component becomes Number. A light's
// rotation counts as Vec3, unlike a node's Quat, and an unlisted leaf under fields is Leaf.
TEST(PropertyPointer, ValueKindsFollowTheLeafAndComponent) {
  const std::string node = "/node/" + kUid;
  struct Case {
    std::string in;
    PointerValue value;
  };
  const std::vector<Case> cases = {
      {node + "/translation", PointerValue::Vec3},  {node + "/rotation", PointerValue::Quat},
      {node + "/rotation.z", PointerValue::Number}, {node + "/visible", PointerValue::Bool},
      {node + "/weights/0", PointerValue::Number},  {"/lights/key/color", PointerValue::Color},
      {"/lights/key/rotation", PointerValue::Vec3}, {"/cameras/main/aperture", PointerValue::Number},
      {"/fields/f/remap/clampMax", PointerValue::Leaf},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePropertyPointer(c.in).value, c.value) << c.in;

  // The "nodes" family maps to the GltfNode root with the index kept as text. The path holds only
  // the property name, and ".z" becomes component 2.
  const PropertyPointer p = parsePropertyPointer("/nodes/7/translation.z");
  EXPECT_EQ(p.root, PointerRoot::GltfNode);
  EXPECT_EQ(p.object, "7");
  EXPECT_EQ(p.path, std::vector<std::string>{"translation"});
  EXPECT_EQ(p.component, 2u);
}

TEST(PropertyPointer, RefusalsSayWhatIsWrong) {
  const std::string node = "/node/" + kUid;
  struct Case {
    std::string in, why;
  };
  // "~2" is refused because only "~0" and "~1" are pointer escapes. "01" has a leading zero and
  // "-1" a sign, so neither is an index. Component 3 or w is outside a vec3, a bool has no
  // components, and a colour has no x.
  const std::vector<Case> cases = {
      {"", "names no property"},
      {"node/x", "start with '/'"},
      {"/node/" + kUid + "/a~2b", "invalid escape after '~'"},
      {"/meshes/0/weights/0", "'meshes' is not an object family"},
      {"/node/not-a-uid/translation", "'not-a-uid' is not a minted uid"},
      {"/nodes/01/translation", "'01' is not an index"},
      {"/nodes/-1/translation", "'-1' is not an index"},
      {"/lights", "names no object"},
      {"/cameras/main", "names an object but no property of it"},
      {node + "/colour", "'colour' is not a property of node"},
      {node + "/translation/3", "'3' is not a component of 'translation'"},
      {node + "/translation/w", "'w' is not a component of 'translation'"},
      {node + "/visible/0", "'0' is not a component of 'visible'"},
      {"/lights/key/color.x", "'x' is not a component of 'color'"},
      {node + "/rotation/x/y", "'rotation' has no property 'x'"},
      {node + "/weights/one", "a morph weight is 'weights/<target index>'"},
      {node + "/weights", "a morph weight is 'weights/<target index>'"},
      {"/generators/tree//angle", "has an empty segment"},
  };
  for (const auto& c : cases) {
    // An accepted pointer records a failure and the loop moves on. Any exception other than
    // PropertyPointerError fails the whole test.
    try {
      parsePropertyPointer(c.in);
      ADD_FAILURE() << c.in << " was accepted";
    } catch (const PropertyPointerError& e) {
      // Substring checks let the full message carry more words, but it must hold both the reason
      // and the pointer quoted as given.
      EXPECT_THAT(e.what(), HasSubstr(c.why)) << c.in;
      EXPECT_THAT(e.what(), HasSubstr("property pointer '" + c.in + "'")) << c.in;
    }
  }
}

}  // namespace
