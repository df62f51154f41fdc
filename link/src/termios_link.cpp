#include "termios_link.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

#include "console/ending.hpp"
#include "console/errors.hpp"

namespace jupiter {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kEof = 0x1A;

LinkLocation location_of(Port::Step step) {
  switch (step) {
    case Port::Step::not_tty: return kLinkNotTty;
    case Port::Step::locked: return kLinkLocked;
    case Port::Step::exclusive: return kLinkExclusive;
    case Port::Step::settings: return kLinkSettings;
    case Port::Step::open:
    case Port::Step::none: break;
  }
  return kLinkOpen;
}

}  // namespace

std::unique_ptr<TermiosLink> TermiosLink::open(Console& console, const std::string& path,
                                               const LinkSettings& settings, ErrorCounter counter) {
  Port::OpenResult opened = Port::open(path, settings);
  if (!opened.port) error_stop(ErrorNumber::no_port, location_of(opened.failed), opened.os_error);
  if (!counter && opened.port->error_count()) {
    const Port* p = opened.port.get();
    counter = [p] { return p->error_count(); };
  }
  std::unique_ptr<TermiosLink> link(new TermiosLink(console, std::move(opened.port), std::move(counter)));
  console.add_wake_source(*link);
  return link;
}

TermiosLink::TermiosLink(Console& console, std::unique_ptr<Port> port, ErrorCounter counter)
    : console_(console), port_(std::move(port)), counter_(std::move(counter)) {
  if (counter_) errors_seen_ = counter_().value_or(0);
}

TermiosLink::~TermiosLink() { close(); }

// --- receiving ------------------------------------------------------------

bool TermiosLink::draining() const { return last_take_ && console_.now() - *last_take_ < kRoomGrace; }

bool TermiosLink::holding_back() const {
  return !gone_ && !closed_ && ring_.count() == ReceiveRing::kSize && draining();
}

int TermiosLink::wake_fd() const {
  if (gone_ || closed_ || holding_back()) return -1;  // holding back: the bytes wait at the device for now
  return port_->fd();
}

std::optional<Nanos> TermiosLink::wake_deadline() const {
  if (!holding_back()) return std::nullopt;
  return *last_take_ + kRoomGrace;
}

void TermiosLink::take_in() {
  if (gone_ || closed_) return;
  if (found_empty_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() - empty_at_ < kFreshEmpty) {
    return;
  }
  found_empty_.store(false, std::memory_order_relaxed);
  const bool grace = draining();
  std::uint8_t buf[4096];
  for (;;) {
    std::size_t want = sizeof buf;
    if (grace) {
      want = std::min(want, static_cast<std::size_t>(ReceiveRing::kSize - ring_.count()));
      if (want == 0) return;
    }
    const ssize_t n = ::read(port_->fd(), buf, want);
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      received_.store(received_.load(std::memory_order_relaxed) + got, std::memory_order_release);
      if (counter_) {
        const std::uint64_t errors = counter_().value_or(errors_seen_);
        if (errors > errors_seen_) ring_.latch(number_of(ErrorNumber::line_error));
        errors_seen_ = errors;
      }
      ring_.store(std::span<const std::uint8_t>(buf, got));
      if (got < want) {
        found_device_empty();
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      found_device_empty();
      return;
    }
    // 0 bytes (a hang-up; VMIN is 1), EIO, ENODEV, ENXIO: the device is gone.
    gone_errno_ = n < 0 ? errno : 0;
    device_gone_now();
    return;
  }
}

void TermiosLink::found_device_empty() {
  empty_at_ = std::chrono::steady_clock::now();
  found_empty_.store(true, std::memory_order_relaxed);
}

void TermiosLink::device_gone_now() {
  gone_ = true;
  ring_.latch(number_of(ErrorNumber::line_error));
  ring_.mark_arrival();
}

std::uint64_t TermiosLink::bytes_received() const {
  // The count before the device's: a read between the two then shows its
  // bytes in neither, never in both, so a caller waiting for a total may
  // wait a little longer but is never told too much.
  const std::uint64_t taken = received_.load(std::memory_order_acquire);
  int readable = 0;
  if (!gone_ && !closed_ && ::ioctl(port_->fd(), FIONREAD, &readable) != 0) readable = 0;
  if (readable > 0) found_empty_.store(false, std::memory_order_relaxed);
  return taken + static_cast<std::uint64_t>(std::max(readable, 0));
}

// --- reading --------------------------------------------------------------

