#include "readable_wait.hpp"

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace jupiter {

void wait_readable(std::vector<pollfd>& fds, std::optional<Nanos> timeout) {
  for (pollfd& p : fds) p.revents = 0;
  timespec ts{};
  if (timeout) {
    const Nanos t = std::max(*timeout, Nanos{0});
    ts.tv_sec = static_cast<time_t>(t.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(t.count() % 1'000'000'000);
  }
  const int n = ::ppoll(fds.data(), fds.size(), timeout ? &ts : nullptr, nullptr);
  if (n < 0 && errno != EINTR) throw std::runtime_error("ppoll failed");
}

}  // namespace jupiter
