// Small helpers shared by the import paths: errors, identifiers, message
// templates and number text.

#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace orbel::importer::detail {

// Every refusal leaves the importer as an ImportError whose kind is one of the code strings, such
// as import.empty or import.too-large.
void fail(const char* kind, const std::string& message) { throw ImportError(kind, message); }

// Internal errors carry this prefix, so a message of "bad index" reaches the host as "importer
// internal error: bad index".
void failInternal(const std::string& what) { throw ImportError(code::kInternal, "importer internal error: " + what); }

void failAs(const char* kind, const std::string& message) {
  // The kind is compared by its text, not its pointer, so any string equal to code::kInternal also
  // gets the internal prefix.
  if (std::string_view(kind) == code::kInternal) failInternal(message);
  fail(kind, message);
}

// last_ starts equal to start_, so the first mark measures from construction and totalMs is 0
// until a mark is made.
PhaseClock::PhaseClock() : start_(std::chrono::steady_clock::now()), last_(start_) {}

void PhaseClock::mark(std::string name) {
  const auto now = std::chrono::steady_clock::now();
  phases.push_back({std::move(name), std::chrono::duration<double, std::milli>(now - last_).count()});
  last_ = now;
}

// The total runs to the last mark, not to now, so time spent after the final mark is not counted.
double PhaseClock::totalMs() const { return std::chrono::duration<double, std::milli>(last_ - start_).count(); }

namespace {

// One SplitMix64 step: the state advances by a fixed increment and the result is mixed from it, so
// a given seed always yields the same sequence.
std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

Minter::Minter(std::optional<std::uint64_t> seed) {
  if (seed) {
    state_ = *seed;
  } else {
    std::random_device device;
    // Without a seed, two 32-bit draws from the random device are joined into one 64-bit state.
    state_ = (std::uint64_t(device()) << 32) ^ std::uint64_t(device());
  }
}

std::uint64_t Minter::next() { return splitMix(state_); }

std::string Minter::uuid() {
  static constexpr char kHex[] = "0123456789abcdef";
  // Draws again until the string is not in used_, which holds every uuid handed out and every id
  // passed to reserve.
  while (true) {
    std::uint8_t b[16];
    const std::uint64_t hi = next();
    const std::uint64_t lo = next();
    for (int i = 0; i < 8; ++i) {
      b[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
      b[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
      // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters that
      // reserve(36) sized for.
      if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
      out.push_back(kHex[b[i] >> 4]);
      out.push_back(kHex[b[i] & 0x0F]);
    }
    if (used_.insert(out).second) return out;
  }
}

std::string fill(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A "{}" with no value left stays as written and extra values are dropped, so fill("{} of {}",
    // {"2"}) gives "2 of {}".
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

std::string itemLabel(const std::string& name, std::size_t index) {
  if (name.empty()) return std::to_string(index);
  return "\u201C" + name + "\u201D (#" + std::to_string(index) + ")";
}

std::string numberText(double value) {
  char buffer[40];
  // Tries 1 to 17 significant digits and keeps the first that reads back equal: 0.1 stops at
  // "0.1", and 17 digits are enough for any finite double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

}  // namespace orbel::importer::detail
