// jupiter-sim started as a subprocess: its first output line
// "COM1=/dev/pts/N" names the pseudo-terminal it serves, and its JSON-lines
// log (when asked for one) tells what it did. Ended with SIGTERM and waited
// for on destruction.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_pair.hpp"

namespace jupiter::support {

// What anything outside the test process may take to happen on a loaded
// machine.
inline constexpr auto kLongWait = std::chrono::seconds(15);

inline std::string sim_binary() { return std::string(JUPITER_BIN_DIR) + "/jupiter-sim"; }
inline bool sim_available() { return ::access(sim_binary().c_str(), X_OK) == 0; }

// A file name under /tmp that no other test process uses.
inline std::string temp_path(const std::string& stem) {
  static int counter = 0;
  return "/tmp/jupiter-sim-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + stem;
}

// `argv` (argv[0] is the program) started with its standard input on
// /dev/null and its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output

  static Child start(const std::vector<std::string>& argv) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      const int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(p[1]);
    if (pid < 0) {
      ::close(p[0]);
      return {};
    }
    return Child{pid, p[0]};
  }

  // Reads stdout until `pred` holds on what was read, or the time is up.
  bool read_until(std::string& text, const std::function<bool(const std::string&)>& pred,
                  std::chrono::steady_clock::duration limit = kLongWait) const {
    return support::read_until(out, text, pred, deadline_in(limit)) == ReadEnd::done;
  }

  // Waits for the exit; returns the exit status as waitpid gives it.
  int wait() {
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }

  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      wait();
    }
    if (out >= 0) ::close(out);
    out = -1;
  }
};

// The simulator started with `args` (and a log file unless `with_log` is
// false). path() is empty when it did not name its line.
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

  // The slave path of the simulator's pseudo-terminal.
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
  std::string wait_log(const std::vector<std::string>& parts,
                       std::chrono::steady_clock::duration limit = kLongWait) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      for (const std::string& line : log_lines()) {
        bool all = true;
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return line;
      }
      // Another process writes the file: there is nothing to wait on.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return {};
  }

 private:
  Child child_;
  std::string path_;
  std::string log_path_;
};

}  // namespace jupiter::support
