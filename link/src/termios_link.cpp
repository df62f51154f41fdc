#include "termios_link.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

#include "screen/ending.hpp"
#include "screen/errors.hpp"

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

std::unique_ptr<TermiosLink> TermiosLink::open(EventLoop& loop, const std::string& path,
                                               const LinkSettings& settings, ErrorCounter counter) {
  Port::OpenResult opened = Port::open(path, settings);
  if (!opened.port) error_stop(ErrorNumber::no_port, location_of(opened.failed), opened.os_error);
  if (!counter && opened.port->error_count()) {
    const Port* p = opened.port.get();
    counter = [p] { return p->error_count(); };
  }
  std::unique_ptr<TermiosLink> link(new TermiosLink(loop, std::move(opened.port), std::move(counter)));
  loop.attach(&link->intake_);
  return link;
}

TermiosLink::TermiosLink(EventLoop& loop, std::unique_ptr<Port> port, ErrorCounter counter)
    : loop_(loop), port_(std::move(port)), counter_(std::move(counter)), intake_(port_->fd()) {
  if (counter_) errors_seen_ = counter_().value_or(0);
}

TermiosLink::~TermiosLink() { close(); }

// --- receiving ------------------------------------------------------------

void TermiosLink::check_line_errors() {
  if (!counter_ || intake_.received() == counted_at_) return;
  counted_at_ = intake_.received();
  const std::uint64_t errors = counter_().value_or(errors_seen_);
  if (errors > errors_seen_) intake_.ring().latch(number_of(ErrorNumber::line_error));
  errors_seen_ = errors;
}

// --- a device that went away ----------------------------------------------

void TermiosLink::reconnect_when_gone(std::function<void(bool waiting)> waiting) {
  reconnect_ = std::move(waiting);
  intake_.set_comes_back(static_cast<bool>(reconnect_));
}

void TermiosLink::follow_device() {
  if (!reconnect_ || closed_) return;
  const Nanos now = loop_.now();
  const Nanos retry = std::chrono::duration_cast<Nanos>(kReconnectRetry);
  if (!away_) {
    if (!intake_.gone()) return;
    // Given back, lock and all; the same path is tried from the retry time.
    away_ = true;
    intake_.set_whole_lines(0);
    intake_.close();
    port_->close();
    intake_.set_retry_time(now + retry);
    reconnect_(true);
    return;
  }
  if (const auto at = intake_.retry_time(); at && now < *at) return;
  if (!port_->reopen().ok()) {
    // Not back yet, or not ours yet (still being set up, or another program
    // took it): tried again later.
    intake_.set_retry_time(now + retry);
    return;
  }
  intake_.reattach(port_->fd());
  // The new device's own error count, from here on.
  errors_seen_ = counter_ ? counter_().value_or(0) : 0;
  counted_at_ = intake_.received();
  away_ = false;
  reconnect_(false);
}

// --- reading --------------------------------------------------------------

