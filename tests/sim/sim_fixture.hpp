// jupiter-sim as a subprocess on its own pty, and a client on the pty's
// slave side (raw, with what waited discarded at open, as the link does).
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

namespace jupiter::testing {

using Clock = std::chrono::steady_clock;
inline constexpr auto kLongWait = std::chrono::seconds(15);  // external events on a loaded machine

inline std::string sim_binary() { return std::string(JUPITER_BIN_DIR) + "/jupiter-sim"; }

inline std::string temp_path(const std::string& stem) {
  static int counter = 0;
  return "/tmp/jupiter-sim-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + stem;
}

// Starts `argv` (argv[0] is the program) with stdout on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output

  static Child start(const std::vector<std::string>& argv) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(p[1]);
    return Child{pid, p[0]};
  }

  // Reads stdout until `pred` holds on what was read, or the time is up.
  bool read_until(std::string& text, const std::function<bool(const std::string&)>& pred,
                  Clock::duration limit = kLongWait) const {
    return support::read_until(out, text, pred, support::deadline_in(limit)) == support::ReadEnd::done;
  }

  // Waits for the exit; returns the exit status as waitpid gives it.
  int wait() {
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      wait();
    }
    if (out >= 0) close(out);
    out = -1;
  }
};

// The simulator started with `args`, its device path read from its output.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args, bool with_log = true) {
    std::vector<std::string> argv{sim_binary()};
    if (with_log) {
      log_path_ = temp_path("log.json");
      argv.push_back("--log");
      argv.push_back(log_path_);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = Child::start(argv);
    std::string out;
    if (child_.read_until(out, [](const std::string& s) { return s.find('\n') != std::string::npos; })) {
      if (out.rfind("COM1=", 0) == 0) path_ = out.substr(5, out.find('\n') - 5);
    }
  }
  ~SimProcess() {
    child_.stop();
    if (!log_path_.empty()) std::remove(log_path_.c_str());
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& path() const { return path_; }
  Child& child() { return child_; }

  std::vector<std::string> log_lines() const {
    std::ifstream in(log_path_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Waits until some log line holds every one of `parts`; returns it or "".
  std::string wait_log(const std::vector<std::string>& parts, Clock::duration limit = kLongWait) const {
    const auto end = Clock::now() + limit;
    do {
      for (const std::string& line : log_lines()) {
        bool all = true;
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return line;
      }
      usleep(20000);  // polling a file another process writes
    } while (Clock::now() < end);
    return {};
  }

 private:
  Child child_;
  std::string path_;
  std::string log_path_;
};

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
  bool read_until(const std::function<bool(const std::string&)>& pred, Clock::duration limit = kLongWait) {
    return support::read_until(fd_, got, pred, support::deadline_in(limit)) == support::ReadEnd::done;
  }
  // Reads whatever arrives for `d`.
  void read_for(Clock::duration d) {
    read_until([](const std::string&) { return false; }, d);
  }
  bool read_contains(const std::string& part, Clock::duration limit = kLongWait) {
    return read_until([&](const std::string& s) { return s.find(part) != std::string::npos; }, limit);
  }

  std::string got;

 private:
  int fd_ = -1;
};

inline const std::string kModeSwitch{"\x40\x40\x57\x62\x01\x34\x0D\x0A", 8};

}  // namespace jupiter::testing
