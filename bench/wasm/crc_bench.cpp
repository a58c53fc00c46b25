// The CRC-32 benchmark's WebAssembly side: our CRC-32 and the WebAssembly
// zlib's crc32_z over the same 64 MiB, each call timed by bench/wasm_crc.mjs.
// A module of its own so that the product module carries no benchmark code.
#include <emscripten/bind.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "orbel/schema/crc32.h"

namespace {

std::vector<std::uint8_t>& data() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

// Fills the buffer with `size` bytes of a fixed pseudo-random sequence.
void prepare(double size) {
  auto& bytes = data();
  bytes.resize(static_cast<std::size_t>(size));
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
}

double ours() { return orbel::schema::crc32Update(0, data().data(), data().size()); }

double zlib() { return static_cast<double>(crc32_z(0, data().data(), data().size())); }

}  // namespace

EMSCRIPTEN_BINDINGS(orbel_bench_crc) {
  emscripten::function("prepare", &prepare);
  emscripten::function("ours", &ours);
  emscripten::function("zlib", &zlib);
}
