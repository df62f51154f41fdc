// How the serial link's receiving side keeps up, over a real pty.
//
// A feeder thread plays the receiver on the pty master and sends at a fixed
// rate, given as a multiple of the line rate (9600 baud 8N1: 960 bytes a
// second), in pieces of at most 64 bytes, never faster than that rate. The main flow drains the link as a program would: a blocking
// read_bytes(1) when nothing waits, then read_bytes of what waits.
//
// Figures: whether every byte came through without error 69 ("lost" is the
// number of 69 reports), the rate reached, and the CPU used by the program's
// flow (all the link's work: there is no reader thread) and by the whole
// process with the feeder, as a percentage of one core.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "screen/clock.hpp"
#include "console/console.hpp"
#include "screen/ending.hpp"
#include "terminal/memory_terminal.hpp"
#include "termios_link.hpp"

namespace jupiter {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLineRate = 960.0;  // bytes per second at 9600 baud 8N1

std::chrono::nanoseconds process_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return std::chrono::seconds{u.ru_utime.tv_sec + u.ru_stime.tv_sec} +
         std::chrono::microseconds{u.ru_utime.tv_usec + u.ru_stime.tv_usec};
}

// CPU time of the calling thread: the program's one flow, which does all
// the link's work.
std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

double percent(std::chrono::nanoseconds part, std::chrono::nanoseconds whole) {
  return whole.count() > 0 ? 100.0 * static_cast<double>(part.count()) / static_cast<double>(whole.count()) : 0.0;
}

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void write_all(const char* p, std::size_t n) const {
    while (n > 0) {
      const ssize_t w = ::write(master, p, n);
      if (w > 0) {
        p += w;
        n -= static_cast<std::size_t>(w);
      } else {
        pollfd f{master, POLLOUT, 0};
        ::poll(&f, 1, 10);
      }
    }
  }
};

struct Run {
  std::uint64_t delivered = 0;
  int lost = 0;  // error 69 reports
  std::chrono::nanoseconds longest_wait{};  // longest single read on the main flow
  std::chrono::nanoseconds wall{};
  std::chrono::nanoseconds link_cpu{};
  std::chrono::nanoseconds process_cpu{};
};

// Sends `total` bytes at `multiple` times the line rate (0: as fast as the
// pty takes them) and drains them on the main flow.
Run run_at(double multiple, std::uint64_t total) {
  Pty pty;
  MemoryTerminal terminal;
  SteadyClock clock;
  Console console(terminal, clock);
  auto link = TermiosLink::open(terminal, pty.path, LinkSettings{});

  Run r;
  const double rate = multiple * kLineRate;
  std::atomic<bool> done{false};
  const auto cpu0 = process_cpu();
  const auto link0 = thread_cpu();
  const auto start = Clock::now();
  std::thread feeder([&] {
    // What the line has carried since the last write goes out in one write
    // of at most 64 bytes; a feeder that slept late does not catch up with
    // a burst, since a serial line never delivers faster than its rate.
    // Waking every 32 bytes' time keeps the writes under that cap.
    constexpr double kMaxPiece = 64;
    const std::string bytes(static_cast<std::size_t>(kMaxPiece), 'U');
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(rate > 0 ? std::min(1e-3, 32.0 / rate) : 0.0));
    std::uint64_t sent = 0;
    double owed = 0;  // bytes the line has carried and the pty not yet got
    auto last = Clock::now();
    while (sent < total) {
      std::size_t n = static_cast<std::size_t>(kMaxPiece);
      if (rate > 0) {
        // Sleeps are too coarse below a fraction of a millisecond: the
        // feeder then spins on the clock, so that it can reach the rate.
        if (interval >= std::chrono::microseconds(200)) {
          std::this_thread::sleep_for(interval);
        } else {
          const auto until = Clock::now() + interval;
          while (Clock::now() < until) std::this_thread::yield();
        }
        const auto now = Clock::now();
        owed = std::min(kMaxPiece, owed + std::chrono::duration<double>(now - last).count() * rate);
        last = now;
        n = static_cast<std::size_t>(owed);
        owed -= static_cast<double>(n);
      }
      n = static_cast<std::size_t>(std::min<std::uint64_t>(total - sent, n));
      if (n == 0) continue;
      pty.write_all(bytes.data(), n);
      sent += n;
    }
    done = true;
  });

  while (r.delivered + static_cast<std::uint64_t>(r.lost) < total) {
    try {
      const int waiting = link->waiting_count();
      const auto t0 = Clock::now();
      r.delivered += link->read_bytes(waiting > 0 ? waiting : 1).size();
      r.longest_wait = std::max(r.longest_wait, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0));
    } catch (const ProgramEnd& e) {
      if (e.kind != ProgramEnd::Kind::error || e.number != 69) throw;
      ++r.lost;
      // Dropped bytes never come: stop once the feeder is through and the
      // link has taken everything.
      if (done && link->bytes_received() >= total) {
        r.delivered += static_cast<std::uint64_t>(link->waiting_count());
        break;
      }
    }
    if (done && link->bytes_received() >= total && link->waiting_count() == 0 && r.lost > 0) break;
  }
  r.wall = Clock::now() - start;
  r.link_cpu = thread_cpu() - link0;
  r.process_cpu = process_cpu() - cpu0;
  feeder.join();
  link->close();
  return r;
}

