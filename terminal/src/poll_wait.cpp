/*
 * Turns an optional time-out into the timespec ppoll takes, where a null pointer means no limit.
 */
#include "poll_wait.hpp"

#include <ctime>

namespace jupiter {

int wait_for(pollfd* fds, std::size_t count, std::optional<Nanos> timeout) {
  for (std::size_t i = 0; i < count; ++i) fds[i].revents = 0;
  timespec ts{};
  if (timeout) {
    const Nanos t = *timeout < Nanos{0} ? Nanos{0} : *timeout;
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    ts.tv_sec = static_cast<time_t>(t.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(t.count() % 1'000'000'000);
  }
  return ::ppoll(fds, count, timeout ? &ts : nullptr, nullptr);
}

}  // namespace jupiter
