#pragma once

// The transliteration table behind slugFromName: per block of 256 code
// points, the ASCII spelling of each code point, separated by tabs.
namespace orbel::schema::detail {

struct AnyAsciiBlock {
  unsigned block;      // code point >> 8
  unsigned length;     // bytes in data
  const char* data;    // entries for code points block*256 + 0, 1, … separated by '\t'
};

extern const AnyAsciiBlock kAnyAsciiBlocks[];  // sorted by block
extern const unsigned kAnyAsciiBlockCount;

}  // namespace orbel::schema::detail
