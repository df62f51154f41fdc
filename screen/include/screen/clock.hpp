// The tick clock seam.
//
// A tick is 65536/1193182 s (1/18.20648193359375 s, about 54.9 ms), counted
// by a free-running clock: tick boundaries lie at whole multiples of the tick
// period from the clock's epoch. Waits are measured against these boundaries.
#pragma once

#include <chrono>
#include <cstdint>

namespace jupiter {

using Nanos = std::chrono::nanoseconds;

inline constexpr std::int64_t kTickNumerator = 65536;      // seconds per tick =
inline constexpr std::int64_t kTickDenominator = 1193182;  //   65536 / 1193182
inline constexpr double kTicksPerSecond = 18.20648193359375;

// Index of the tick that contains time t (t counted from the clock's epoch).
std::int64_t tick_index(Nanos t);
// The time of the start of tick k.
Nanos tick_start(std::int64_t k);
// The first tick boundary strictly after t.
Nanos next_tick_boundary(Nanos t);

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since the clock's epoch.
  virtual Nanos now() = 0;
};

// The process's monotonic clock.
class SteadyClock final : public Clock {
 public:
  Nanos now() override;
};

// A clock that moves only when told to; for tests.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Nanos start = Nanos{0}) : now_(start) {}
  Nanos now() override { return now_; }
  void advance(Nanos d) { now_ += d; }
  void set(Nanos t) { now_ = t; }

 private:
  Nanos now_;
};

}  // namespace jupiter
