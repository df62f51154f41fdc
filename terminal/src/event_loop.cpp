#include "terminal/event_loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "transforms/device_intake.hpp"
#include "screen/ending.hpp"
#include "transforms/wait_plan.hpp"

namespace jupiter {

void EventLoop::rest_device_until(Nanos at) {
  if (device_ != nullptr) device_->rest_until(at);
}

void EventLoop::check_deadline() {
  if (!deadline_ || now() < *deadline_) return;
  deadline_.reset();  // said once, whatever the catcher does
  throw DeadlinePassed{};
}

void EventLoop::wait(std::optional<Nanos> until, Wake wake) {
  if (end_requested()) normal_end();
  check_deadline();
  const Nanos t = now();
  status_at(t);
  WaitInputs in;
  in.now = t;
  in.until = until;
  in.deadline = deadline_;
  in.device = device_ != nullptr && device_->open();
  if (in.device) in.device_held_until = device_->hold_until(t);
  if (wake != Wake::input_now) in.quiet_until = quiet_until(t);
  in.output = wake == Wake::output;
  // A device that is away is tried again by its reader after the wait; a
  // later status text is shown when its time comes.
  if (device_ != nullptr) in.wake_by = device_->retry_time();
  if (later_ && (!in.wake_by || later_->at < *in.wake_by)) in.wake_by = later_->at;
  const WaitPlan plan = plan_wait(in);

  Block b;
  if (plan.device_in || plan.device_out) {
    b.device_fd = device_->fd();
    b.device_events = static_cast<short>((plan.device_in ? POLLIN : 0) | (plan.device_out ? POLLOUT : 0));
  }
  b.timeout = plan.timeout;
  block(b);
  take_in(b);
  status_at(now());
  if (end_requested()) normal_end();
  check_deadline();
}

void EventLoop::status_at(Nanos t) {
  if (!later_ || t < later_->at) return;
  const Later later = std::move(*later_);
  later_.reset();
  show_status(later.text);
}

void EventLoop::take_in(const Block& b) {
  DeviceIntake* d = device_;
  if (d == nullptr || !d->open()) return;
  // Waited on and quiet: nothing to read. Left out of the wait (paced), or
  // woken: whatever the device holds now is moved.
  constexpr short kInput = POLLIN | POLLHUP | POLLERR | POLLNVAL;
  if (b.device_fd >= 0 && b.device_waited && (b.device_revents & kInput) == 0) return;
  const Nanos t = now();
  std::uint8_t buf[4096];
  for (;;) {
    const std::size_t room = d->room(t);
    const std::size_t want = std::min(sizeof buf, room);
    // No room for more while the ring is drained: the rest waits there.
    d->set_left_at_device(want == 0);
    if (want == 0) return;
    const ssize_t n = ::read(d->fd(), buf, want);
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      d->store(std::span<const std::uint8_t>(buf, got));
      if (got < want) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // 0 bytes (a hang-up; VMIN is 1), EIO, ENODEV, ENXIO: the device is gone.
    d->went_away(n < 0 ? errno : 0);
    return;
  }
}

void break_check(EventLoop& loop) {
  if (!loop.break_requested()) return;
  loop.discard_keys();
  break_end();
}

}  // namespace jupiter
