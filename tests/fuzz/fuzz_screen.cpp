// The screen model driven by random operations, its invariants checked after
// each: the cursor on the screen, a deferred scroll only with the cursor on
// the bottom-right cell that was just written, the scroll count never going
// back, inherited cells never coming back.
#include <cstdint>

#include "console/console.hpp"
#include "screen/ending.hpp"
#include "terminal/memory_terminal.hpp"
#include "screen_ops.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace jupiter;
  fuzz::Input in(data, size);
  FakeClock clock{Nanos{1'000'000'000}};
  const Pos start{1 + in.byte() % kRows, 1 + in.byte() % kCols};
  MemoryTerminal terminal(&clock, start);
  // A line entry with no key left to take ends with Enter.
  terminal.set_idle_hook([&terminal] { terminal.push_key("\r"); });
  clear_pending_error();
  Console console(terminal, clock);
  FUZZ_CHECK(console.screen().cursor == start, "the console starts at the terminal's cursor");

  std::uint64_t scrolls = console.screen().scrolls;
  int inherited = fuzz::inherited_cells(console.screen());
  try {
    while (!in.empty()) {
      fuzz::screen_op(console, terminal, in, true);
      const Screen& s = console.screen();
      FUZZ_CHECK(s.cursor.row >= 1 && s.cursor.row <= kRows && s.cursor.col >= 1 && s.cursor.col <= kCols,
                 "the cursor stays on the screen");
      if (s.deferred_scroll) {
        FUZZ_CHECK(s.cursor == (Pos{kRows, kCols}) && !s.at(kRows, kCols).inherited,
                   "a deferred scroll waits with the cursor on the bottom-right cell, just written");
      }
      FUZZ_CHECK(s.scrolls >= scrolls, "the scroll count never goes back");
      const int now_inherited = fuzz::inherited_cells(s);
      FUZZ_CHECK(now_inherited <= inherited, "an inherited cell never comes back");
      FUZZ_CHECK(console.color() >= 0 && console.color() <= 0xFF, "the colour is an attribute");
      scrolls = s.scrolls;
      inherited = now_inherited;
    }
  } catch (const ProgramEnd& end) {
    fuzz::check_end(end);
  }
  clear_pending_error();
  return 0;
}
