#pragma once

// The frame clock: host clock readings in, fixed 60 Hz tick numbers out.
// Integer nanoseconds throughout, so every platform runs the same ticks for
// the same readings.

#include <cstdint>
#include <optional>

namespace orbel::runtime_api {

inline constexpr std::uint64_t kTicksPerSecond = 60;
inline constexpr std::uint64_t kMaxTicksPerCall = 60;
inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// A host reading as unsigned nanoseconds: negative, NaN and non-finite values
// count as 0; values past the 64-bit range saturate; fractions are dropped.
std::uint64_t clockReadingFromNumber(double ns) noexcept;

// floor((elapsed × 60 + 250,000,000) / 1e9): a tick is due a quarter of a
// period before its nominal time, so a jittery 60 Hz display gets one per frame.
std::uint64_t dueTickAt(std::uint64_t elapsedNs) noexcept;

// (n × 1e9 + 28) / 60: the nominal time of tick n in nanoseconds.
std::uint64_t nominalTickNs(std::uint64_t tick) noexcept;

// The ticks one call runs: [first, last], or none.
struct TickRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;  // 0: no tick is due
};

class FrameClock {
 public:
  // Takes one reading and says which ticks run; records them as run.
  TickRange advance(std::uint64_t readingNs) noexcept;

  // Moves the origin to `readingNs`: the next call runs tick 0 again.
  void reset(std::uint64_t readingNs) noexcept;

  // Seconds of scene time: the ticks the scene has advanced through, over 60.
  double sceneTimeSeconds() const noexcept;

  std::optional<std::uint64_t> lastTick() const noexcept { return lastTick_; }
  std::optional<std::uint64_t> origin() const noexcept { return origin_; }
  std::optional<std::uint64_t> latestReading() const noexcept { return latest_; }
  std::uint64_t calls() const noexcept { return calls_; }
  std::uint64_t pausedNs() const noexcept { return paused_; }
  // Time the host reports as paused is left out of the elapsed time.
  void addPaused(std::uint64_t ns) noexcept;

 private:
  std::optional<std::uint64_t> origin_;
  std::optional<std::uint64_t> lastTick_;
  std::optional<std::uint64_t> latest_;
  std::uint64_t paused_ = 0;
  std::uint64_t calls_ = 0;
};

}  // namespace orbel::runtime_api
