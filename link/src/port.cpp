#include "port.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <utility>

#include "link/port_lock.hpp"

namespace jupiter {
namespace {

bool speed_of(int baud, speed_t& speed) {
  struct Row {
    int baud;
    speed_t speed;
  };
  static constexpr Row kSpeeds[] = {{300, B300},     {1200, B1200},   {2400, B2400},     {4800, B4800},
                                    {9600, B9600},   {19200, B19200}, {38400, B38400},   {57600, B57600},
                                    {115200, B115200}};
  for (const Row& r : kSpeeds) {
    if (r.baud == baud) {
      speed = r.speed;
      return true;
    }
  }
  return false;
}

}  // namespace

bool raw_termios(const LinkSettings& settings, termios& t) {
  speed_t speed{};
  if (!speed_of(settings.baud, speed)) return false;

  // No input translation or flow control: every byte value is data, 0x11,
  // 0x13, CR and LF included; no break or parity handling in the stream.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                      ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL | IUTF8);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                                      ISIG | IEXTEN | NOFLSH | TOSTOP);
  // Carrier ignored, receiver on, no hardware handshake.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;

  switch (settings.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
  }
  switch (settings.parity) {
    case 'N': case 'n': break;
    case 'E': case 'e': t.c_cflag |= PARENB; break;
    case 'O': case 'o': t.c_cflag |= PARENB | PARODD; break;
    default: return false;
  }
  switch (settings.stop_bits) {
    case 1: break;
    case 2: t.c_cflag |= CSTOPB; break;
    default: return false;
  }
  if (settings.wait_dsr || settings.wait_cts) return false;  // no device waits for them

  // With O_NONBLOCK and VMIN 1 a read with nothing waiting gives EAGAIN, so
  // a read of 0 bytes means the device hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return true;
}

Port::OpenResult Port::open(const std::string& path, const LinkSettings& settings) {
  const auto fail = [](Step step, int err, int fd) {
    if (fd >= 0) {
      ::ioctl(fd, TIOCNXCL);
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
    return OpenResult{nullptr, step, err};
  };

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Step::open, errno, -1);
  if (!::isatty(fd)) {
    const int err = errno;
    ::close(fd);
    return OpenResult{nullptr, Step::not_tty, err};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return OpenResult{nullptr, Step::locked, err};
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(Step::exclusive, errno, fd);

  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return fail(Step::settings, errno, fd);
  termios raw = saved;
  if (!raw_termios(settings, raw)) return fail(Step::settings, EINVAL, fd);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return fail(Step::settings, errno, fd);
  // tcsetattr succeeds if any part was applied: check the parts that matter.
  termios applied{};
  if (::tcgetattr(fd, &applied) != 0) {
    const int err = errno;
    ::tcsetattr(fd, TCSANOW, &saved);
    return fail(Step::settings, err, fd);
  }
  if (cfgetispeed(&applied) != cfgetispeed(&raw) || cfgetospeed(&applied) != cfgetospeed(&raw) ||
      (applied.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)) != (raw.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS))) {
    ::tcsetattr(fd, TCSANOW, &saved);
    return fail(Step::settings, EINVAL, fd);
  }

  // A pty has no modem lines; there the call fails and nothing is lost.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
  // Whatever came in before the open completed is not ours.
  ::tcflush(fd, TCIOFLUSH);

  std::unique_ptr<Port> port(new Port(fd, saved, raw, path, settings));
  return OpenResult{std::move(port), Step::none, 0};
}

Port::Reopened Port::reopen() {
  close();
  OpenResult opened = open(path_, settings_);
  if (!opened.port) return {opened.failed, opened.os_error};
  // The new device's descriptor and its settings from before the open,
  // which close gives back to it.
  fd_ = std::exchange(opened.port->fd_, -1);
  saved_ = opened.port->saved_;
  raw_ = opened.port->raw_;
  return {};
}

