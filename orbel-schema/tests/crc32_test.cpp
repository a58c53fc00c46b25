#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "orbel/schema/crc32.h"

namespace {

using orbel::schema::crc32;
using orbel::schema::crc32Update;

// The definition itself, one bit at a time: the oracle for the table form.
std::uint32_t bitwiseCrc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 1U) ? (c >> 1) ^ 0xEDB88320U : c >> 1;
  }
  return ~c;
}

TEST(Crc32, PublishedCheckValues) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  };
  const std::vector<Case> cases = {
      {"", 0x00000000U},
      {"a", 0xE8B7BE43U},
      {"abc", 0x352441C2U},
      {"123456789", 0xCBF43926U},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339U},
  };
  for (const auto& c : cases) EXPECT_EQ(crc32(c.text), c.crc) << '"' << c.text << '"';
}

TEST(Crc32, MatchesBitwiseDefinitionAndZlibAtEveryLengthAndAlignment) {
  std::mt19937 rng(1234);
  std::vector<std::uint8_t> data(4096 + 16);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Lengths around the eight-byte step, and unaligned starts.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4096u}) {
      const std::uint8_t* p = data.data() + offset;
      const std::uint32_t got = crc32Update(0, p, len);
      EXPECT_EQ(got, bitwiseCrc(p, len)) << "offset " << offset << " len " << len;
      EXPECT_EQ(got, static_cast<std::uint32_t>(::crc32(0L, p, static_cast<uInt>(len))));
    }
  }
}

// Long runs take the 64-bytes-a-step fold where the processor has one: every
// length around its block sizes, from every alignment, and a start register
// carried in from an earlier piece.
TEST(Crc32, LongRunsMatchZlibAcrossFoldBlockBoundaries) {
  std::mt19937 rng(4321);
  std::vector<std::uint8_t> data(3 * 1024 * 1024 + 64);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t offset : {0u, 1u, 5u, 15u}) {
    for (std::size_t len = 100; len <= 700; ++len) {
      const std::uint8_t* p = data.data() + offset;
      ASSERT_EQ(crc32Update(0, p, len), static_cast<std::uint32_t>(crc32_z(0, p, len)))
          << "offset " << offset << " len " << len;
      ASSERT_EQ(crc32Update(0xDEADBEEFU, p, len), static_cast<std::uint32_t>(crc32_z(0xDEADBEEFU, p, len)))
          << "offset " << offset << " len " << len << " with a carried register";
    }
  }
  const std::size_t big = data.size() - 33;
  EXPECT_EQ(crc32Update(0, data.data() + 33, big), bitwiseCrc(data.data() + 33, big));
  // All zeros and all ones: no folded lane may cancel another.
  for (std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
    const std::vector<std::uint8_t> same(100000, fill);
    EXPECT_EQ(crc32Update(0, same.data(), same.size()), bitwiseCrc(same.data(), same.size())) << int(fill);
  }
}

TEST(Crc32, PiecewiseUpdateEqualsWhole) {
  std::mt19937 rng(99);
  std::vector<std::uint8_t> data(10007);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::uint32_t whole = crc32Update(0, data.data(), data.size());
  for (std::size_t cut : {1u, 3u, 8u, 13u, 127u, 128u, 200u, 5000u, 9879u, 10006u}) {
    std::uint32_t c = crc32Update(0, data.data(), cut);
    c = crc32Update(c, data.data() + cut, data.size() - cut);
    EXPECT_EQ(c, whole) << "cut at " << cut;
  }
}

}  // namespace
