// The frame clock: reading conversion, due ticks with the quarter-tick lead,
// skipping ahead, and integer tick times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "orbel/runtime_api/handle_clock.h"

namespace {

using namespace orbel::runtime_api;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// One millisecond in nanoseconds.
constexpr std::uint64_t kMs = 1'000'000;

// NaN, negatives and both infinities all read as 0. Finite values are truncated toward zero, and
// values at or above 2^64 saturate to the largest uint64.
TEST(FrameClockReading, NumbersBecomeUnsignedNanoseconds) {
  struct Case {
    double in;
    std::uint64_t out;
  };
  const std::vector<Case> cases = {
      {0.0, 0},
      {-1.0, 0},
      {-1e300, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {1.9, 1},
      {16666666.7, 16666666},
      {9007199254740992.0, 9007199254740992ULL},
      {9223372036854775808.0, 9223372036854775808ULL},
      {18446744073709549568.0, 18446744073709549568ULL},  // largest double below 2^64
      {18446744073709551616.0, kMax},                     // 2^64
      {1e30, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(clockReadingFromNumber(c.in), c.out) << c.in;
}

// The cases follow floor(elapsed × 60 / 1e9 + 0.25), which makes each tick due a quarter period
// early. For example, 12'500'000 × 60 = 0.75e9, and adding 0.25e9 reaches exactly 1e9, so tick 1
// is due. 29'166'667 gives 2, but one nanosecond less gives 1. For kMax the product needs more
// than 64 bits, yet the result fits.
TEST(FrameClockReading, DueTickHasAQuarterTickLeadAndNeverOverflows) {
  struct Case {
    std::uint64_t elapsed;
    std::uint64_t due;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {12'499'999, 0},                  // just short of a quarter before tick 1's time
      {12'500'000, 1},                  // 0.75 of a period: tick 1 is due
      {16'666'667, 1},
      {29'166'666, 1},
      {29'166'667, 2},
      {1'000'000'000, 60},
      {5'000'000'000, 300},
      {kMax, 1106804644422ULL},  // (2^64 − 1) × 60 needs more than 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(dueTickAt(c.elapsed), c.due) << c.elapsed;
}

// tick × 1e9 / 60 is rounded to the nearest nanosecond: 16'666'666.67 becomes 16'666'667, and
// 33'333'333.33 becomes 33'333'333. A time past 2^64 − 1 saturates.
TEST(FrameClockReading, NominalTickTimeIsIntegerAndSaturates) {
  struct Case {
    std::uint64_t tick;
    std::uint64_t ns;
  };
  const std::vector<Case> cases = {
      {0, 0}, {1, 16'666'667}, {2, 33'333'333}, {3, 50'000'000}, {59, 983'333'333}, {60, 1'000'000'000},
      {1106804644422ULL, 18'446'744'073'700'000'000ULL}, {kMax, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(nominalTickNs(c.tick), c.ns) << c.tick;
}

// Which tick numbers each reading runs (relative to an origin).
std::vector<std::vector<std::uint64_t>> ticksFor(FrameClock& clock, const std::vector<std::uint64_t>& readings) {
  std::vector<std::vector<std::uint64_t>> out;
  for (std::uint64_t r : readings) {
    const TickRange range = clock.advance(r);
    std::vector<std::uint64_t> run;
    // Expands the range into the tick numbers first through first + count − 1, so a call that runs
    // nothing shows as {}.
    for (std::uint64_t i = 0; i < range.count; ++i) run.push_back(range.first + i);
    out.push_back(run);
  }
  return out;
}

// For each reading tried, including 0 and kMax, the first advance runs tick 0 and takes that
// reading as the origin. Scene time is then one period.
TEST(FrameClock, FirstCallRunsOneTickWhateverTheReading) {
  for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{123'456'789}, kMax}) {
    FrameClock clock;
    EXPECT_EQ(clock.sceneTimeSeconds(), 0.0);
    const TickRange r = clock.advance(first);
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.count, 1u);
    EXPECT_DOUBLE_EQ(clock.sceneTimeSeconds(), 1.0 / 60.0);
    EXPECT_EQ(clock.origin(), first);
  }
}

// Each call runs only the due ticks that have not yet run. At 25 ms the due tick is floor(1.5 +
// 0.25) = 1, which has already run, so nothing runs. At 37.5 ms it is floor(2.25 + 0.25) = 2.
TEST(FrameClock, CallsEvery12Point5MsNeverOutrun60TicksASecond) {
  const std::uint64_t origin = 5'000'000'000ULL;
  std::vector<std::uint64_t> readings;
  for (std::uint64_t k = 0; k < 8; ++k) readings.push_back(origin + k * 12'500'000);
  FrameClock clock;
  const std::vector<std::vector<std::uint64_t>> expected = {{0}, {1}, {}, {2}, {3}, {4}, {}, {5}};
  EXPECT_EQ(ticksFor(clock, readings), expected);
}

TEST(FrameClock, JitterAround60HzGivesExactlyOneTickPerFrame) {
  // Early by up to 4 ms or late by up to 12 ms stays within the lead.
  const std::int64_t jitter[] = {0, 4'000'000, -4'000'000, 3'000'000, -1'000'000, 12'000'000, -4'100'000, 2'000'000};
  FrameClock clock;
  std::vector<std::uint64_t> readings;
  for (std::uint64_t k = 0; k < 240; ++k)
    readings.push_back(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(1'000'000'000 + nominalTickNs(k)) + (k ? jitter[k % 8] : 0)));
  const auto ran = ticksFor(clock, readings);
  for (std::uint64_t k = 0; k < ran.size(); ++k) EXPECT_EQ(ran[k], std::vector<std::uint64_t>{k}) << "frame " << k;
}

// 5 s after the origin the due tick is 300. Only the last 60 run, 241 through 300, and the ones
// before are dropped. lastTick and scene time jump to match.
TEST(FrameClock, FarBehindRunsOnlyTheLast60DueTicks) {
  FrameClock clock;
  clock.advance(0);
  const TickRange r = clock.advance(5'000 * kMs);
  EXPECT_EQ(r.count, 60u);
  EXPECT_EQ(r.first, 241u);  // due tick 300; 241..300
  EXPECT_EQ(clock.lastTick(), 300u);
  EXPECT_DOUBLE_EQ(clock.sceneTimeSeconds(), 301.0 / 60.0);
  // Just 60 due runs all of them.
  const TickRange exact = clock.advance(6'000 * kMs);
  // Due tick 360 is exactly 60 past lastTick 300, so nothing is skipped.
  EXPECT_EQ(exact.first, 301u);
  EXPECT_EQ(exact.count, 60u);
  // The largest reading does not overflow.
  const TickRange huge = clock.advance(kMax);
  EXPECT_EQ(huge.count, 60u);
  // The range still ends at kMax's due tick, which is computed without overflow.
  EXPECT_EQ(huge.first + 59, dueTickAt(kMax));
}

// A reading at or before the last one runs nothing and does not move lastTick, but each call is
// counted. latestReading stays 0 even though the readings were 1 s or more, so it is held as
// elapsed time from the origin.
TEST(FrameClock, SameOrEarlierReadingsRunNothing) {
  FrameClock clock;
  clock.advance(1'000 * kMs);
  EXPECT_EQ(clock.advance(1'000 * kMs).count, 0u);
  EXPECT_EQ(clock.advance(10 * kMs).count, 0u);  // before the origin: elapsed 0
  EXPECT_EQ(clock.advance(0).count, 0u);
  EXPECT_EQ(clock.lastTick(), 0u);
  EXPECT_EQ(clock.latestReading(), 0u);
  EXPECT_EQ(clock.calls(), 4u);
  // 17 ms after the origin: 17 × 60 / 1000 + 0.25 = 1.27, so tick 1 runs.
  const TickRange next = clock.advance(1'000 * kMs + 17 * kMs);
  EXPECT_EQ(next.first, 1u);
  EXPECT_EQ(next.count, 1u);
}

// Paused time is subtracted from elapsed time. At 2 s with 1 s paused, 1 s remains, which makes
// tick 60 due, so ticks 1 through 60 run.
TEST(FrameClock, PausedTimeIsLeftOutOfTheElapsedTime) {
  FrameClock clock;
  clock.advance(0);
  clock.addPaused(1'000 * kMs);
  EXPECT_EQ(clock.advance(1'000 * kMs).count, 0u);  // all of it paused
  const TickRange r = clock.advance(1'000 * kMs + 1'000 * kMs);
  EXPECT_EQ(r.first, 1u);
  EXPECT_EQ(r.count, 60u);
  clock.addPaused(kMax);  // saturates instead of wrapping
  EXPECT_EQ(clock.pausedNs(), kMax);
  // With the paused total at its maximum, elapsed time stays 0 even for the largest reading.
  EXPECT_EQ(clock.advance(kMax).count, 0u);
}

// reset clears scene time and sets a new origin. The first advance after it runs tick 0 again, and
// numbering restarts from there.
TEST(FrameClock, ResetMakesTheNextCallTickZeroAtTheNewOrigin) {
  FrameClock clock;
  clock.advance(0);
  clock.advance(500 * kMs);
  clock.reset(700 * kMs);
  EXPECT_EQ(clock.sceneTimeSeconds(), 0.0);
  const TickRange r = clock.advance(700 * kMs);
  EXPECT_EQ(r.first, 0u);
  EXPECT_EQ(r.count, 1u);
  const TickRange next = clock.advance(700 * kMs + 16'666'667);
  EXPECT_EQ(next.first, 1u);
  EXPECT_EQ(next.count, 1u);
}

}  // namespace
