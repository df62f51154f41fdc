// What jupiter-mon's screen costs a frame: the receiver capture replayed one
// frame a pass, as the line brings them, each pass bringing the state up to
// date and drawing the screen on a console in memory. `Kept` is the
// program's way (ScreenView: each part made again only when what it shows
// changed, only changed rows drawn); `FromScratch` makes all 25 rows anew and
// draws those that differ from the last. Figures (time per frame), not tests.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "monitor/state.hpp"
#include "monitor/view.hpp"
#include "protocol/splitter.hpp"
#include "support/capture.hpp"
#include "terminal/memory_terminal.hpp"

namespace {

using namespace jupiter;
using namespace jupiter::monitor;

// The capture cut where its frames end: one pass a frame.
const std::vector<std::string>& passes() {
  static const std::vector<std::string> cut = [] {
    std::vector<std::string> out;
    const std::optional<std::string> bytes = testing::capture_bytes();
    if (!bytes) return out;
    protocol::Splitter splitter;
    std::vector<protocol::Frame> frames;
    splitter.feed(*bytes, frames);
    splitter.finish(frames);
    for (const protocol::Frame& f : frames) out.push_back(f.bytes);
    return out;
  }();
  return cut;
}

template <bool kKept>
void replay(benchmark::State& bench) {
  if (passes().empty()) {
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
  for (auto _ : bench) {
    const std::string& bytes = passes()[k++ % passes().size()];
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
  }
  bench.SetItemsProcessed(bench.iterations());
}

void Kept(benchmark::State& bench) { replay<true>(bench); }
void FromScratch(benchmark::State& bench) { replay<false>(bench); }

BENCHMARK(Kept);
BENCHMARK(FromScratch);

}  // namespace

BENCHMARK_MAIN();
