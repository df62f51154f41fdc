// The pseudo-terminal plumbing the tests share: a pty pair, raw mode, writing
// all of a buffer, and reading until a condition holds or a deadline passes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jupiter::support {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_in(std::chrono::steady_clock::duration d) { return std::chrono::steady_clock::now() + d; }

// Milliseconds left until `deadline`, 0 once it has passed.
inline int millis_left(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Raw mode on a terminal descriptor: no echo, no line editing, no
// translation, 8 bits.
inline void make_raw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw std::runtime_error(std::string("tcsetattr: ") + std::strerror(errno));
}

// Writes all of `bytes` to `fd`, waiting while it takes no more (up to
// `deadline`). Returns 0, or the errno of the failure (ETIMEDOUT when the
// deadline passed with bytes left).
inline int write_all(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
    if (std::chrono::steady_clock::now() > deadline) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  return 0;
}

enum class ReadEnd { done, time_out, hang_up };

// Reads from `fd` into `got` until `done(got)` holds, the deadline passes,
// or the other side hangs up (end of file, a hang-up, a failed read). Takes
// no more than `cap` bytes into `got` in all, so that what lies beyond stays
// on the line.
template <typename Done>
ReadEnd read_until(int fd, std::string& got, Done&& done, Deadline deadline,
                   std::size_t cap = std::string::npos) {
  char buf[4096];
  while (!done(got)) {
    const int left = millis_left(deadline);
    if (left == 0) return ReadEnd::time_out;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno != EINTR) return ReadEnd::hang_up;
    if (ready <= 0) continue;
    if ((p.revents & POLLIN) == 0) return ReadEnd::hang_up;
    const std::size_t want = cap == std::string::npos ? sizeof buf : std::min(sizeof buf, cap - got.size());
    if (want == 0) return ReadEnd::time_out;  // full, and still not done: nothing more can make it so
    const ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return ReadEnd::hang_up;
    }
  }
  return ReadEnd::done;
}

// Whatever a non-blocking `fd` holds now, without waiting.
// Bytes waiting to be read on `fd` (FIONREAD), 0 if it cannot tell.
inline std::uint64_t readable(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::uint64_t>(n);
}

inline std::string read_available(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A pseudo-terminal pair, both descriptors close-on-exec, the slave's path
// known. Either side can be closed early: closing the slave hangs the line
// up for the master, closing the master is the far end going away.
class PtyPair {
 public:
  explicit PtyPair(const winsize* size = nullptr) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, size) != 0) {
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    slave_path_ = name;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  // With the terminal's window size set.
  explicit PtyPair(const winsize& size) : PtyPair(&size) {}
  ~PtyPair() {
    close_slave();
    close_master();
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slave_path() const { return slave_path_; }

  void close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace jupiter::support
