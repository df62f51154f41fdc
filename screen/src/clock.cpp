#include "screen/clock.hpp"

namespace jupiter {
namespace {

// Tick k starts at k * 65536 / 1193182 s. Exact integer arithmetic on
// nanoseconds: k * 65536e9 / 1193182, rounded up so that tick_index of a
// tick's start gives that tick.
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Products of a nanosecond count and the tick ratio need more than 64 bits.
__extension__ using Wide = __int128;

}  // namespace

std::int64_t tick_index(Nanos t) {
  // floor(t * 1193182 / 65536e9)
  const Wide num = static_cast<Wide>(t.count()) * kTickDenominator;
  const Wide den = static_cast<Wide>(kTickNumerator) * kNanosPerSecond;
  Wide q = num / den;
  if (num % den != 0 && num < 0) --q;
  return static_cast<std::int64_t>(q);
}

Nanos tick_start(std::int64_t k) {
  const Wide num = static_cast<Wide>(k) * kTickNumerator * kNanosPerSecond;
  Wide q = num / kTickDenominator;
  if (num % kTickDenominator != 0 && num > 0) ++q;
  return Nanos{static_cast<std::int64_t>(q)};
}

Nanos next_tick_boundary(Nanos t) { return tick_start(tick_index(t) + 1); }

Nanos SteadyClock::now() {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace jupiter
