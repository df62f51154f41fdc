// The hexread soak: hexread runs in an emulated 80x25 terminal (a pty whose
// master side is libvterm) on a pseudo-terminal standing for COM1, which
// gets a known byte sequence at the line rate, 960 bytes a second, for the
// given number of seconds. Afterwards every item the terminal showed (its
// scrollback and its screen) is read back and matched against what was sent.
//
// Prints bytes sent, items shown, lost, duplicated, out of order, items that
// match nothing sent, hexread's CPU time and its resident set size at start
// and end. A figure, not a test: it passes or fails nothing.
//
//   soak_hexread SECONDS PATH-TO-HEXREAD
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hexread_process.hpp"
#include "support/pty_pair.hpp"
#include "terminal/pty_host.hpp"

namespace {

using namespace std::chrono_literals;
using jupiter::bench::ascii;
using jupiter::bench::cpu_seconds;
using jupiter::bench::rss_kb;
using Clock = std::chrono::steady_clock;

constexpr int kLineRate = 960;  // bytes a second at 9600 baud, 8N1
constexpr int kRows = 25;
constexpr int kCols = 80;

// The known sequence: bytes of a xorshift generator, so that any three
// neighbours place a byte in the stream.
std::string known_sequence(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

struct Items {
  std::string bytes;     // the value of each item, in the order shown
  long unreadable = 0;   // words that are not an item (1 or 2 upper-case hex digits)
};

Items read_items(const std::vector<std::u32string>& lines) {
  Items items;
  for (const std::u32string& l : lines) {
    const std::string line = ascii(l);
    if (line.find("Read HEX") != std::string::npos) continue;  // the title
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      const bool hex = !w.empty() && w.size() <= 2 && w.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
                       !(w.size() == 2 && w[0] == '0');
      if (!hex) {
        ++items.unreadable;
        continue;
      }
      items.bytes.push_back(static_cast<char>(std::stoi(w, nullptr, 16)));
    }
  }
  return items;
}

struct Match {
  long lost = 0;
  long duplicated = 0;
  long out_of_order = 0;
  long unplaced = 0;
};

// Places every shown item in the sent stream: at the position after the
// last one placed if the byte is that, else where it and its next two
// neighbours stand in the sent stream near there, else at the nearest
// position close by holding its value; an item matching none is unplaced. An item placed where one already
// stands is a duplicate; one placed before the furthest placed so far is
// out of order; sent positions nothing was placed at are lost.
Match match(const std::string& sent, const std::string& shown) {
  constexpr long kBack = 1024;
  constexpr long kAhead = 8192;
  constexpr long kNear = 32;
  const long n = static_cast<long>(sent.size());
  std::vector<char> placed(sent.size(), 0);
  Match m;
  long prev = -1;
  for (std::size_t j = 0; j < shown.size(); ++j) {
    long p = -1;
    if (prev + 1 < n && sent[static_cast<std::size_t>(prev + 1)] == shown[j]) {
      p = prev + 1;
    } else {
      const std::size_t k = std::min<std::size_t>(3, shown.size() - j);
      const long lo = std::max(0L, prev - kBack);
      const long hi = std::min(n - static_cast<long>(k), prev + kAhead);
      long best = -1;
      for (long q = lo; q <= hi; ++q) {
        if (sent.compare(static_cast<std::size_t>(q), k, shown, j, k) != 0) continue;
        if (best < 0 || std::labs(q - (prev + 1)) < std::labs(best - (prev + 1))) best = q;
      }
      if (best < 0) {
        // Its neighbours are no guide (they are faults too): the nearest
        // position close by that holds its value, one not placed yet first.
        long taken = -1;
        for (long q = std::max(0L, prev + 1 - kNear); q <= std::min(n - 1, prev + 1 + kNear); ++q) {
          if (sent[static_cast<std::size_t>(q)] != shown[j]) continue;
          long& pick = placed[static_cast<std::size_t>(q)] ? taken : best;
          if (pick < 0 || std::labs(q - (prev + 1)) < std::labs(pick - (prev + 1))) pick = q;
        }
        if (best < 0) best = taken;
      }
      p = best;
    }
    if (p < 0) {
      ++m.unplaced;
      continue;
    }
    if (placed[static_cast<std::size_t>(p)]) {
      ++m.duplicated;
    } else {
      placed[static_cast<std::size_t>(p)] = 1;
      if (p < prev) ++m.out_of_order;
    }
    prev = std::max(prev, p);
  }
  m.lost = static_cast<long>(std::count(placed.begin(), placed.end(), 0));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SECONDS PATH-TO-HEXREAD\n", argv[0]);
    return 2;
  }
  const long seconds = std::strtol(argv[1], nullptr, 10);
  const std::string hexread = argv[2];
  if (seconds <= 0 || ::access(hexread.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: SECONDS must be positive and %s executable\n", argv[0], hexread.c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const std::string sent = known_sequence(static_cast<std::size_t>(seconds * kLineRate));
  jupiter::support::PtyPair serial;
  jupiter::support::make_raw(serial.slave());
  jupiter::test::PtyHost terminal(kRows, kCols);

  pid_t pid = -1;
  if (!jupiter::bench::start_hexread(terminal, hexread, serial.slave_path(), pid)) {
    std::printf("soak: hexread did not open the port and show its title within 20 s\n");
  }
  std::this_thread::sleep_for(300ms);
  const long rss_start = rss_kb(pid);
  const double cpu_start = cpu_seconds(pid);
  std::printf("soak: hexread for %ld s at %d B/s, %zu bytes\n", seconds, kLineRate, sent.size());
  std::fflush(stdout);

  const auto t0 = Clock::now();
  std::size_t count = 0;
  int status = 0;
  bool ended = false;
  long next_report = 60;
  while (count < sent.size()) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto due = std::min(sent.size(), static_cast<std::size_t>(elapsed * kLineRate));
    if (due > count) {
      if (jupiter::support::write_all(serial.master(), std::string_view(sent).substr(count, due - count),
                                      jupiter::support::deadline_in(5s)) != 0) {
        std::printf("soak: the serial line stopped taking bytes after %zu\n", count);
        break;
      }
      count = due;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      std::printf("soak: hexread ended after %.1f s\n", elapsed);
      break;
    }
    if (elapsed >= static_cast<double>(next_report)) {
      std::printf("  %4ld s: %zu bytes sent, RSS %ld kB\n", next_report, count, rss_kb(pid));
      std::fflush(stdout);
      next_report += 60;
    }
    std::this_thread::sleep_for(10ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();

  // Let the last bytes reach the screen, then read it.
  std::this_thread::sleep_for(2s);
  const long rss_end = ended ? 0 : rss_kb(pid);
  const double cpu_end = ended ? -1 : cpu_seconds(pid);
  std::vector<std::u32string> lines = terminal.scrollback();
  for (int r = 1; r <= kRows; ++r) lines.push_back(terminal.row_text(r));

  if (!ended) status = jupiter::bench::end_hexread(terminal, pid);

  const Items items = read_items(lines);
  const Match m = match(sent.substr(0, count), items.bytes);
  std::printf("bytes sent      %zu in %.1f s (%.1f B/s)\n", count, wall, static_cast<double>(count) / wall);
  std::printf("items shown     %zu\n", items.bytes.size());
  std::printf("lost            %ld\n", m.lost);
  std::printf("duplicated      %ld\n", m.duplicated);
  std::printf("out of order    %ld\n", m.out_of_order);
  std::printf("unplaced        %ld (items matching nothing sent), %ld unreadable words\n", m.unplaced,
              items.unreadable);
  if (cpu_end >= 0) {
    std::printf("CPU             %.2f s (%.2f %% of the run)\n", cpu_end - cpu_start,
                100.0 * (cpu_end - cpu_start) / wall);
    std::printf("RSS             %ld kB at start, %ld kB at end\n", rss_start, rss_end);
  }
  if (WIFEXITED(status)) {
    std::printf("exit code       %d\n", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    std::printf("ended by signal %d\n", WTERMSIG(status));
  }
  return 0;
}
