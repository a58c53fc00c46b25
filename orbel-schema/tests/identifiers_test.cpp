/*
 * Checks the identifier helpers. slugFromName folds any name into an id that isSlugId accepts.
 * JSON pointers are parsed and formatted with their ~0 and ~1 escapes. Minted uids must be a UUID
 * or a ULID, and format versions have three parts and are compared as newer or older. Each helper
 * is a plain function of its input, so the tests are tables of inputs with expected outputs or
 * error messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orbel/schema/pointer.h"
#include "orbel/schema/slug.h"
#include "orbel/schema/uid.h"
#include "orbel/schema/version.h"

using namespace orbel::schema;

// Empty or all-punctuation names become b, and a leading digit gets a b_ prefix. Apostrophes and
// quotes vanish without leaving a separator, runs of spaces and underscores collapse to one
// underscore, and accented Latin folds to ASCII, with ß becoming ss.
TEST(SlugFromName, FollowsTheFoldingRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "b"},
      {"3D Box", "b_3d_box"},
      {"Key light!", "key_light"},
      {"Don't", "dont"},
      {"__a__b", "a_b"},
      {"\"quoted\" `name`", "quoted_name"},
      {"!!!", "b"},
      {"Trailing  ", "trailing"},
      {"Straße Über", "strasse_uber"},
      {"Crème brûlée", "creme_brulee"},
      {"1", "b_1"},
      {"a\xff" "b", "ab"},  // an invalid UTF-8 byte has no spelling
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugFromName(name), slug) << name;
}

// Only validity is checked for these names; Cyrillic is the one script pinned to an exact spelling
// below.
TEST(SlugFromName, AnyNameGivesAValidSlug) {
  const char* names[] = {"日本語の名前", "Ελληνικά", "Привет мир", "🙂 smile", "\t\n", "____", "ℌello", "Ǆ"};
  for (const char* name : names) {
    const std::string slug = slugFromName(name);
    EXPECT_TRUE(isSlugId(slug)) << name << " -> " << slug;
  }
  // Non-Latin scripts are spelt out rather than dropped.
  EXPECT_NE(slugFromName("Привет"), "b");
  EXPECT_EQ(transliterateToAscii("Привет"), "Privet");
}

TEST(IsSlugId, Pattern) {
  EXPECT_TRUE(isSlugId("a"));
  EXPECT_TRUE(isSlugId("key_light_2"));
  // Rejected in turn: empty, leading underscore, leading digit, uppercase, hyphen, space.
  for (const char* bad : {"", "_a", "2a", "Aa", "a-b", "a b"}) EXPECT_FALSE(isSlugId(bad)) << bad;
}

TEST(JsonPointer, ParsesEscapesAndRefusesBadOnes) {
  EXPECT_TRUE(parseJsonPointer("").empty());
  // An empty pointer has no tokens, while a lone slash names one empty key.
  EXPECT_EQ(parseJsonPointer("/"), std::vector<std::string>{""});
  EXPECT_EQ(parseJsonPointer("/a~1b"), std::vector<std::string>{"a/b"});
  EXPECT_EQ(parseJsonPointer("/node/x~0y/translation/1"), (std::vector<std::string>{"node", "x~y", "translation", "1"}));
  const std::pair<const char*, const char*> refused[] = {
      {"/a~2b", "invalid escape after '~': expected '0' or '1', got 2"},
      {"/a~", "invalid escape after '~': expected '0' or '1', got end of pointer"},
      {"/a~é", "invalid escape after '~': expected '0' or '1', got é"},
      {"a", "JSON pointer must be empty or start with '/'"},
  };
  for (const auto& [pointer, message] : refused) {
    try {
      (void)parseJsonPointer(pointer);
      ADD_FAILURE() << pointer;
    } catch (const PointerError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    // isJsonPointer must agree with the parser on every refused form.
    EXPECT_FALSE(isJsonPointer(pointer));
  }
  const std::vector<std::string> tokens{"materialOverrides", "a/b~c", "baseColor"};
  // Escaping turns each '/' in a token into ~1 and each '~' into ~0, and parsing the result gives
  // back the same tokens.
  EXPECT_EQ(formatJsonPointer(tokens), "/materialOverrides/a~1b~0c/baseColor");
  EXPECT_EQ(parseJsonPointer(formatJsonPointer(tokens)), tokens);
}

// A ULID's 26 Crockford digits carry 130 bits, so the first digit may be at most 7 to stay within
// 128. UUIDs are accepted in either case, but only in the hyphenated form.
TEST(MintedUid, UuidOrUlid) {
  const std::pair<const char*, bool> cases[] = {
      {"0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42", true},
      {"0B8F6D0E-4D2A-4C1B-9A51-3F2E7C9D1A42", true},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", true},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
      {"8ZZZZZZZZZZZZZZZZZZZZZZZZZ", false},  // above 128 bits
      {"01ARZ3NDEKTSV4RRFFQ69G5FAI", false},  // I is not Crockford
      {"01arz3ndektsv4rrffq69g5fav", false},  // lowercase is not canonical
      {"0b8f6d0e4d2a4c1b9a513f2e7c9d1a42", false},
      {"0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a4", false},
      {"node_3", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    EXPECT_EQ(isMintedUid(text), ok) << text;
    EXPECT_EQ(mintedUidProblem(text).has_value(), !ok) << text;
  }
  EXPECT_EQ(*mintedUidProblem("3"), "must be a canonical hyphenated UUID or a canonical ULID");
}

TEST(FormatVersion, ComparesNumericallyAndTreatsGarbageAsNotNewerButOlder) {
  EXPECT_EQ(parseFormatVersion("0.72.0"), (FormatVersion{0, 72, 0}));
  // Each part may reach the unsigned 64-bit maximum; one more than that is refused below.
  EXPECT_EQ(parseFormatVersion("18446744073709551615.0.1"), (FormatVersion{18446744073709551615ULL, 0, 1}));
  for (const char* bad : {"", "0.72", "0.72.0.1", "0.72.0-beta", "x", "1..2", ".1.2", "18446744073709551616.0.0", "-1.0.0"})
    EXPECT_FALSE(parseFormatVersion(bad).has_value()) << bad;

  // Comparison is numeric per part: 0.100.0 is newer than 0.72.0 and 0.9.99 is not, both of which
  // text comparison gets wrong. Unparsable stamps are never newer.
  const std::pair<const char*, bool> newer[] = {
      {"0.99.0", true}, {"0.72.1", true}, {"1.0.0", true}, {"0.100.0", true},
      {"0.72.0", false}, {"0.9.99", false}, {"0.72.0-beta", false}, {"x", false}, {"unknown", false}};
  for (const auto& [v, want] : newer) EXPECT_EQ(isNewerFormat(v), want) << v;

  EXPECT_TRUE(isOlderThan("0.42.9", {0, 43, 0}));
  EXPECT_FALSE(isOlderThan("0.43.0", {0, 43, 0}));
  // An unparsable stamp counts as older than any threshold, which the remap migration tests rely
  // on.
  EXPECT_TRUE(isOlderThan("x", {0, 0, 1}));
}
