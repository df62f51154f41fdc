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
#include <utility>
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

// How a run of jupiter-sim ended: its exit status, stdout and stderr.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program) to its end, stdin on /dev/null.
inline Finished run_to_end(const std::vector<std::string>& argv) {
  Finished f;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return f;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return f;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  const auto never = [](const std::string&) { return false; };
  // Both pipes are read to their end before the wait, so that a full pipe
  // cannot hold the child up.
  support::read_until(out[0], f.out, never, support::deadline_in(kLongWait));
  support::read_until(err[0], f.err, never, support::deadline_in(kLongWait));
  close(out[0]);
  close(err[0]);
  if (pid > 0) waitpid(pid, &f.status, 0);
  return f;
}

// Everything `child` writes on stdout until it closes it.
inline std::string rest_of_output(const Child& child) {
  std::string text;
  support::read_until(child.out, text, [](const std::string&) { return false; }, support::deadline_in(kLongWait));
  return text;
}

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
