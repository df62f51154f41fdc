#include "termios_link.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "console/ending.hpp"

namespace jupiter {
namespace {

// Error locations of the serial link.
constexpr int kLocOpen = 301;        // the path cannot be opened (missing, not permitted, busy)
constexpr int kLocNotTty = 302;      // the path is not a terminal device
constexpr int kLocLocked = 303;      // another program holds the port's lock
constexpr int kLocExclusive = 304;   // exclusive mode refused
constexpr int kLocSettings = 305;    // the line settings cannot be applied
constexpr int kLocResources = 306;   // no descriptor or thread for the receiver
constexpr int kLocPending = 310;     // a read reports the pending link error
constexpr int kLocGone = 311;        // a read finds the device gone and nothing waiting
constexpr int kLocLineEof = 312;     // 0x1A before any byte of a line
constexpr int kLocLineLong = 313;    // a line over 32750 bytes
constexpr int kLocCount = 314;       // read_bytes with a count out of range
constexpr int kLocWrite = 320;       // the device refused bytes (gone)
constexpr int kLocWriteWait = 321;   // the device went away while a send waited

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kEof = 0x1A;

int location_of(Port::Step step) {
  switch (step) {
    case Port::Step::not_tty: return kLocNotTty;
    case Port::Step::locked: return kLocLocked;
    case Port::Step::exclusive: return kLocExclusive;
    case Port::Step::settings: return kLocSettings;
    case Port::Step::open:
    case Port::Step::none: break;
  }
  return kLocOpen;
}

void write_event(int fd) {
  const std::uint64_t one = 1;
  ssize_t r;
  do {
    r = ::write(fd, &one, sizeof one);
  } while (r < 0 && errno == EINTR);
}

}  // namespace

std::unique_ptr<TermiosLink> TermiosLink::open(Console& console, const std::string& path,
                                               const LinkSettings& settings, ErrorCounter counter) {
  Port::OpenResult opened = Port::open(path, settings);
  if (!opened.port) error_stop(68, location_of(opened.failed));
  if (!counter && opened.port->error_count()) {
    const Port* p = opened.port.get();
    counter = [p] { return p->error_count(); };
  }
  std::unique_ptr<TermiosLink> link(new TermiosLink(console, std::move(opened.port), std::move(counter)));
  link->start();
  return link;
}

TermiosLink::TermiosLink(Console& console, std::unique_ptr<Port> port, ErrorCounter counter)
    : console_(console), port_(std::move(port)), counter_(std::move(counter)) {}

void TermiosLink::start() {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0 || stop_fd_ < 0) {
    close();
    error_stop(68, kLocResources);
  }
  try {
    reader_ = std::thread([this] { reader_loop(); });
  } catch (const std::system_error&) {
    close();
    error_stop(68, kLocResources);
  }
  console_.add_wake_fd(wake_fd_);
}

TermiosLink::~TermiosLink() { close(); }

// --- receiving (reader thread) ------------------------------------------

