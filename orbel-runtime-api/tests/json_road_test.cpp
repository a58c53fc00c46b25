// The road by name: its writer prints what nlohmann's compact dump prints,
// its argument reader reads what nlohmann's parser reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "handle_fixture.h"
#include "orbel/runtime_api/json_road.h"

namespace {

using orbel::runtime_api::callJsonText;
using orbel::runtime_api::compactJson;
using orbel::runtime_api::parseArgumentsText;
using orbel::runtime_api::RuntimeHandle;
using OJson = nlohmann::ordered_json;
namespace fixture = orbel::runtime_api::testing;

std::string dumped(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// Each value sits on an edge of the dump. It covers the int64 minimum and uint64 maximum, negative
// zero, the smallest subnormal, NaN and both infinities (which nlohmann prints as null), escaped
// control characters, invalid UTF-8 in values and keys, a key that is empty, nested empty
// containers, and a binary value.
TEST(JsonRoad, TheWriterPrintsTheBytesOfTheCompactDump) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<OJson> values = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.0,
      -0.0,
      0.1,
      1.0 / 3.0,
      1e300,
      -2.5e-308,
      5e-324,
      123456789.0,
      std::nan(""),
      inf,
      -inf,
      "",
      "plain text",
      "quote \" and backslash \\",
      "tab\tnew line\ncontrol \x01 delete \x7f",
      "h\xc3\xa9llo \xf0\x9f\x98\x80",
      "broken \xc3 utf-8 \xff\xfe end",
      OJson::array(),
      OJson::object(),
      OJson::array({1, 2.5, "x", nullptr, OJson::array({OJson::object()})}),
      OJson{{"mutations", OJson::array({{{"pointer", "/lights/a/intensity"}, {"value", 0.75}}})},
            {"diagnostics", OJson::array()},
            {"clipProgress", 0.0},
            {"layerClipProgress", OJson::array({0.25, 1.0})}},
      OJson{{"k\xc3\xa9y \"q\"", 1}, {"bad \xff key", OJson::array({inf})}, {"", OJson::object()}},
      OJson::binary({1, 2, 3}),
  };
  // EXPECT rather than ASSERT, so one mismatch does not hide the others; the reference text is
  // streamed so the failing value shows in the report.
  for (const OJson& v : values) EXPECT_EQ(compactJson(v), dumped(v)) << dumped(v);
}

