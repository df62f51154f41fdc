/*
 * Opens the terminal behind the given descriptors again and checks that the result is the same
 * device. The new descriptors are used only as a pair: if either is lacking, both given ones stay
 * in use.
 */
#include "tty/device.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace jupiter::tty {
namespace {

// A new non-blocking open file description of the terminal on `fd`, or -1.
int reopen(int fd) {
  struct stat given {};
  if (::fstat(fd, &given) != 0 || !S_ISCHR(given.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  char name[256];
  const char* candidates[] = {path.c_str(), ::ttyname_r(fd, name, sizeof name) == 0 ? name : nullptr};
  for (const char* p : candidates) {
    if (p == nullptr) continue;
    // O_NOCTTY keeps the open from making this the process's controlling terminal.
    const int own = ::open(p, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) continue;
    struct stat st {};
    if (::fstat(own, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == given.st_rdev) return own;
    ::close(own);
  }
  return -1;
}

bool same_device(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && S_ISCHR(sa.st_mode);
}

}  // namespace

TtyDevice::TtyDevice(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {
  own_in_ = reopen(in_fd);
  // When input and output are one device, a single new descriptor serves both.
  own_out_ = own_in_ >= 0 && same_device(in_fd, out_fd) ? own_in_ : reopen(out_fd);
  if (own_in_ >= 0 && own_out_ >= 0) {
    in_ = own_in_;
    out_ = own_out_;
  }
}

TtyDevice::~TtyDevice() {
  // own_out_ may equal own_in_, which must be closed only once.
  if (own_out_ >= 0 && own_out_ != own_in_) ::close(own_out_);
  if (own_in_ >= 0) ::close(own_in_);
}

}  // namespace jupiter::tty