Nanos TermiosLink::bytes_time(int n) const {
  const int baud = port_->settings().baud > 0 ? port_->settings().baud : 9600;
  return Nanos{static_cast<std::int64_t>(n) * 10'000'000'000LL / baud};
}

Nanos TermiosLink::whole_line_limit() const {
  // The device holds at most 4,095 bytes of a line; the limit leaves room
  // for as many again before they could come at the line rate.
  return std::min<Nanos>(kWholeLineWait, bytes_time(2048));
}

void TermiosLink::enter_whole_lines() {
  if (!port_->enter_whole_lines()) return;
  intake_.set_whole_lines(Port::kWholeLineMax);
  lines_since_ = loop_.now();
  lines_received_ = intake_.received();
}

void TermiosLink::leave_whole_lines() {
  if (!port_->whole_lines()) return;
  port_->leave_whole_lines();
  intake_.end_whole_lines(port_->readable_count());
  intake_.set_left_at_device(true);
}

bool TermiosLink::wait_whole_line() {
  const Nanos now = loop_.now();
  if (intake_.received() != lines_received_) {
    lines_received_ = intake_.received();
    lines_since_ = now;
  }
  // The device held these bytes, not the reader: they are moved as the
  // ring has room for them until the read ends.
  intake_.set_reading_lines(true);
  const Nanos until = lines_since_ + whole_line_limit();
  if (now < until) {
    loop_.wait(until, EventLoop::Wake::input_now);
    return true;
  }
  // No line feed for as long as the device may hold a line: a line ended
  // by a CR alone, or none coming.
  leave_whole_lines();
  return false;
}

template <typename Take, typename Pace, typename LineStart>
void TermiosLink::take_bytes(Reading reading, bool lines, Take take, Pace pace, LineStart line_start) {
  ReceiveRing& ring = intake_.ring();
  const bool shown = reading == Reading::shown;
  if (!shown) leave_whole_lines();
  struct ReadEnd {
    DeviceIntake& intake;
    ~ReadEnd() { intake.set_reading_lines(false); }
  } read_end{intake_};
  // Whole lines are entered at most once a read: not again in a read whose
  // device held its bytes for the limit.
  bool may_enter = shown && whole_line_limit() >= kWholeLineLeast;
  for (;;) {
    catch_up();
    check_line_errors();
    if (reading == Reading::hunting) ring.forgive_overflow();
    if (const int error = ring.take_error(); error != 0) {
      const bool gone = intake_.gone() && error == number_of(ErrorNumber::line_error);
      error_stop(static_cast<ErrorNumber>(error), kLinkPending, gone ? intake_.gone_error() : 0);
    }
    bool took = false;
    bool more = true;
    while (more) {
      const auto b = ring.take();
      if (!b) break;
      took = true;
      more = take(*b);
    }
    if (took) intake_.took(loop_.now());
    if (!more) return;
    if (lost()) error_stop(ErrorNumber::line_error, kLinkGone, intake_.gone_error());
    break_check(loop_);
    if (may_enter && !port_->whole_lines() && line_start()) {
      // What came meanwhile is taken first.
      loop_.move_device_bytes();
      if (ring.count() > 0) continue;
      enter_whole_lines();
      may_enter = port_->whole_lines();
    }
    if (shown && port_->whole_lines()) {
      // The ring is empty: the rest of the line is at the device, whole.
      if (intake_.left_at_device()) continue;
      if (!wait_whole_line()) may_enter = false;
      continue;
    }
    // Bytes that keep coming (a line at the line rate) are taken a pace's
    // worth at a time: the wait after a take ends at the pace's time, and one
    // at most a tick long leaves the device out, so a line costs a wake-up
    // per pace instead of one per byte. After a take of nothing the wait is
    // for the device again.
    // A pace of none: wait for the device.
    const std::optional<Nanos> rest = took ? pace() : std::nullopt;
    if (!rest) {
      // A line read paces the bytes of a line itself: its first bytes end
      // the wait, even right after a frame.
      loop_.wait(std::nullopt, lines ? EventLoop::Wake::input_now : EventLoop::Wake::input);
      continue;
    }
    const Nanos until = loop_.now() + *rest;
    if (*rest > tick_start(1)) intake_.rest_until(until);
    loop_.wait(until);
  }
}

int TermiosLink::catch_up() {
  follow_device();
  if (intake_.left_at_device()) loop_.move_device_bytes();
  return intake_.ring().count();
}

int TermiosLink::waiting_count() {
  leave_whole_lines();
  return catch_up();
}

Text TermiosLink::read_bytes(int n) {
  if (n < 0) error_stop(ErrorNumber::argument_out_of_range, kLinkCount);
  if (static_cast<std::size_t>(n) > kMaxTextLength) error_stop(ErrorNumber::text_too_long, kLinkCount);
  Text out;
  if (n == 0) {
    // A device that went away is reported even by a read of nothing, so that
    // a program reading what has arrived does not wait forever on a dead
    // port. Other pending errors wait for a read that takes a byte.
    follow_device();
    if (lost()) {
      intake_.ring().take_error();
      error_stop(ErrorNumber::line_error, kLinkGone, intake_.gone_error());
    }
    return out;
  }
  out.reserve(static_cast<std::size_t>(n));
  take_bytes(
      Reading::strict, false,
      [&](std::uint8_t b) {
        out.push_back(static_cast<char>(b));
        return out.size() < static_cast<std::size_t>(n);
      },
      [] { return std::optional<Nanos>(kTakePace); }, [] { return false; });
  return out;
}

Text TermiosLink::read_line(Reading reading) {
  Text line;
  const bool strict = reading != Reading::hunting;
  take_bytes(reading, strict, [&](std::uint8_t b) {
    if (b == kCr) return false;
    if (b == kEof) {
      if (line.empty() && strict) error_stop(ErrorNumber::end_of_file, kLinkLineEof);
      return false;
    }
    line.push_back(static_cast<char>(b));
    if (line.size() > kMaxTextLength) error_stop(ErrorNumber::text_too_long, kLinkLineLong);
    return true;
  }, [&]() -> std::optional<Nanos> {
    // Nothing of a line yet but the line feed of the last one: wait for the
    // device.
    if (line.find_first_not_of('\n') == Text::npos) return std::nullopt;
    // Part of a line came. A line shown as it comes is taken whole: the
    // wait lasts while the rest of the longest line could still be coming,
    // so that a sentence at the line rate costs a wake-up for its first
    // bytes and one for the rest. A handshake hunting for its marker takes
    // what came a pace at a time.
    if (reading == Reading::hunting) return kTakePace;
    const int left = std::max(0, kLongestLine - static_cast<int>(line.size()));
    return std::max(bytes_time(left), kTakePace);
  }, [&] { return line == "\n"; });
  return line;
}

void TermiosLink::forgive_overflow() { intake_.ring().forgive_overflow(); }

// --- arrival notification -------------------------------------------------

void TermiosLink::enable_arrivals() {
  leave_whole_lines();
  intake_.ring().enable_arrivals();
}

bool TermiosLink::take_arrival() {
  leave_whole_lines();
  follow_device();
  return intake_.ring().begin_handler();
}

void TermiosLink::arrival_handled() {
  // Bytes that came meanwhile: the next take_arrival() is true.
  intake_.ring().end_handler();
}

// --- sending --------------------------------------------------------------

void TermiosLink::send_bytes(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    follow_device();
    if (away_) return;  // no device: the bytes go nowhere
    const ssize_t n = ::write(port_->fd(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      wait_writable();
    } else if (reconnect_) {
      intake_.went_away(n < 0 ? errno : 0);  // given back at the next turn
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
  loop_.wait(loop_.now() + std::chrono::milliseconds(100), EventLoop::Wake::output);
  if (lost()) error_stop(ErrorNumber::line_error, kLinkWriteWait, intake_.gone_error());
  break_check(loop_);
}

// --- closing --------------------------------------------------------------

void TermiosLink::close() {
  if (closed_) return;
  closed_ = true;
  if (loop_.device() == &intake_) loop_.attach(nullptr);
  intake_.close();
  port_->close();
  intake_.ring().reset();
}

}  // namespace jupiter
