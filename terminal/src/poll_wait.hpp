// The one blocking system call of the programs: a wait on a few
// descriptors with a time-out. The event loops wait here at every wait;
// the terminal's start (its cursor report) and end (its output drained)
// wait here too, and the restore of the mode looks here whether the
// terminal has room. Safe in a signal handler: a plain system call, no
// allocation.
#pragma once

#include <poll.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "screen/clock.hpp"

namespace jupiter {

// Blocks until one of `fds` reports an event, a signal interrupts the wait
// (-1, errno EINTR), or `timeout` has passed (0; none: no limit; a negative
// one counts as 0). Returns what ppoll returns; the events are left in each
// entry's revents.
int wait_for(pollfd* fds, std::size_t count, std::optional<Nanos> timeout);
inline int wait_for(std::vector<pollfd>& fds, std::optional<Nanos> timeout) {
  return wait_for(fds.data(), fds.size(), timeout);
}

}  // namespace jupiter
