// CRC-32 by the fastest method each target has, all giving ZIP's values:
// on x86-64 processors with carry-less multiply, a fold of 64 bytes a step;
// everywhere else (and for short runs) zlib's crc32_z, whose braided tables
// beat our own eight-bytes-a-step form on both targets (bench/archive.cpp,
// bench/wasm_checksum.mjs).
#include "orbel/schema/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__)
#define ORBEL_CRC32_CLMUL 1
#include <immintrin.h>
#else
#define ORBEL_CRC32_CLMUL 0
#endif

namespace orbel::schema {
namespace {

// zlib takes its length as z_size_t, which is narrower than size_t on no
// platform we build for; still fed in pieces so a wider size_t stays correct.
std::uint32_t zlibCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
  uLong c = crc;
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (size > 0) {
    const std::size_t n = size < kPiece ? size : kPiece;
    c = crc32_z(c, data, static_cast<z_size_t>(n));
    data += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(c);
}

#if ORBEL_CRC32_CLMUL

// Below this the fold's set-up costs more than it saves.
constexpr std::size_t kFoldMinimum = 128;

// The folding constants x^n mod P for the reflected polynomial, bit-reflected
// and shifted left by one (n = 512 ± 32 for four lanes, 128 ± 32 for one).
constexpr long long kFold4Low = 0x154442bd4;   // x^544
constexpr long long kFold4High = 0x1c6e41596;  // x^480
constexpr long long kFold1Low = 0x1751997d0;   // x^160
constexpr long long kFold1High = 0x0ccaa009e;  // x^96

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds whole 16-byte blocks into one 128-bit remainder that, read as 16
// message bytes, leaves the register where the blocks would; zlib then runs
// those 16 bytes and the tail. Needs size >= 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldedCrc(std::uint32_t crc, const std::uint8_t* p,
                                                                 std::size_t size) noexcept {
  auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  size -= 64;
  const __m128i k4 = _mm_set_epi64x(kFold4High, kFold4Low);
  while (size >= 64) {
    x0 = fold(x0, k4, load(p));
    x1 = fold(x1, k4, load(p + 16));
    x2 = fold(x2, k4, load(p + 32));
    x3 = fold(x3, k4, load(p + 48));
    p += 64;
    size -= 64;
  }
  const __m128i k1 = _mm_set_epi64x(kFold1High, kFold1Low);
  __m128i x = fold(x0, k1, x1);
  x = fold(x, k1, x2);
  x = fold(x, k1, x3);
  while (size >= 16) {
    x = fold(x, k1, load(p));
    p += 16;
    size -= 16;
  }
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  // From a register of zero (zlib complements what it is given) over the remainder, then the tail.
  const std::uint32_t c = zlibCrc(0xFFFFFFFFU, rest, sizeof rest);
  return zlibCrc(c, p, size);
}

bool hasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
#if ORBEL_CRC32_CLMUL
  if (size >= kFoldMinimum && hasCarrylessMultiply()) return foldedCrc(crc, data, size);
#endif
  return zlibCrc(crc, data, size);
}

}  // namespace orbel::schema
