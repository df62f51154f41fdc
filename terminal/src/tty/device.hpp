// TtyDevice: the terminal's descriptors as this process reads and writes
// them.
//
// The descriptors a program is given (0 and 1) share one open file
// description, and with it the O_NONBLOCK flag, with the shell that started
// it. Setting that flag would change the shell's terminal too, and a
// SIGKILL would leave it so. The terminal is therefore opened once more by
// its path: a description of this process's own, non-blocking, which no one
// else sees and which goes away with the process however it ends. Where
// that open fails, the given descriptors are used as they are, flags
// untouched (see nonblocking()).
#pragma once

namespace jupiter::tty {

class TtyDevice {
 public:
  TtyDevice(int in_fd, int out_fd);
  ~TtyDevice();
  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;

  int in() const { return in_; }
  int out() const { return out_; }
  // True if in() and out() never block. Otherwise reads must take no more
  // than FIONREAD reports and writes wait for poll's POLLOUT.
  bool nonblocking() const { return own_in_ >= 0 && own_out_ >= 0; }

 private:
  int in_;
  int out_;
  int own_in_ = -1;
  int own_out_ = -1;
};

}  // namespace jupiter::tty
