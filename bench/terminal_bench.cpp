// What TtyTerminal writes to draw: bytes per full frame, per one-cell
// change, per scroll, and the time each frame takes, on a pty whose master
// is drained by a thread.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "terminal/tty_terminal.hpp"

namespace {

using jupiter::Cell;
using jupiter::Screen;

// Owns both ends of a pty and a thread that empties the master, so writes to the slave don't block
// on a full buffer. The running byte total is what the benchmarks subtract to get their figures.
class Drain {
 public:
  Drain() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) std::abort();
    thread_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        // The 20 ms timeout bounds how long a quiet line can keep the thread from seeing stop_.
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
          bytes_ += static_cast<std::size_t>(n);
          // Answer the cursor-position query so that start-up does not wait.
          for (ssize_t i = 0; i + 3 < n; ++i) {
            if (buf[i] == '\x1b' && buf[i + 1] == '[' && buf[i + 2] == '6' && buf[i + 3] == 'n') {
              [[maybe_unused]] ssize_t w = ::write(master_, "\x1b[1;1R", 6);
            }
          }
        }
      }
    });
  }
  // The thread is joined before the descriptors close, so it can't poll or read a closed one.
  ~Drain() {
    stop_ = true;
    thread_.join();
    ::close(slave_);
    ::close(master_);
  }
  int slave() const { return slave_; }
  std::size_t bytes() const { return bytes_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  // Written on one thread and read on another, hence atomic, as is bytes_.
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
  std::thread thread_;
};

// The same seed gives the same screen, so runs are repeatable; characters fall in 0x20 to 0x7E and
// attributes in 0 to 15.
Screen coloured_screen(unsigned seed) {
  std::mt19937 rng(seed);
  Screen s;
  for (auto& row : s.cells) {
    for (Cell& c : row) {
      c.ch = static_cast<std::uint8_t>(0x20 + rng() % 0x5F);
      c.attr = static_cast<std::uint8_t>(rng() % 16);
      c.inherited = false;
    }
  }
  return s;
}

// Returns once two readings 2 ms apart agree, or after 50 rounds (about 100 ms) if output keeps
// coming.
void drain_settle(const Drain& d) {
  // Let the drain thread catch up so that the bytes of one frame are counted together.
  std::size_t last = d.bytes();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (d.bytes() == last) break;
    last = d.bytes();
  }
}

void BM_FullFrame(benchmark::State& state) {
  // Declared before term, so its thread is already reading when open runs and the pty outlives
  // term.
  Drain d;
  ::setenv("TERM", "xterm", 1);
  auto term = jupiter::TtyTerminal::open(d.slave(), d.slave());
  std::size_t bytes = 0;
  std::size_t frames = 0;
  unsigned seed = 1;
  for (auto _ : state) {
    const Screen s = coloured_screen(seed++);  // every cell changes
    state.PauseTiming();
    // Settling on both sides of present, with the timer paused, keeps other output out of this
    // frame's count and the waiting out of its time.
    drain_settle(d);
    const std::size_t before = d.bytes();
    state.ResumeTiming();
    term->present(s, true);
    state.PauseTiming();
    drain_settle(d);
    bytes += d.bytes() - before;
    ++frames;
    state.ResumeTiming();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  term->finish(coloured_screen(0));
}
BENCHMARK(BM_FullFrame)->Iterations(50);

void BM_OneCellChange(benchmark::State& state) {
  Drain d;
  ::setenv("TERM", "xterm", 1);
  auto term = jupiter::TtyTerminal::open(d.slave(), d.slave());
  Screen s = coloured_screen(7);
  term->present(s, true);
  drain_settle(d);
  // Taken after the first full frame has drained, so that frame isn't averaged into the changes.
  const std::size_t start = d.bytes();
  std::size_t frames = 0;
  int i = 0;
  for (auto _ : state) {
    // Coordinates are 1-based: i = 3 gives row 4, column 22. The pairs repeat after 400 steps.
    Cell& c = s.at(1 + i % 25, 1 + (i * 7) % 80);
    // Toggling guarantees a different character even when a cell is revisited.
    c.ch = static_cast<std::uint8_t>(c.ch == 'x' ? 'y' : 'x');
    s.cursor = {1 + i % 25, 1 + (i * 7) % 80};
    ++i;
    term->present(s, true);
    ++frames;
  }
  drain_settle(d);
  state.counters["bytes_per_change"] = static_cast<double>(d.bytes() - start) / static_cast<double>(frames);
  term->finish(s);
}
BENCHMARK(BM_OneCellChange)->Iterations(2000);

void BM_ScrollOneRow(benchmark::State& state) {
  Drain d;
  ::setenv("TERM", "xterm", 1);
  auto term = jupiter::TtyTerminal::open(d.slave(), d.slave());
  Screen s = coloured_screen(9);
  s.cursor = {25, 1};
  term->present(s, true);
  drain_settle(d);
  const std::size_t start = d.bytes();
  std::size_t frames = 0;
  for (auto _ : state) {
    // Ascending order matters: each row is copied up before it is itself overwritten.
    for (int r = 0; r < 24; ++r) s.cells[static_cast<std::size_t>(r)] = s.cells[static_cast<std::size_t>(r + 1)];
    for (int c = 0; c < 80; ++c) s.cells[24][static_cast<std::size_t>(c)] = Cell{static_cast<std::uint8_t>('0' + c % 10), 10, false};
    // Raised once per one-row shift, keeping the counter in step with the cells.
    ++s.scrolls;
    term->present(s, true);
    ++frames;
  }
  drain_settle(d);
  state.counters["bytes_per_scroll"] = static_cast<double>(d.bytes() - start) / static_cast<double>(frames);
  term->finish(s);
}
BENCHMARK(BM_ScrollOneRow)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
