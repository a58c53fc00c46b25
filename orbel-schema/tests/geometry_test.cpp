/*
 * Checks readAttribute and readIndices by writing raw values into byte blobs with put and
 * describing them with accessor-style JSON records, built by attribute or by an inline lambda.
 * Each reader takes the blob plus one record and returns floats or 32-bit indices, or throws
 * GeometryError with a message the tests match word for word. Cases cover packed and strided
 * layouts, normalized integers, ranges past the blob's end and each index width.
 */
#include "orbel/schema/geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace orbel::schema;

namespace {

template <typename T>
void put(std::vector<std::uint8_t>& blob, std::size_t at, T v) {
  // Growing the blob zero-fills the new bytes, so any gap left between two writes reads back as
  // zero.
  if (blob.size() < at + sizeof v) blob.resize(at + sizeof v);
  // Copies the value's bytes in host order, at any offset, with no alignment needed.
  std::memcpy(blob.data() + at, &v, sizeof v);
}

// A null stride stands for tightly packed elements; the fixed uri is the blob name that the
// refusal messages quote.
Json attribute(const char* component, const char* element, int count, int offset, int length,
               Json stride = nullptr, bool normalized = false) {
  return Json{{"semantic", {{"kind", "position"}}},
              {"componentType", component},
              {"elementType", element},
              {"count", count},
              {"normalized", normalized},
              {"byteStride", stride},
              {"data", {{"uri", "assets/datablocks/x.bin"}, {"byteOffset", offset}, {"byteLength", length}}}};
}

}  // namespace

TEST(ReadAttribute, PackedAndStridedLayouts) {
  // Layout: element 0 sits at bytes 8..19, 20..23 are a zero gap, and element 1 sits at 24..35, so
  // byteLength 28 is (2 - 1) * 16 + 12.
  std::vector<std::uint8_t> blob(8, 0xEE);  // padding the reader must skip
  // Two vec3 f32 elements, 16 bytes apart, starting at 8.
  const float values[] = {1, 2, 3, 4, 5, 6};
  for (int e = 0; e < 2; ++e)
    for (int c = 0; c < 3; ++c) put(blob, 8 + e * 16 + c * 4, values[e * 3 + c]);
  EXPECT_EQ(readAttribute(blob, attribute("f32", "vec3", 2, 8, 28, 16)), std::vector<float>(values, values + 6));

  std::vector<std::uint8_t> packed;
  put<std::uint16_t>(packed, 0, 7);
  put<std::uint16_t>(packed, 2, 65535);
  EXPECT_EQ(readAttribute(packed, attribute("u16", "vec2", 1, 0, 4)), (std::vector<float>{7, 65535}));
  // With normalized set, an unsigned 16-bit 65535 is divided by 65535 and gives 1.0.
  EXPECT_EQ(readAttribute(packed, attribute("u16", "vec2", 1, 0, 4, nullptr, true))[1], 1.0f);
}

TEST(ReadAttribute, NormalizedIntegersFollowTheAccessorRule) {
  std::vector<std::uint8_t> blob;
  put<std::int8_t>(blob, 0, -128);
  put<std::int8_t>(blob, 1, 127);
  put<std::int8_t>(blob, 2, 0);
  put<std::uint8_t>(blob, 3, 51);
  const auto signedValues = readAttribute(blob, attribute("i8", "vec3", 1, 0, 3, nullptr, true));
  // -128 / 127 falls below -1, so the expected -1.0 shows the result is clamped; 127 / 127 gives
  // 1.
  EXPECT_EQ(signedValues, (std::vector<float>{-1.0f, 1.0f, 0.0f}));
  // Unsigned bytes are divided by 255: 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(readAttribute(blob, attribute("u8", "scalar", 1, 3, 1, nullptr, true))[0], 0.2f);
}

TEST(ReadAttribute, RangesOutsideTheBlobAreRefused) {
  const std::vector<std::uint8_t> blob(12, 0);
  struct Case {
    Json attr;
    const char* message;
  };
  // First case: 4 + 12 = 16 > 12. Second: packed stride 12, so (2 - 1) * 12 + 12 = 24 > 12. Third:
  // a stride of 4 is under the 8 bytes of an f32 vec2.
  const Case cases[] = {
      {attribute("f32", "vec3", 1, 4, 12), "attribute view out of bounds in blob `assets/datablocks/x.bin`: need 12 bytes from offset 4, blob is 12 bytes"},
      {attribute("f32", "vec3", 2, 0, 12), "attribute view out of bounds in blob `assets/datablocks/x.bin`: 2 elements of 12 bytes, 12 apart, do not fit 12 bytes"},
      {attribute("f32", "vec2", 1, 0, 8, 4), "byteStride 4 is smaller than an element (8 bytes)"},
      {attribute("f64", "vec2", 1, 0, 8), "unknown component type `f64`"},
  };
  for (const auto& c : cases) {
    try {
      (void)readAttribute(blob, c.attr);
      ADD_FAILURE() << c.message;
    } catch (const GeometryError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ReadIndices, EachComponentType) {
  std::vector<std::uint8_t> blob;
  put<std::uint8_t>(blob, 0, 5);
  put<std::uint16_t>(blob, 2, 600);
  put<std::uint32_t>(blob, 4, 70000);
  auto buffer = [](const char* type, int count, int offset, int length) {
    return Json{{"componentType", type}, {"count", count}, {"data", {{"uri", "b"}, {"byteOffset", offset}, {"byteLength", length}}}};
  };
  EXPECT_EQ(readIndices(blob, buffer("u8", 1, 0, 1)), std::vector<std::uint32_t>{5});
  EXPECT_EQ(readIndices(blob, buffer("u16", 1, 2, 2)), std::vector<std::uint32_t>{600});
  EXPECT_EQ(readIndices(blob, buffer("u32", 1, 4, 4)), std::vector<std::uint32_t>{70000});
  EXPECT_THROW((void)readIndices(blob, buffer("f32", 1, 4, 4)), GeometryError);
  // Two u32 indices need 8 bytes, but the view holds only 4.
  EXPECT_THROW((void)readIndices(blob, buffer("u32", 2, 4, 4)), GeometryError);
}