void TermiosLink::reader_loop() {
  struct Stopped {
    std::atomic<bool>& flag;
    ~Stopped() { flag.store(true); }
  } stopped{reader_stopped_};
  std::array<std::uint8_t, 4096> buf{};
  std::uint64_t errors_seen = 0;
  if (counter_) errors_seen = counter_().value_or(0);
  const int fd = port_->fd();
  // Since when the ring has been full with bytes still at the device.
  std::optional<SteadyTime> full_since;

  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      latch_gone();
      return;
    }
    if (fds[1].revents != 0) return;
    const short revents = fds[0].revents;
    if ((revents & POLLNVAL) != 0) {
      latch_gone();
      return;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

    // Read what the device holds. The read size follows the room in the
    // ring so that bytes stay with the device while the main flow may still
    // make room; with the ring full, a byte read is a byte dropped.
    for (;;) {
      std::size_t want = buf.size();
      {
        std::unique_lock lock(mu_);
        if (count_ == kRingSize) {
          if (!full_since) full_since = std::chrono::steady_clock::now();
          // Grace only while the program is taking bytes, and only once per
          // backlog: a program that reads too slowly still loses bytes.
          for (;;) {
            const SteadyTime deadline = std::min(*full_since, last_take_) + kRoomGrace;
            if (count_ < kRingSize || stopping_ || std::chrono::steady_clock::now() >= deadline) break;
            room_wanted_ = true;
            room_.wait_until(lock, deadline);
          }
          room_wanted_ = false;
        }
        if (stopping_) return;
        if (count_ < kRingSize) want = static_cast<std::size_t>(kRingSize - count_);
      }
      const ssize_t n = ::read(fd, buf.data(), want);
      if (n < 0 || static_cast<std::size_t>(n) < want) full_since.reset();  // the device is empty
      if (n > 0) {
        bool line_error = false;
        if (counter_) {
          const std::uint64_t errors = counter_().value_or(errors_seen);
          line_error = errors > errors_seen;
          errors_seen = errors;
        }
        std::lock_guard lock(mu_);
        if (line_error) {
          pending_error_ = 57;
          if (main_waiting_) signal_locked();
        }
        store(buf.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < want) break;  // the device is empty for now
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // Nothing to read although poll said hang-up or error: gone.
        if ((revents & (POLLHUP | POLLERR)) != 0) {
          latch_gone();
          return;
        }
        break;
      }
      // 0 bytes (hang-up; VMIN is 1), EIO, ENODEV, ENXIO: the device is gone.
      latch_gone();
      return;
    }
  }
}

void TermiosLink::store(const std::uint8_t* bytes, std::size_t n) {
  received_ += n;
  bool stored = false;
  bool newly_pending = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (count_ == kRingSize) {
      pending_error_ = 69;  // the byte is dropped and marks no arrival
      continue;
    }
    ring_[static_cast<std::size_t>((read_pos_ + count_) % kRingSize)] = bytes[i];
    ++count_;
    stored = true;
    if (mode_ != Mode::off) {
      if (!arrival_pending_ && mode_ == Mode::on) newly_pending = true;
      arrival_pending_ = true;
    }
  }
  if ((main_waiting_ && stored) || newly_pending) signal_locked();
}

void TermiosLink::latch_gone() {
  std::lock_guard lock(mu_);
  gone_ = true;
  pending_error_ = 57;
  // A program that reads only when bytes arrive learns of it as an arrival:
  // its handler's read then reports the 57.
  bool newly_pending = false;
  if (mode_ != Mode::off) {
    newly_pending = !arrival_pending_ && mode_ == Mode::on;
    arrival_pending_ = true;
  }
  if (main_waiting_ || newly_pending) signal_locked();
}

// --- the wake-up descriptor (with mu_ held) -----------------------------

void TermiosLink::signal_locked() {
  if (signalled_) return;
  write_event(wake_fd_);
  signalled_ = true;
}

void TermiosLink::drain_locked() {
  if (!signalled_) return;
  std::uint64_t count = 0;
  ssize_t r;
  do {
    r = ::read(wake_fd_, &count, sizeof count);
  } while (r < 0 && errno == EINTR);
  signalled_ = false;
}

void TermiosLink::rearm_locked() {
  if (mode_ == Mode::on && arrival_pending_) signal_locked();
}

// --- reading (main flow) ------------------------------------------------

template <typename Take>
void TermiosLink::take_bytes(Take take) {
  std::unique_lock lock(mu_);
  bool waited = false;
  const auto took = [this] {
    last_take_ = std::chrono::steady_clock::now();
    if (room_wanted_) room_.notify_one();
  };
  for (;;) {
    if (pending_error_ != 0) {
      const int error = std::exchange(pending_error_, 0);
      lock.unlock();
      error_stop(error, kLocPending);
    }
    const int before = count_;
    while (count_ > 0) {
      const std::uint8_t b = ring_[static_cast<std::size_t>(read_pos_)];
      read_pos_ = (read_pos_ + 1) % kRingSize;
      --count_;
      if (!take(b)) {
        took();
        // A wait drained the wake-up; give back one owed to an arrival.
        if (waited) rearm_locked();
        return;
      }
    }
    if (before > 0) took();
    if (gone_) {
      lock.unlock();
      error_stop(57, kLocGone);
    }
    main_waiting_ = true;
    lock.unlock();
    try {
      console_.break_check();
      console_.wait_event(std::nullopt);
    } catch (...) {
      lock.lock();
      main_waiting_ = false;
      throw;
    }
    lock.lock();
    main_waiting_ = false;
    drain_locked();
    waited = true;
  }
}

