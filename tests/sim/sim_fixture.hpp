// jupiter-sim as a subprocess on its own pty (support/sim_process.hpp), and a
// client on the pty's slave side (raw, with what waited discarded at open, as
// the link does).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace jupiter::testing {

// The real clock the simulator runs on (not the console's Clock seam).
using SteadyTime = std::chrono::steady_clock;
using support::Child;
using support::kLongWait;
using support::sim_binary;
using support::SimProcess;
using support::temp_path;

// A client on the slave side.
class Client {
 public:
  explicit Client(const std::string& path, bool discard = true) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    support::make_raw(fd_);
    if (discard) tcflush(fd_, TCIFLUSH);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(const std::string& bytes) const {
    return support::write_all(fd_, bytes, support::deadline_in(kLongWait)) == 0;
  }

  // Reads into `got` until `pred` holds on it or the time is up. Returns
  // false on time-out or hang-up.
  bool read_until(const std::function<bool(const std::string&)>& pred, SteadyTime::duration limit = kLongWait) {
    return support::read_until(fd_, got, pred, support::deadline_in(limit)) == support::ReadEnd::done;
  }
  // Reads whatever arrives for `d`.
  void read_for(SteadyTime::duration d) {
    read_until([](const std::string&) { return false; }, d);
  }
  bool read_contains(const std::string& part, SteadyTime::duration limit = kLongWait) {
    return read_until([&](const std::string& s) { return s.find(part) != std::string::npos; }, limit);
  }

  std::string got;

 private:
  int fd_ = -1;
};

inline const std::string kModeSwitch{"\x40\x40\x57\x62\x01\x34\x0D\x0A", 8};

}  // namespace jupiter::testing
