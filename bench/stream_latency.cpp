// How soon hexread's screen shows a byte, with no tmux and no harness poll
// in between: hexread runs in an emulated 80x25 terminal (libvterm on a
// pty, read by a thread that looks at the screen after every piece of
// output) and reads a pty standing for COM1.
//
//   stream  SECONDS of bytes at the line rate, 960 a second, one byte a
//           write as a receiver sends them. Every 48th byte is a probe with
//           a value not on the screen; the rest are 0x11.
//   lone    20 single bytes, each after 300 to 500 ms of quiet.
//
// For each probe: the time from its write to the first screen that shows
// it. Prints the median, 90th percentile and maximum of each phase, and
// how many stream probes took longer than one 60 Hz frame (16.7 ms). A
// figure, not a test: it passes or fails nothing.
//
//   bench_stream_latency [SECONDS [PATH-TO-HEXREAD]]   (default 10 s)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hexread_process.hpp"
#include "support/pty_pair.hpp"
#include "terminal/pty_host.hpp"

#ifndef JUPITER_HEXREAD_PATH
#define JUPITER_HEXREAD_PATH "hexread"
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLineRate = 960;
constexpr int kProbeEvery = 48;
constexpr char kFiller = 0x11;
constexpr double kFrameMs = 1000.0 / 60.0;

// Probes written and not seen yet, and the latencies of those seen. The
// writer adds, the terminal's reader thread removes.
class Probes {
 public:
  void written(unsigned char value, Clock::time_point at) {
    std::lock_guard lock(mu_);
    pending_.push_back({value, at});
  }

  // On the reader thread: every pending probe the screen now shows is done.
  void look(VTermScreen* screen, int rows, int cols) {
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    if (pending_.empty()) return;
    std::vector<unsigned char> shown;
    for (int r = 1; r <= rows; ++r) {
      std::string line;
      for (int c = 1; c <= cols; ++c) {
        const char32_t ch = jupiter::test::shown_cell(screen, r, c).ch;
        line.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
      }
      std::istringstream words(line);
      for (std::string w; words >> w;) {
        if (w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
            std::isxdigit(static_cast<unsigned char>(w[1]))) {
          shown.push_back(static_cast<unsigned char>(std::stoi(w, nullptr, 16)));
        }
      }
    }
    std::erase_if(pending_, [&](const Pending& p) {
      if (std::find(shown.begin(), shown.end(), p.value) == shown.end()) return false;
      ms_.push_back(std::chrono::duration<double, std::milli>(now - p.at).count());
      return true;
    });
  }

  // The latencies so far (and forgets them), and how many probes were never seen.
  std::vector<double> take(std::size_t& unseen) {
    std::lock_guard lock(mu_);
    unseen = pending_.size();
    pending_.clear();
    std::vector<double> out;
    out.swap(ms_);
    return out;
  }

 private:
  struct Pending {
    unsigned char value;
    Clock::time_point at;
  };
  std::mutex mu_;
  std::deque<Pending> pending_;
  std::vector<double> ms_;
};

void report(const char* phase, std::vector<double> ms, std::size_t unseen) {
  if (ms.empty()) {
    std::printf("%-7s no probe seen (%zu unseen)\n", phase, unseen);
    return;
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  const auto late = std::count_if(ms.begin(), ms.end(), [](double x) { return x > kFrameMs; });
  std::printf("%-7s %4zu probes: median %6.2f ms, p90 %6.2f, max %6.2f; over one frame (16.7 ms): %ld; unseen: %zu\n",
              phase, ms.size(), at(0.5), at(0.9), ms.back(), static_cast<long>(late), unseen);
}

bool write_byte(int fd, char b) { return jupiter::support::write_all(fd, std::string_view(&b, 1), jupiter::support::deadline_in(5s)) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
  const std::string hexread = argc > 2 ? argv[2] : JUPITER_HEXREAD_PATH;
  if (seconds <= 0 || ::access(hexread.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "usage: %s [SECONDS [PATH-TO-HEXREAD]]: SECONDS positive, hexread executable (%s)\n",
                 argv[0], hexread.c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  jupiter::support::PtyPair serial;
  jupiter::support::make_raw(serial.slave());
  jupiter::test::PtyHost terminal(25, 80);
  Probes probes;
  terminal.set_observer([&probes](VTermScreen* screen) { probes.look(screen, 25, 80); });

  pid_t pid = -1;
  if (!jupiter::bench::start_hexread(terminal, hexread, serial.slave_path(), pid)) {
    std::fprintf(stderr, "%s: hexread did not open the port and show its title within 20 s\n", argv[0]);
    jupiter::bench::end_hexread(terminal, pid);
    return 1;
  }
  std::this_thread::sleep_for(300ms);
  std::printf("hexread %s, in libvterm 80x25\n", hexread.c_str());

  // The stream: byte k is due at k/960 s; probes cycle through 0x20..0xFF,
  // so a value comes back only after 10,752 bytes, long after it scrolled away.
  const long total = seconds * kLineRate;
  const auto t0 = Clock::now();
  unsigned char next_probe = 0x20;
  bool ok = true;
  for (long k = 0; k < total && ok; ++k) {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(k * 1'000'000 / kLineRate));
    if (k % kProbeEvery == kProbeEvery - 1) {
      probes.written(next_probe, Clock::now());
      ok = write_byte(serial.master(), static_cast<char>(next_probe));
      next_probe = next_probe == 0xFF ? 0x20 : static_cast<unsigned char>(next_probe + 1);
    } else {
      ok = write_byte(serial.master(), kFiller);
    }
  }
  std::this_thread::sleep_for(500ms);
  std::size_t unseen = 0;
  report("stream", probes.take(unseen), unseen);

  // Lone bytes after quiet spells; the value is one not on the screen.
  std::mt19937 rng(7);
  for (int i = 0; i < 20 && ok; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 200));
    probes.written(next_probe, Clock::now());
    ok = write_byte(serial.master(), static_cast<char>(next_probe));
    next_probe = next_probe == 0xFF ? 0x20 : static_cast<unsigned char>(next_probe + 1);
  }
  std::this_thread::sleep_for(500ms);
  report("lone", probes.take(unseen), unseen);

  terminal.set_observer({});
  const int status = jupiter::bench::end_hexread(terminal, pid);
  if (!ok) std::printf("the serial line stopped taking bytes\n");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("hexread ended with status %d\n", status);
  return 0;
}