int TermiosLink::waiting_count() {
  std::lock_guard lock(mu_);
  return count_;
}

Text TermiosLink::read_bytes(int n) {
  if (n < 0) error_stop(5, kLocCount);
  if (static_cast<std::size_t>(n) > kMaxTextLength) error_stop(15, kLocCount);
  Text out;
  if (n == 0) {
    // A device that went away is reported even by a read of nothing, so that
    // a program reading what has arrived does not wait forever on a dead
    // port. Other pending errors wait for a read that takes a byte.
    std::unique_lock lock(mu_);
    if (gone_) {
      pending_error_ = 0;
      lock.unlock();
      error_stop(57, kLocGone);
    }
    return out;
  }
  out.reserve(static_cast<std::size_t>(n));
  take_bytes([&](std::uint8_t b) {
    out.push_back(static_cast<char>(b));
    return out.size() < static_cast<std::size_t>(n);
  });
  return out;
}

Text TermiosLink::read_line() {
  Text line;
  take_bytes([&](std::uint8_t b) {
    if (b == kCr) return false;
    if (b == kEof) {
      if (line.empty()) error_stop(62, kLocLineEof);
      return false;
    }
    line.push_back(static_cast<char>(b));
    if (line.size() > kMaxTextLength) error_stop(15, kLocLineLong);
    return true;
  });
  return line;
}

// --- arrival notification (main flow) -----------------------------------

void TermiosLink::set_arrival_handler(std::function<void()> handler) { handler_ = std::move(handler); }

void TermiosLink::enable_arrivals() {
  std::lock_guard lock(mu_);
  if (mode_ == Mode::off) mode_ = Mode::on;  // held returns to on when the handler ends
}

void TermiosLink::poll_arrival() {
  {
    std::lock_guard lock(mu_);
    const bool due = mode_ == Mode::on && arrival_pending_;
    drain_locked();
    if (!due) return;
    arrival_pending_ = false;
    if (!handler_) return;
    mode_ = Mode::held;
  }
  struct Release {
    TermiosLink& link;
    ~Release() {
      std::lock_guard lock(link.mu_);
      link.mode_ = Mode::on;
      link.rearm_locked();  // bytes came while held: the next poll runs it again
    }
  } release{*this};
  handler_();
}

// --- sending (main flow) ------------------------------------------------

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
      error_stop(57, kLocWrite);
    }
  }
}

void TermiosLink::wait_writable() {
  // The device takes bytes at the line rate; a device that takes none (a
  // pty nobody reads) must not keep the program from ending, so the wait
  // looks at the end and break requests every 100 ms.
  pollfd p{port_->fd(), POLLOUT, 0};
  const int r = ::poll(&p, 1, 100);
  if (r < 0 && errno != EINTR) error_stop(57, kLocWriteWait);
  if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) error_stop(57, kLocWriteWait);
  if (console_.terminal().end_requested()) normal_end();
  console_.break_check();
}

// --- closing ------------------------------------------------------------

void TermiosLink::close() {
  if (closed_) return;
  closed_ = true;
  if (reader_.joinable()) {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    room_.notify_one();
    write_event(stop_fd_);
    reader_.join();
  }
  if (wake_fd_ >= 0) {
    try {
      console_.remove_wake_fd(wake_fd_);
    } catch (...) {
    }
  }
  port_->close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  wake_fd_ = -1;
  stop_fd_ = -1;
}

// --- figures ------------------------------------------------------------

std::uint64_t TermiosLink::bytes_received() {
  std::lock_guard lock(mu_);
  return received_;
}

std::chrono::nanoseconds TermiosLink::reader_cpu_time() {
  clockid_t id{};
  timespec ts{};
  if (!reader_.joinable() || ::pthread_getcpuclockid(reader_.native_handle(), &id) != 0 ||
      ::clock_gettime(id, &ts) != 0) {
    return std::chrono::nanoseconds{0};
  }
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace jupiter