void report(benchmark::State& state, const Run& r) {
  const double seconds = std::chrono::duration<double>(r.wall).count();
  state.SetIterationTime(seconds);
  state.counters["lost"] = r.lost;
  state.counters["bytes"] = static_cast<double>(r.delivered);
  state.counters["x_line_rate"] = seconds > 0 ? static_cast<double>(r.delivered) / seconds / kLineRate : 0;
  state.counters["link_cpu_%"] = percent(r.link_cpu, r.wall);
  state.counters["process_cpu_%"] = percent(r.process_cpu, r.wall);
  state.counters["longest_read_ms"] = std::chrono::duration<double, std::milli>(r.longest_wait).count();
}

// A steady rate, as a multiple of the line rate, for about two seconds.
void BM_SteadyRate(benchmark::State& state) {
  const double multiple = static_cast<double>(state.range(0));
  const auto total = static_cast<std::uint64_t>(multiple * kLineRate * 2.0);
  for (auto _ : state) report(state, run_at(multiple, total));
}
BENCHMARK(BM_SteadyRate)->Arg(1)->Arg(10)->Arg(100)->Arg(300)->Arg(1000)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// As fast as the pty takes the bytes: throughput, losses and CPU.
void BM_FlatOut(benchmark::State& state) {
  for (auto _ : state) report(state, run_at(0, 4'000'000));
}
BENCHMARK(BM_FlatOut)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The highest rate, as a multiple of the line rate, that ran a whole second
// without a single lost byte: nominal rates doubling from 1, until a byte is
// lost or the feeder itself cannot reach the rate asked for.
void BM_HighestSustainedRate(benchmark::State& state) {
  for (auto _ : state) {
    Run at_best;
    double best = 0;
    for (double m = 1; m <= 65536; m *= 2) {
      const Run r = run_at(m, static_cast<std::uint64_t>(m * kLineRate));
      if (r.lost > 0) break;
      const double reached = static_cast<double>(r.delivered) / std::chrono::duration<double>(r.wall).count() / kLineRate;
      if (reached > best) {
        best = reached;
        at_best = r;
      }
      if (reached < 0.8 * m) break;  // the feeder's limit, not the link's
    }
    report(state, at_best);
    state.counters["highest_x_line_rate"] = best;
  }
}
BENCHMARK(BM_HighestSustainedRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A read that waits ten seconds for a byte that comes only then.
void BM_IdleBlockedRead(benchmark::State& state) {
  for (auto _ : state) {
    Pty pty;
    MemoryTerminal terminal;
    SteadyClock clock;
    Console console(terminal, clock);
    auto link = TermiosLink::open(terminal, pty.path, LinkSettings{});
    const auto cpu0 = process_cpu();
    const auto link0 = thread_cpu();
    const auto start = Clock::now();
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::seconds(10));  // the idle time being measured
      pty.write_all("!", 1);
    });
    const Text got = link->read_bytes(1);
    const auto wall = Clock::now() - start;
    const auto link_cpu = thread_cpu() - link0;
    const auto cpu = process_cpu() - cpu0;
    late.join();
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
    state.counters["bytes"] = static_cast<double>(got.size());
    state.counters["link_cpu_%"] = percent(link_cpu, wall);
    state.counters["process_cpu_%"] = percent(cpu, wall);
    state.counters["screen_frames"] = terminal.frames();  // one per wait the read made
  }
}
BENCHMARK(BM_IdleBlockedRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jupiter

BENCHMARK_MAIN();
