#include "tty/raw_mode.hpp"

#include "poll_wait.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace jupiter::tty {
namespace {

// The snapshot the signal handlers work from. Set before `g_engaged` is
// raised, and left alone while it is.
std::atomic<int> g_engaged{0};
std::atomic<int> g_status_shown{0};
std::atomic<int> g_title_pushed{0};
int g_mode_fd = -1;
int g_out_fd = -1;
termios g_saved{};
termios g_raw{};

static_assert(std::atomic<int>::is_always_lock_free, "read in signal handlers");

termios raw_of(const termios& t0) {
  termios t = t0;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // No output processing, as cfmakeraw has it: the terminal gets the bytes
  // as written, and a line end is the CR LF written, where ONLCR would make
  // a CR written before an LF three bytes.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return t;
}

// Writes `s` if the terminal takes it now; never waits. The descriptor is
// non-blocking where it could be made so; otherwise a write is tried only
// when poll says there is room (a short write then waits at most for that).
void write_now(std::string_view s) {
  pollfd p{g_out_fd, POLLOUT, 0};
  if (wait_for(&p, 1, Nanos{0}) != 1 || (p.revents & POLLOUT) == 0) return;
  [[maybe_unused]] const ssize_t r = ::write(g_out_fd, s.data(), s.size());
}

// Writes `s` to a terminal that is being given back; never waits. If it
// has no room (it stopped reading), what it has not taken yet is dropped so
// that `s`, which undoes the modes, is what it reads when it reads again.
void write_last(std::string_view s) {
  pollfd p{g_out_fd, POLLOUT, 0};
  if (wait_for(&p, 1, Nanos{0}) == 1 && (p.revents & POLLOUT) != 0) {
    if (::write(g_out_fd, s.data(), s.size()) == static_cast<ssize_t>(s.size())) return;
  }
  ::tcflush(g_out_fd, TCOFLUSH);
  write_now(s);
}

}  // namespace

static_assert(kClearStatusRow.size() + kPopTitle.size() + kResetModes.size() + 2 <= kRestoreTailSize,
              "the tail fits its buffer");

std::string_view restore_tail(char (&buf)[kRestoreTailSize], bool status_shown, bool title_pushed, bool line_end) {
  std::size_t n = 0;
  const auto add = [&](std::string_view part) {
    for (const char c : part) {
      if (n < sizeof buf) buf[n++] = c;
    }
  };
  if (status_shown) add(kClearStatusRow);
  if (title_pushed) add(kPopTitle);
  add(kResetModes);
  if (line_end) add("\r\n");
  return {buf, n};
}

RawMode::RawMode(int fd) : fd_(fd) {
  ok_ = ::tcgetattr(fd, &saved_) == 0;
  raw_ = raw_of(saved_);
}

bool RawMode::engage(int out_fd) {
  if (!ok_ || engaged_) return engaged_;
  g_mode_fd = fd_;
  g_out_fd = out_fd;
  g_saved = saved_;
  g_raw = raw_;
  g_status_shown = 0;
  g_title_pushed = 0;
  g_engaged = 1;
  if (::tcsetattr(fd_, TCSANOW, &raw_) != 0) {
    g_engaged = 0;
    return false;
  }
  engaged_ = true;
  return true;
}

void RawMode::disengage() {
  if (!engaged_) return;
  engaged_ = false;
  if (g_engaged.exchange(0) != 0) ::tcsetattr(fd_, TCSANOW, &saved_);
}

void RawMode::set_status_shown(bool shown) { g_status_shown = shown ? 1 : 0; }
void RawMode::set_title_pushed(bool pushed) { g_title_pushed = pushed ? 1 : 0; }
bool RawMode::title_pushed() { return g_title_pushed.load() != 0; }

void RawMode::restore_from_signal() {
  if (g_engaged.exchange(0) == 0) return;
  char buf[kRestoreTailSize];
  write_last(restore_tail(buf, g_status_shown.exchange(0) != 0, g_title_pushed.exchange(0) != 0, true));
  ::tcsetattr(g_mode_fd, TCSANOW, &g_saved);
}

void RawMode::suspend_from_signal() {
  if (g_engaged.load() == 0) return;
  char buf[kRestoreTailSize];
  // What was dropped is drawn again after the continue, the title pushed again.
  write_last(restore_tail(buf, false, g_title_pushed.exchange(0) != 0, false));
  ::tcsetattr(g_mode_fd, TCSANOW, &g_saved);
}

void RawMode::resume_from_signal() {
  if (g_engaged.load() != 0) ::tcsetattr(g_mode_fd, TCSANOW, &g_raw);
}

}  // namespace jupiter::tty