// Random nested values with texts of any bytes: the writer's buffer grows
// past its first size and falls back to the dump for odd strings.
TEST(JsonRoad, TheWriterPrintsTheBytesOfTheCompactDumpForRandomValues) {
  // A fixed nonzero seed makes the same 500 values come out on every run, so a failure reproduces;
  // a zero seed would stay zero under these shifts.
  std::uint64_t seed = 88172645463325252ull;
  // Three xorshift steps per call, each mixing the state with a shifted copy of itself; the new
  // state is also the returned draw.
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // std::function lets the lambda call itself. Below depth 4 the draw is mod 7 and can make arrays
  // and objects; from depth 4 it is mod 5, which leaves only scalars, so at most four containers
  // nest.
  std::function<OJson(int)> make = [&](int depth) -> OJson {
    switch (next() % (depth > 3 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return next() % 2 == 0;
      // The whole 64-bit draw is reinterpreted as signed, so negatives and both extremes turn up.
      case 2: return static_cast<std::int64_t>(next());
      case 3: {
        double d;
        const std::uint64_t bits = next();
        // A random bit pattern read as a double reaches NaN payloads, infinities, subnormals and
        // negative zero; memcpy avoids reading one type through a pointer to another.
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case 4: {
        // Length 0 to 11; about one character in four is any byte 0–255, including control bytes
        // and invalid UTF-8, and the rest are lowercase letters.
        std::string text(next() % 12, ' ');
        for (char& c : text) c = static_cast<char>(next() % 4 == 0 ? next() % 256 : 'a' + next() % 26);
        return text;
      }
      case 5: {
        OJson a = OJson::array();
        for (std::uint64_t n = next() % 6; n > 0; --n) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        OJson o = OJson::object();
        // Keys are "k" plus 0–99, and when n is a multiple of 3 a lone 0xC3 byte is added, giving
        // a broken UTF-8 key. A repeated key overwrites through operator[], so an object can end
        // up with fewer than n members.
        for (std::uint64_t n = next() % 6; n > 0; --n) o["k" + std::to_string(next() % 100) + (n % 3 == 0 ? "\xc3" : "")] = make(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 500; ++i) {
    const OJson v = make(0);
    ASSERT_EQ(compactJson(v), dumped(v));
  }
}

// nlohmann reads non-negative integers as unsigned and negatives as signed. Integers past 2^64 −
// 1, such as "[18446744073709551616]", become floats, so these texts probe each of those borders.
TEST(JsonRoad, ArgumentsReadAsTheParserReadsThem) {
  const std::vector<std::string> texts = {
      "[]", "[0]", "[7]", "[16666667]", "[1234567890123456789]", "[9999999999999999999]",
      "[12345678901234567890]", "[18446744073709551616]", "[-1]", "[1.5]", "[1e3]", "[true]", "[false]",
      "[ true ]", " [1]", "[1] ", "[\"speed\", 2]", "[{\"a\": [1, 2]}]", "[null]", "[0.0]",
      // Refused by both.
      "", "[", "]", "[00]", "[01]", "[tru]", "[1,]", "x", "[1] [2]", "[+1]",
  };
  for (const std::string& text : texts) {
    std::optional<OJson> theirs;
    try {
      // A parser exception leaves the optional empty, which marks a refusal; both readers must
      // accept or refuse the same texts.
      theirs = OJson::parse(text);
    } catch (const nlohmann::json::exception&) {
    }
    std::optional<OJson> ours;
    try {
      ours = parseArgumentsText(text);
    } catch (const nlohmann::json::exception&) {
    }
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (!ours) continue;
    EXPECT_EQ(*ours, *theirs) << text;
    // The same number types too: the handle tells unsigned, signed and float readings apart.
    for (std::size_t i = 0; i < ours->size(); ++i) EXPECT_EQ((*ours)[i].type(), (*theirs)[i].type()) << text;
  }
}

// Both handles open the same archive. Ticking the first directly leaves the twin untouched, so the
// twin's text call starts from the same state and must print the same compact text.
TEST(JsonRoad, ACallAnswersTheTextOfTheResult) {
  RuntimeHandle handle(fixture::archiveOf(fixture::minimalManifest()));
  const OJson tick = handle.tickWithDiagnostics(OJson(0));
  RuntimeHandle twin(fixture::archiveOf(fixture::minimalManifest()));
  EXPECT_EQ(callJsonText(twin, "tickWithDiagnostics", "[0]"), dumped(tick));
  // sceneTime is read from the twin after its tick, so the direct method and the text call see the
  // same time.
  EXPECT_EQ(callJsonText(twin, "sceneTime", "[]"), dumped(OJson(twin.sceneTime())));

  struct Refusal {
    const char* op;
    const char* args;
    const char* message;
  };
  // "[1e999]" is well-formed syntax, but the double overflows and nlohmann refuses it, so it reads
  // as not JSON text. "{}" parses but is not an array, which gets a message of its own.
  const std::vector<Refusal> refusals = {
      {"tick", "[", "the arguments of tick are not JSON text"},
      {"tick", "[1e999]", "the arguments of tick are not JSON text"},
      {"tick", "{}", "the arguments of an operation are an array"},
      {"nope", "[]", "RuntimeHandle has no operation \"nope\""},
  };
  for (const Refusal& r : refusals) {
    const auto e = fixture::raised([&] { callJsonText(handle, r.op, r.args); });
    EXPECT_EQ(e.kind(), "argument.invalid") << r.op << r.args;
    EXPECT_EQ(e.message(), r.message) << r.op << r.args;
  }
}

}  // namespace
