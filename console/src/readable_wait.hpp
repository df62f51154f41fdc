// The blocking wait of the terminals that have no screen to pace (the
// in-memory one of the tests, the one of the script modes): until one of a
// few descriptors is readable or a time-out has passed.
#pragma once

#include <poll.h>

#include <optional>
#include <vector>

#include "console/clock.hpp"

namespace jupiter {

// Blocks until one of `fds` reports an event (each asks for POLLIN), a
// signal interrupts the wait, or `timeout` has passed (none: no limit). The
// events are left in each entry's revents. Throws std::runtime_error if
// the system refuses the wait.
void wait_readable(std::vector<pollfd>& fds, std::optional<Nanos> timeout);

}  // namespace jupiter
