// The editor's long-lived catalogue: built from the catalogue's sections,
// changed by lists of changes, and unchanged by a refused one.
#include <gtest/gtest.h>

#include <string>

#include "orbel/core/catalogue.h"

namespace orbel::core {
namespace {

using J = CatalogueJson;

// Sections are given in camelCase ("renderSettings"). Catalogue paths use snake_case
// ("/render_settings/..."), as the lookups below show.
J sections() {
  return J::parse(R"({
    "lights": [{"id": "key", "lightType": "point", "intensity": 800, "color": [1, 0.5, 0.25]},
               {"id": "sun", "lightType": "directional", "intensity": 3}],
    "renderSettings": {"bloom": {"strength": 0.2}},
    "cameras": [{"id": "cam", "yfov": 0.9}]
  })");
}

// Returns the refusal message, or "(taken)" if update accepted the changes. A case that ought to
// be refused then fails with a readable mismatch.
std::string refusal(SceneCatalogue& cat, const J& changes) {
  try {
    cat.update(changes);
  } catch (const CatalogueError& e) {
    return e.what();
  }
  return "(taken)";
}

TEST(SceneCatalogue, ReadsOnlyTheCatalogueSections) {
  J given = sections();
  // A key that is not a catalogue section is dropped without an error.
  given["timelines"] = J::array({{{"whatever", true}}});  // not a catalogue section: left out
  const SceneCatalogue cat(given);
  // Paths run /section/element id/field, and a further number indexes into an array field:
  // "color/1" is the second channel, 0.5.
  EXPECT_EQ(cat.baseOf("/lights/key/intensity"), J(800));
  EXPECT_EQ(cat.baseOf("/lights/key/color/1"), J(0.5));
  EXPECT_EQ(cat.baseOf("/cameras/cam/yfov"), J(0.9));
  ASSERT_NE(cat.entryAt("/render_settings/bloom/strength"), nullptr);
  EXPECT_EQ(cat.entryAt("/lights/none/intensity"), nullptr);
  // The scene catalogue has as many sections as PropertyCatalogue.
  EXPECT_EQ(SceneCatalogue::sections().size(), PropertyCatalogue::sections().size());
}

TEST(SceneCatalogue, ChangesOfEachShapeReachTheBases) {
  SceneCatalogue cat(sections());
  // A change with "at" replaces one element of a list section. A change that alters a value
  // returns "rebuilt".
  J key = sections()["lights"][0];
  key["intensity"] = 50;
  EXPECT_EQ(cat.update(J::array({{{"section", "lights"}, {"at", 0}, {"value", key}}})), "rebuilt");
  EXPECT_EQ(cat.baseOf("/lights/key/intensity"), J(50));
  EXPECT_EQ(cat.baseOf("/lights/sun/intensity"), J(3));  // the other element stays

  // A change with "key" replaces one field of a record section.
  EXPECT_EQ(cat.update(J::array({{{"section", "renderSettings"}, {"key", "bloom"}, {"value", {{"strength", 0.7}}}}})),
            "rebuilt");
  EXPECT_EQ(cat.baseOf("/render_settings/bloom/strength"), J(0.7));

  // A section replaced whole, and one that is gone.
  EXPECT_EQ(cat.update(J::array({{{"section", "lights"}, {"value", J::array({sections()["lights"][1]})}},
                                 {{"section", "cameras"}}})),
            "rebuilt");
  // A value without at or key replaces the whole section, and a change naming only its section
  // removes it. So the key light and the camera are gone.
  EXPECT_EQ(cat.entryAt("/lights/key/intensity"), nullptr);
  EXPECT_EQ(cat.baseOf("/lights/sun/intensity"), J(3));
  EXPECT_EQ(cat.entryAt("/cameras/cam/yfov"), nullptr);

  // The same values again, and an empty list, change nothing.
  EXPECT_EQ(cat.update(J::array({{{"section", "renderSettings"}, {"key", "bloom"}, {"value", {{"strength", 0.7}}}}})),
            "unchanged");
  // Values equal to the current bases, and an empty list, both return "unchanged".
  EXPECT_EQ(cat.update(J::array()), "unchanged");
}

TEST(SceneCatalogue, RefusedChangesSayWhyAndKeepTheCatalogue) {
  SceneCatalogue cat(sections());
  const J light = sections()["lights"][0];
  // Each refused case leaves the catalogue as it was, so "lights" keeps its two elements. That is
  // why both 2 and −1 are refused as "an index below 2".
  const struct {
    J changes;
    std::string message;
  } cases[] = {
      {J::object(), "SceneCatalogue.update: expected a list of changes"},
      {J::array({"lights"}), "SceneCatalogue.update: change 0: expected a record with a section name"},
      {J::array({{{"section", "timelines"}, {"value", J::array()}}}),
       "SceneCatalogue.update: change 0: 'timelines' is not a catalogue section"},
      {J::array({{{"section", "lights"}, {"at", 2}, {"value", light}}}),
       "SceneCatalogue.update: change 0: at must be an index below 2"},
      {J::array({{{"section", "lights"}, {"at", -1}, {"value", light}}}),
       "SceneCatalogue.update: change 0: at must be an index below 2"},
      {J::array({{{"section", "lights"}, {"key", "key"}, {"value", light}}}),
       "SceneCatalogue.update: change 0: section 'lights' is not a record"},
      {J::array({{{"section", "renderSettings"}, {"at", 0}, {"value", 1}}}),
       "SceneCatalogue.update: change 0: section 'renderSettings' is not a list"},
      {J::array({{{"section", "lights"}, {"at", 0}}}), "SceneCatalogue.update: change 0: a change of one element needs a value"},
      {J::array({{{"section", "lights"}, {"at", 0}, {"key", "x"}, {"value", 1}}}),
       "SceneCatalogue.update: change 0: give either at or key, not both"},
      {J::array({{{"section", "lights"}, {"index", 0}, {"value", 1}}}), "SceneCatalogue.update: change 0: unknown field 'index'"},
      {J::array({{{"section", "deformers"}, {"key", "a"}, {"value", 1}}}),
       "SceneCatalogue.update: change 0: section 'deformers' is not there to change"},
  };
  // The dump of the change list is attached to any mismatch, to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(refusal(cat, c.changes), c.message) << c.changes.dump();

  // A change the manifest reader refuses, after one it would take: neither is kept.
  J bad = light;
  bad["intensity"] = "bright";
  J good = light;
  good["intensity"] = 1;
  // The list is refused as a whole. The valid change at index 1 comes first, yet it is not kept
  // when the change at index 0 fails to parse.
  const std::string message =
      refusal(cat, J::array({{{"section", "lights"}, {"at", 1}, {"value", good}}, {{"section", "lights"}, {"at", 0}, {"value", bad}}}));
  EXPECT_TRUE(message.starts_with("SceneCatalogue.update: manifest parse: ")) << message;
  EXPECT_EQ(cat.baseOf("/lights/key/intensity"), J(800));
  EXPECT_EQ(cat.baseOf("/lights/sun/intensity"), J(3));
}

TEST(SceneCatalogue, SectionsTheReaderRefusesRefuseTheCatalogue) {
  // A string intensity fails the manifest reader while the catalogue is being built, so the
  // constructor throws.
  J bad = sections();
  bad["lights"][0]["intensity"] = "bright";
  try {
    SceneCatalogue cat(bad);
    FAIL() << "built";
  } catch (const CatalogueError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("SceneCatalogue: manifest parse: ")) << e.what();
  }
  // The top level must be a record of sections; an array is refused.
  EXPECT_THROW(SceneCatalogue(J::array()), CatalogueError);
}

}  // namespace
}  // namespace orbel::core
