// What jupiter-mon's screen costs a frame: the receiver capture (binary) or
// a minute of the simulator's sentences (NMEA) replayed one frame a pass, as
// the line brings them, each pass bringing the state up to date and drawing
// the screen on a console in memory. `Kept` is the
// program's way (ScreenView: each part made again only when what it shows
// changed, only changed rows drawn); `FromScratch` makes all 25 rows anew and
// draws those that differ from the last. Figures (time and heap allocations
// per frame, the state's and the splitter's included), not tests.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "monitor/state.hpp"
#include "monitor/view.hpp"
#include "protocol/splitter.hpp"
#include "reports.hpp"
#include "support/capture.hpp"
#include "terminal/memory_terminal.hpp"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Every heap allocation of the program counts. (GCC takes the frees below
// for frees of what new returned, not knowing that this new is malloc.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace jupiter;
using namespace jupiter::monitor;

enum class Line { binary, nmea };

// The bytes cut where their frames end: one pass a frame.
const std::vector<std::string>& passes(Line line) {
  static const auto cut = [](Line l) {
    std::vector<std::string> out;
    std::optional<std::string> bytes;
    if (l == Line::binary) {
      bytes = testing::capture_bytes();
      if (!bytes) return out;
    } else {
      bytes.emplace();
      constexpr std::time_t kStart = 1798128000;  // 2026-12-24
      for (std::time_t t = kStart; t < kStart + 60; ++t) {
        for (const std::string& s : sim::nmea_report(t, false)) *bytes += s;
      }
    }
    protocol::Splitter splitter;
    std::vector<protocol::Frame> frames;
    splitter.feed(*bytes, frames);
    splitter.finish(frames);
    for (const protocol::Frame& f : frames) out.push_back(f.bytes);
    return out;
  };
  static const std::vector<std::string> binary = cut(Line::binary), nmea = cut(Line::nmea);
  return line == Line::binary ? binary : nmea;
}

template <bool kKept, Line kLine>
void replay(benchmark::State& bench) {
  const std::vector<std::string>& cut = passes(kLine);
  if (cut.empty()) {
    bench.SkipWithError("no receiver capture");
    return;
  }
  FakeClock clock;
  MemoryTerminal terminal(&clock);
  Console console(terminal, clock);
  MonitorState state;
  protocol::Splitter splitter;
  std::vector<protocol::Frame> frames;
  ScreenView view;
  std::vector<ScreenRow> shown;
  ViewInfo info;
  info.device = "/dev/ttyUSB0";
  Nanos now{0};
  std::size_t k = 0;
  long allocations = 0;
  for (auto _ : bench) {
    const long before = g_allocations.load(std::memory_order_relaxed);
    const std::string& bytes = cut[k++ % cut.size()];
    now += Nanos{static_cast<std::int64_t>(bytes.size()) * 1'000'000'000 / kLineRate};
    state.on_bytes(bytes.size(), now);
    splitter.feed(bytes, frames);
    for (const protocol::Frame& f : frames) state.on_frame(f, now);
    frames.clear();
    state.tick(now);
    if constexpr (kKept) {
      view.update(state, now, info);
      view.draw(console);
    } else {
      std::vector<ScreenRow> rows = screen_rows(state, now, info);
      draw(console, rows, shown.empty() ? nullptr : &shown);
      shown = std::move(rows);
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  bench.SetItemsProcessed(bench.iterations());
  bench.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void Kept(benchmark::State& bench) { replay<true, Line::binary>(bench); }
void FromScratch(benchmark::State& bench) { replay<false, Line::binary>(bench); }
void KeptNmea(benchmark::State& bench) { replay<true, Line::nmea>(bench); }
void FromScratchNmea(benchmark::State& bench) { replay<false, Line::nmea>(bench); }

BENCHMARK(Kept);
BENCHMARK(FromScratch);
BENCHMARK(KeptNmea);
BENCHMARK(FromScratchNmea);

}  // namespace

BENCHMARK_MAIN();