template <typename Take>
void TermiosLink::take_bytes(Reading reading, Take take) {
  for (;;) {
    take_in();
    if (reading == Reading::hunting) ring_.forgive_overflow();
    if (const int error = ring_.take_error(); error != 0) {
      const bool gone = gone_ && error == number_of(ErrorNumber::line_error);
      error_stop(static_cast<ErrorNumber>(error), kLinkPending, gone ? gone_errno_ : 0);
    }
    bool took = false;
    bool more = true;
    while (more) {
      const auto b = ring_.take();
      if (!b) break;
      took = true;
      more = take(*b);
    }
    if (took) last_take_ = console_.now();
    if (!more) return;
    if (gone_) error_stop(ErrorNumber::line_error, kLinkGone, gone_errno_);
    console_.break_check();
    // Bytes that keep coming (a line at the line rate) are taken a frame's
    // worth at a time: the wait after a take ends at the pace's time, and one
    // at most a tick long leaves the device out, so a line costs a wake-up
    // per pace instead of one per byte. After a take of nothing the wait is
    // for the device again.
    console_.wait_event(took ? std::optional<Nanos>(console_.now() + kTakePace) : std::nullopt);
  }
}

int TermiosLink::waiting_count() {
  take_in();
  return ring_.count();
}

Text TermiosLink::read_bytes(int n) {
  if (n < 0) error_stop(ErrorNumber::argument_out_of_range, kLinkCount);
  if (static_cast<std::size_t>(n) > kMaxTextLength) error_stop(ErrorNumber::text_too_long, kLinkCount);
  Text out;
  if (n == 0) {
    // A device that went away is reported even by a read of nothing, so that
    // a program reading what has arrived does not wait forever on a dead
    // port. Other pending errors wait for a read that takes a byte.
    take_in();
    if (gone_) {
      ring_.take_error();
      error_stop(ErrorNumber::line_error, kLinkGone, gone_errno_);
    }
    return out;
  }
  out.reserve(static_cast<std::size_t>(n));
  take_bytes(Reading::strict, [&](std::uint8_t b) {
    out.push_back(static_cast<char>(b));
    return out.size() < static_cast<std::size_t>(n);
  });
  return out;
}

Text TermiosLink::read_line(Reading reading) {
  Text line;
  take_bytes(reading, [&](std::uint8_t b) {
    if (b == kCr) return false;
    if (b == kEof) {
      if (line.empty() && reading == Reading::strict) error_stop(ErrorNumber::end_of_file, kLinkLineEof);
      return false;
    }
    line.push_back(static_cast<char>(b));
    if (line.size() > kMaxTextLength) error_stop(ErrorNumber::text_too_long, kLinkLineLong);
    return true;
  });
  return line;
}

void TermiosLink::forgive_overflow() {
  take_in();
  ring_.forgive_overflow();
}

// --- arrival notification -------------------------------------------------

void TermiosLink::set_arrival_handler(std::function<void()> handler) { handler_ = std::move(handler); }

void TermiosLink::enable_arrivals() { ring_.enable_arrivals(); }

void TermiosLink::poll_arrival() {
  take_in();
  if (!ring_.begin_handler()) return;
  struct Release {
    ReceiveRing& ring;
    ~Release() { ring.end_handler(); }  // bytes that came meanwhile: the next poll runs it again
  } release{ring_};
  if (handler_) console_.as_one_frame(handler_);
}

// --- sending --------------------------------------------------------------

void TermiosLink::send_bytes(std::string_view bytes) {
  const int fd = port_->fd();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      wait_writable();
    } else {
      error_stop(ErrorNumber::line_error, kLinkWrite, n < 0 ? errno : 0);
    }
  }
}

void TermiosLink::wait_writable() {
  // The device takes bytes at the line rate. Meanwhile what it receives is
  // taken in, so that a peer that waits for its own bytes to be read before
  // it reads ours is not deadlocked; and a device that takes nothing (a pty
  // nobody reads) does not keep the program from ending: the wait looks at
  // end and break requests every 100 ms.
  pollfd p{port_->fd(), static_cast<short>(POLLOUT | POLLIN), 0};
  const int r = ::poll(&p, 1, 100);
  if (r < 0 && errno != EINTR) error_stop(ErrorNumber::line_error, kLinkWriteWait, errno);
  if (r > 0 && (p.revents & POLLIN) != 0) {
    found_empty_.store(false, std::memory_order_relaxed);
    take_in();
  }
  if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) error_stop(ErrorNumber::line_error, kLinkWriteWait);
  if (console_.terminal().end_requested()) normal_end();
  console_.break_check();
  console_.check_deadline();
}

// --- closing --------------------------------------------------------------

void TermiosLink::close() {
  if (closed_) return;
  closed_ = true;
  try {
    console_.remove_wake_source(*this);
  } catch (...) {
  }
  port_->close();
  ring_.reset();
}

}  // namespace jupiter
