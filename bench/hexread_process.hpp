// hexread as a child process in an emulated terminal, for the figures that
// run the real program: starting it on a PtyHost with COM1 set, waiting
// until it holds the port and shows its title, ending it with Esc, and its
// CPU time and resident set read from /proc.
#pragma once

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/pty_host.hpp"

namespace jupiter::bench {

// VmRSS of a process in kB, 0 if it cannot be read.
inline long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// User plus system CPU seconds of a process, -1 if it cannot be read.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string f;
  unsigned long utime = 0;
  unsigned long stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoul(f);
    if (i == 15) stime = std::stoul(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// True once `pid` holds `path` open.
inline bool holds_open(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (std::filesystem::read_symlink(e.path(), lec) == path) return true;
  }
  return false;
}

inline std::string ascii(const std::u32string& line) {
  std::string s;
  for (const char32_t c : line) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

// Starts `argv` with `terminal` as its controlling terminal and `device` as
// COM1. The terminal is an emulator, never the tmux the bench may run in, so
// TMUX is not passed on: a program would take its erase rules from it.
inline pid_t start_on_terminal(test::PtyHost& terminal, const std::vector<std::string>& argv,
                               const std::string& device) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(terminal.slave(), TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(terminal.slave(), fd);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("TMUX");
    ::setenv("COM1", device.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Starts `hexread` with `terminal` as its controlling terminal and `device`
// as COM1, and returns once it holds the device and shows its title (false
// after 20 s without): what arrives before its open is discarded by design.
inline bool start_hexread(test::PtyHost& terminal, const std::string& hexread, const std::string& device,
                          pid_t& pid) {
  using namespace std::chrono_literals;
  pid = start_on_terminal(terminal, {hexread}, device);
  terminal.close_slave();
  const auto ready_by = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < ready_by) {
    if (holds_open(pid, device) && ascii(terminal.row_text(1)).find("Read HEX") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Types Esc and waits up to 10 s for hexread to end, then kills it. Returns
// its wait status.
inline int end_hexread(test::PtyHost& terminal, pid_t pid) {
  using namespace std::chrono_literals;
  int status = 0;
  terminal.type("\x1b");
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace jupiter::bench
