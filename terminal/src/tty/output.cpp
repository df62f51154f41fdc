#include "tty/output.hpp"

#include "poll_wait.hpp"
#include "tty/steady_time.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace jupiter::tty {
namespace {

// Without a non-blocking descriptor a write is tried only when poll reports
// room, and no larger than this, so that it waits little if the room is
// smaller.
constexpr std::size_t kBlockingChunk = 256;

}  // namespace

void TtyOutput::write(std::string_view bytes) {
  if (dead_) return;
  if (sent_ > 0 && sent_ == queue_.size()) {
    queue_.clear();
    sent_ = 0;
  }
  queue_.append(bytes);
  flush();
}

bool TtyOutput::flush() {
  while (sent_ < queue_.size() && !dead_) {
    std::size_t len = queue_.size() - sent_;
    if (!nonblocking_) {
      pollfd p{fd_, POLLOUT, 0};
      if (wait_for(&p, 1, Nanos{0}) != 1 || (p.revents & POLLOUT) == 0) {
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) dead_ = true;
        break;
      }
      len = std::min(len, kBlockingChunk);
    }
    const ssize_t n = ::write(fd_, queue_.data() + sent_, len);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      break;  // a signal: let the caller look at it
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      dead_ = true;  // the terminal is gone; nothing more can be shown
    }
  }
  if (dead_ || sent_ == queue_.size()) {
    queue_.clear();
    sent_ = 0;
    return !dead_;
  }
  if (sent_ > 64 * 1024 && sent_ * 2 > queue_.size()) {
    queue_.erase(0, sent_);
    sent_ = 0;
  }
  return false;
}

TtyOutput::Drained TtyOutput::drain(int stop_fd, std::optional<Nanos> stall, std::optional<Nanos> until) {
  while (!flush()) {
    if (dead_) return Drained::dead;
    std::optional<Nanos> limit = stall;
    if (until) {
      const Nanos left = *until - steady_nanos();
      if (left <= Nanos{0}) return Drained::stalled;
      if (!limit || left < *limit) limit = left;
    }
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    const int r = wait_for(fds, stop_fd >= 0 ? 2 : 1, limit);
    if (r < 0 && errno == EINTR) {
      if (stop_fd >= 0) return Drained::stopped;
      continue;
    }
    if (r == 0) return Drained::stalled;
    if (stop_fd >= 0 && fds[1].revents != 0) return Drained::stopped;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) dead_ = true;
  }
  return dead_ ? Drained::dead : Drained::all;
}

void TtyOutput::abandon() {
  queue_.clear();
  sent_ = 0;
  ::tcflush(fd_, TCOFLUSH);
}

bool TtyOutput::wait_sent(Nanos stall, std::optional<Nanos> until) const {
  int last = -1;
  Nanos stalled_at = steady_nanos() + stall;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    const Nanos now = steady_nanos();
    if (last < 0 || queued < last) stalled_at = now + stall;
    last = queued;
    if (now >= stalled_at || (until && now >= *until)) return false;
    wait_for(nullptr, 0, std::chrono::milliseconds(2));  // the kernel gives no wake-up for an emptied output queue
  }
}

}  // namespace jupiter::tty