bool Port::enter_whole_lines() {
  if (fd_ < 0) return false;
  if (whole_lines_) return true;
  termios lines = raw_;
  lines.c_lflag |= ICANON;
  // ISIG, IEXTEN and the echoes stay off; with these off too no byte value
  // edits, ends or signals anything: only the line feed ends a line.
  for (const int c : {VEOF, VEOL, VEOL2, VERASE, VKILL, VWERASE, VREPRINT, VLNEXT, VINTR, VQUIT, VSUSP}) {
    lines.c_cc[c] = _POSIX_VDISABLE;
  }
  if (::tcsetattr(fd_, TCSANOW, &lines) != 0) return false;
  // Bytes that came since the last read are now readable as a line: raw
  // again, which hands them out as they are.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) != 0) {
    ::tcsetattr(fd_, TCSANOW, &raw_);
    return false;
  }
  whole_lines_ = true;
  return true;
}

int Port::readable_count() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

void Port::leave_whole_lines() {
  if (!whole_lines_) return;
  whole_lines_ = false;
  if (fd_ >= 0) ::tcsetattr(fd_, TCSANOW, &raw_);
}

std::optional<std::uint64_t> Port::error_count() const {
  serial_icounter_struct c{};
  if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) return std::nullopt;
  const auto n = [](int v) { return static_cast<std::uint64_t>(static_cast<unsigned>(v)); };
  return n(c.frame) + n(c.overrun) + n(c.buf_overrun) + n(c.brk);
}

void Port::drain_output() noexcept {
  // tcdrain could wait for ever on a device that does not send (a pty whose
  // far end reads nothing); wait only as long as the bytes take at the line
  // rate, and a little more.
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
  const int baud = settings_.baud > 0 ? settings_.baud : 9600;
  const auto per_byte = std::chrono::microseconds(10'000'000 / baud);
  const auto deadline = std::chrono::steady_clock::now() + per_byte * queued + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Port::close() noexcept {
  if (fd_ < 0) return;
  drain_output();
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIC, &lines);
  ::tcflush(fd_, TCIOFLUSH);
  ::tcsetattr(fd_, TCSANOW, &saved_);
  whole_lines_ = false;
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

namespace {

// One number of /proc/locks in base `base`; false unless all of `s` is one.
bool parse_number(std::string_view s, int base, unsigned long long& value) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

std::string command_of(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF",
// the pid, then the file as major:minor (hex) of its device and its inode.
// Lines of waiters ("1: -> FLOCK ...") hold no lock.
std::optional<PortLockHolder> lock_holder_in(std::string_view locks, unsigned long long dev_major,
                                             unsigned long long dev_minor, unsigned long long inode) {
  std::istringstream lines{std::string(locks)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, file;
    if (!(fields >> id >> kind)) continue;
    if (kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> file)) continue;
    const auto colon1 = file.find(':');
    const auto colon2 = file.find(':', colon1 == std::string::npos ? 0 : colon1 + 1);
    if (colon1 == std::string::npos || colon2 == std::string::npos) continue;
    unsigned long long maj = 0, min = 0, ino = 0, p = 0;
    const std::string_view f = file;
    if (!parse_number(f.substr(0, colon1), 16, maj) || !parse_number(f.substr(colon1 + 1, colon2 - colon1 - 1), 16, min) ||
        !parse_number(f.substr(colon2 + 1), 10, ino) || !parse_number(pid, 10, p)) {
      continue;
    }
    if (maj == dev_major && min == dev_minor && ino == inode && p > 0) return PortLockHolder{static_cast<int>(p), {}};
  }
  return std::nullopt;
}

std::optional<PortLockHolder> port_lock_holder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::ifstream in("/proc/locks");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto holder = lock_holder_in(text.str(), major(st.st_dev), minor(st.st_dev), st.st_ino);
  if (holder) holder->command = command_of(holder->pid);
  return holder;
}

}  // namespace jupiter
