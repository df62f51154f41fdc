// Figures of jupiter-mon: how fast --json --read decodes a large recording,
// and what it costs live at the line rate and idle, beside hexread in the
// same run. A figure, not a test: it passes or fails nothing.
//
//   read   the receiver capture's bytes repeated to 10 MB in a file,
//          `jupiter-mon --json --read FILE > /dev/null`, three runs: MB/s
//          and how many times the line rate (960 bytes a second) that is.
//   live   each program in an emulated 80x25 terminal (libvterm) on a pty
//          standing for COM1, fed the capture's bytes at the line rate, one
//          byte a write as a receiver sends them, for SECONDS; then SECONDS
//          with nothing: CPU seconds and wake-ups (context switches) of each.
//
//   bench_monitor [SECONDS]   (default 10)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hexread_process.hpp"
#include "support/capture.hpp"
#include "support/pty_pair.hpp"
#include "terminal/pty_host.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLineRate = 960;

// Voluntary and involuntary context switches of a process.
long wakeups(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      n += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  return n;
}

double read_run(const std::string& mon, const std::string& file) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(mon.c_str(), mon.c_str(), "--json", "--read", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Live {
  double cpu_stream = 0, cpu_idle = 0;
  long wake_stream = 0, wake_idle = 0;
  bool ok = false;
};

Live live_run(const std::string& program, const std::string& title, const std::string& bytes, long seconds) {
  Live r;
  jupiter::support::PtyPair serial;
  jupiter::support::make_raw(serial.slave());
  jupiter::test::PtyHost terminal(25, 80);
  const pid_t pid = jupiter::bench::start_on_terminal(terminal, {program}, serial.slave_path());
  terminal.close_slave();
  const auto ready_by = Clock::now() + 20s;
  bool ready = false;
  while (!ready && Clock::now() < ready_by) {
    ready = jupiter::bench::holds_open(pid, serial.slave_path()) &&
            jupiter::bench::ascii(terminal.row_text(1)).find(title) != std::string::npos;
    if (!ready) std::this_thread::sleep_for(20ms);
  }
  if (ready) {
    std::this_thread::sleep_for(300ms);
    const double c0 = jupiter::bench::cpu_seconds(pid);
    const long w0 = wakeups(pid);
    const long total = seconds * kLineRate;
    const auto t0 = Clock::now();
    bool ok = true;
    for (long k = 0; k < total && ok; ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(k * 1'000'000 / kLineRate));
      const char b = bytes[static_cast<std::size_t>(k) % bytes.size()];
      ok = ::write(serial.master(), &b, 1) == 1;
    }
    std::this_thread::sleep_for(200ms);
    const double c1 = jupiter::bench::cpu_seconds(pid);
    const long w1 = wakeups(pid);
    // Idle; jupiter-mon redraws once a second for its rates and stale marks.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double c2 = jupiter::bench::cpu_seconds(pid);
    const long w2 = wakeups(pid);
    r = {c1 - c0, c2 - c1, w1 - w0, w2 - w1, ok};
  }
  jupiter::bench::end_hexread(terminal, pid);  // Esc ends both programs
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
  ::signal(SIGPIPE, SIG_IGN);
  const std::optional<std::string> capture = jupiter::testing::capture_bytes();
  if (!capture) {
    std::printf("no receiver capture at %s: nothing to measure\n", jupiter::testing::capture_path().c_str());
    return 0;
  }

  // --read of 10 MB.
  std::string big;
  while (big.size() < 10'000'000) big += *capture;
  char path[] = "/tmp/bench_monitor_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, big.data(), big.size()) != static_cast<ssize_t>(big.size())) return 1;
  ::close(fd);
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) times.push_back(read_run(JUPITER_MON_PATH, path));
  ::unlink(path);
  std::sort(times.begin(), times.end());
  const double mb = static_cast<double>(big.size()) / 1e6;
  std::printf("--json --read of %.1f MB (the capture repeated): %.2f s median (%.2f-%.2f), %.1f MB/s, %.0fx the line rate\n",
              mb, times[1], times[0], times[2], mb / times[1], static_cast<double>(big.size()) / times[1] / kLineRate);

  std::printf("live, %ld s of the capture at %d B/s one byte a write, then %ld s idle, in libvterm 80x25:\n", seconds,
              kLineRate, seconds);
  std::printf("  %-12s %10s %10s %10s %10s\n", "program", "CPU s", "wake-ups", "idle CPU", "idle wakes");
  for (const auto& [program, title] : {std::pair{std::string(JUPITER_HEXREAD_PATH), std::string("Read HEX")},
                                       std::pair{std::string(JUPITER_MON_PATH), std::string("jupiter-mon")}}) {
    const Live r = live_run(program, title, *capture, seconds);
    const std::string name = program.substr(program.rfind('/') + 1);
    if (!r.ok) {
      std::printf("  %-12s did not start or stopped taking bytes\n", name.c_str());
      continue;
    }
    std::printf("  %-12s %10.3f %10ld %10.3f %10ld\n", name.c_str(), r.cpu_stream, r.wake_stream, r.cpu_idle,
                r.wake_idle);
  }
  return 0;
}
