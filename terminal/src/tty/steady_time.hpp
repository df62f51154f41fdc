// The monotonic time the terminal paces and waits by.
#pragma once

#include <chrono>

#include "screen/clock.hpp"

namespace jupiter::tty {

inline Nanos steady_nanos() {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace jupiter::tty
