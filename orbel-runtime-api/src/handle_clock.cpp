/*
 * Turns host clock readings in nanoseconds into runs of fixed-rate ticks. FrameClock takes its
 * first reading as the origin and subtracts the time reported through addPaused. It maps what is
 * left to the latest due tick with dueTickAt, and each advance returns only the ticks not returned
 * before. reset starts again from a new origin and forgets the last tick and the paused total. The
 * arithmetic widens to 128 bits and saturates at the 64-bit maximum instead of wrapping.
 */
#include "orbel/runtime_api/handle_clock.h"

#include <cmath>
#include <limits>

namespace orbel::runtime_api {

namespace {
// __extension__: 128-bit integers are a GCC and Clang extension, present on every target we build.
__extension__ typedef unsigned __int128 U128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
}  // namespace

std::uint64_t clockReadingFromNumber(double ns) noexcept {
  // NaN, the infinities, zero and negative readings all become zero; the cast below drops any
  // fraction.
  if (!std::isfinite(ns) || !(ns > 0)) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (ns >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(ns);
}

std::uint64_t dueTickAt(std::uint64_t elapsedNs) noexcept {
  const U128 scaled = static_cast<U128>(elapsedNs) * kTicksPerSecond + 250'000'000u;
  return static_cast<std::uint64_t>(scaled / kNanosPerSecond);
}

std::uint64_t nominalTickNs(std::uint64_t tick) noexcept {
  const U128 ns = (static_cast<U128>(tick) * kNanosPerSecond + 28u) / kTicksPerSecond;
  return ns > kU64Max ? kU64Max : static_cast<std::uint64_t>(ns);
}

TickRange FrameClock::advance(std::uint64_t readingNs) noexcept {
  if (calls_ != kU64Max) ++calls_;
  latest_ = readingNs;
  std::uint64_t elapsed = 0;
  if (!origin_) {
    origin_ = readingNs;
  } else if (readingNs > *origin_) {
    elapsed = readingNs - *origin_;
  }
  // Time paused for longer than has elapsed clamps to zero rather than wrapping below zero.
  elapsed = elapsed > paused_ ? elapsed - paused_ : 0;
  const std::uint64_t due = dueTickAt(elapsed);
  if (!lastTick_) {
    lastTick_ = due;
    // The first advance returns just the one tick due now, with no catch-up from tick zero.
    return {due, 1};
  }
  // A reading that goes backwards, or still falls within the last tick, returns an empty range.
  if (due <= *lastTick_) return {};
  // Far behind: skip ahead to the last 60 due ticks instead of spiralling.
  std::uint64_t first = *lastTick_ + 1;
  if (due - first + 1 > kMaxTicksPerCall) first = due - (kMaxTicksPerCall - 1);
  lastTick_ = due;
  return {first, due - first + 1};
}

void FrameClock::reset(std::uint64_t readingNs) noexcept {
  origin_ = readingNs;
  lastTick_.reset();
  paused_ = 0;
}

void FrameClock::addPaused(std::uint64_t ns) noexcept { paused_ = ns > kU64Max - paused_ ? kU64Max : paused_ + ns; }

double FrameClock::sceneTimeSeconds() const noexcept {
  if (!lastTick_) return 0.0;
  return (static_cast<double>(*lastTick_) + 1.0) / static_cast<double>(kTicksPerSecond);
}

}  // namespace orbel::runtime_api
