// What the terminal shows: TtyTerminal's output on a real pty, read back
// through libvterm, against the screen model.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "console/console.hpp"
#include "transforms/renderer.hpp"
#include "screen/text.hpp"
#include "rig.hpp"
#include "screen_ops.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;

std::string at(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// A shell-like history: row r reads "shell r" and some letters; the cursor
// ends at (cursor_row, 1). `truth` gets the same text.
std::string shell_history(int rows, int cols, int cursor_row, Truth* truth) {
  std::string s = "\x1b[H\x1b[2J";
  if (truth != nullptr) {
    for (auto& row : *truth) row.fill(U' ');
  }
  for (int r = 1; r < cursor_row; ++r) {
    std::string text = "shell " + std::to_string(r) + " ";
    for (int c = static_cast<int>(text.size()); c < std::min(cols, 70); ++c) text.push_back(static_cast<char>('a' + (r * 7 + c) % 26));
    s += at(r, 1) + text;
    if (truth != nullptr && r <= kRows) {
      for (std::size_t c = 0; c < text.size() && c < kCols; ++c) (*truth)[static_cast<std::size_t>(r - 1)][c] = static_cast<char32_t>(text[c]);
    }
  }
  (void)rows;
  return s + at(cursor_row, 1);
}

TEST(TtyRender, EveryByteShowsItsCodePage437Glyph) {
  Rig rig;
  Screen s;
  clear(s, 7);
  for (int v = 0; v < 256; ++v) s.at(2 + v / 64, 1 + v % 64) = Cell{static_cast<std::uint8_t>(v), 0x1E, false};
  s.cursor = {10, 1};
  rig.show(s);
  for (int v = 0; v < 256; ++v) {
    const ShownCell c = rig.host.cell(2 + v / 64, 1 + v % 64);
    EXPECT_EQ(c.ch, cp437_chart()[static_cast<std::size_t>(v)]) << "byte " << v;
    EXPECT_EQ(c.fg, 11) << "byte " << v;  // yellow: bright ANSI yellow
    EXPECT_EQ(c.bg, 4) << "byte " << v;   // blue
  }
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
  EXPECT_EQ(unexpected_bytes(rig.host.raw(), "HCmnJ", false), "");
}

TEST(TtyRender, EveryAttributeShowsItsColoursAndBlink) {
  Rig rig;
  Screen s;
  clear(s, 7);
  for (int a = 0; a < 256; ++a) s.at(1 + a / 40, 1 + 2 * (a % 40)) = Cell{'X', static_cast<std::uint8_t>(a), false};
  for (int a = 0; a < 256; ++a) s.at(1 + a / 40, 2 + 2 * (a % 40)) = Cell{0xDB, static_cast<std::uint8_t>(a), false};
  rig.show(s);
  for (int a = 0; a < 256; ++a) {
    const ShownCell c = rig.host.cell(1 + a / 40, 1 + 2 * (a % 40));
    EXPECT_EQ(c.fg, palette_index(a & 15)) << "attribute " << a;
    EXPECT_EQ(c.bg, palette_index((a >> 4) & 7)) << "attribute " << a;
    EXPECT_EQ(c.blink, (a & 0x80) != 0) << "attribute " << a;
  }
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
}

TEST(TtyRender, ReceivedControlBytesShowAsGlyphsAndDoNothing) {
  Truth truth;
  Rig rig(RigSetup{}.show_before(shell_history(25, 80, 12, &truth)));
  ASSERT_EQ(rig.term->initial_cursor(), (Pos{12, 1}));
  Screen s = inherited_screen({12, 1});
  // What a receiver might send: clear screen, retitle, bell, line ends, C1 CSI.
  put(s, 12, 1, "\x1b[2J\x1b]0;owned\x07\r\n\x9b" "2J\x1b" "c", 7);
  rig.show(s);
  EXPECT_EQ(rig.host.row_text(12, 21), U"←[2J←]0;owned•♪◙¢2J←c");
  EXPECT_EQ(mismatches(rig.host, s, 1, 1, &truth), "") << "the rest of the terminal was touched";
  EXPECT_EQ(rig.host.bells(), 0);
  EXPECT_EQ(unexpected_bytes(rig.host.raw(), "HCmn", false), "");
}

TEST(TtyRender, ModelScrollsScrollTheTerminalsRows) {
  Rig rig;
  Screen s;
  clear(s, 7);
  for (int r = 1; r <= kRows; ++r) put(s, r, 1, "row " + std::to_string(r) + std::string(60, static_cast<char>('A' + r)), static_cast<std::uint8_t>(r % 16));
  rig.show(s);
  const std::size_t full = rig.host.raw().size();
  EXPECT_GT(full, 2000u);

  scroll(s, 7);
  put(s, 25, 1, "new bottom row", 12);
  rig.show(s);
  const std::size_t one_scroll = rig.host.raw().size() - full;
  EXPECT_LT(one_scroll, 200u) << "a scroll redrew the screen";
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
  ASSERT_FALSE(rig.host.scrollback().empty());
  EXPECT_EQ(rig.host.scrollback().back().substr(0, 5), U"row 1") << "the top row went into the terminal's history";

  const std::size_t before = rig.host.raw().size();
  for (int i = 0; i < 4; ++i) scroll(s, 0x17);
  rig.show(s);
  EXPECT_LT(rig.host.raw().size() - before, 4 * 120u);
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
  EXPECT_EQ(unexpected_bytes(rig.host.raw(), "HCmnrJ", true), "");
}

// On a terminal taller than the screen a scroll sets a region, which puts the
// cursor at the top left: a row drawn to its last column just before must not
// leave the renderer thinking the cursor still waits at that row's end.
TEST(TtyRender, ScrollInARegionAfterARowThatEndsAtTheLastColumn) {
  Rig rig(RigSetup{}.size(30, 80));
  Screen s;
  clear(s, 7);
  rig.show(s);
  for (int pass = 1; pass <= 3; ++pass) {
    for (int r = 1; r <= kRows; ++r) put(s, r, 1, std::string(kCols, static_cast<char>('a' + (r + pass) % 26)), static_cast<std::uint8_t>(1 + (r + pass) % 15));
    for (int i = 0; i < 7; ++i) scroll(s, 7);
    s.cursor = {1, 1};
    rig.show(s);
    EXPECT_EQ(mismatches(rig.host, s, 1, 1), "") << "pass " << pass;
  }
}

// setnmea's lines: each comes in at the bottom with a line feed and is
// followed by an empty row. On a terminal that erases in the pen's colours
// a line costs its text and a few bytes; on one that does not say so, the
// blanks of the new rows are drawn too. Either way the terminal matches the
// model.
TEST(TtyRender, LinesComingInAtTheBottomCostTheirText) {
  for (const char* term : {"xterm", "vt100"}) {
    SCOPED_TRACE(term);
    Rig rig(RigSetup{}.term_type(term));
    Screen s;
    clear(s, 7);
    s.cursor = {25, 1};
    rig.show(s);
    for (int line = 1; line <= 30; ++line) {
      const std::string text = "$GPGGA,1634" + std::to_string(10 + line) + ".00,5205.1185,N,00507.5655,E,1,08*5C";
      const std::size_t before = rig.host.raw().size();
      scroll(s, 7);
      put(s, 25, 1, text, 7);
      scroll(s, 7);
      s.cursor = {25, 1};
      rig.show(s);
      const std::size_t bytes = rig.host.raw().size() - before;
      if (std::string(term) == "xterm") {
        EXPECT_LE(bytes, text.size() + 6) << "line " << line;
      } else {
        EXPECT_GE(bytes, text.size() + 80) << "line " << line << ": the empty row was not drawn";
      }
      ASSERT_EQ(mismatches(rig.host, s, 1, 1), "") << "line " << line;
      ASSERT_EQ(rig.host.cursor(), std::make_pair(25, 1));
    }
    EXPECT_EQ(unexpected_bytes(rig.host.raw(), "HCmnJ", false), "");
  }
}

// sendbin's key wait: the same line written again and again, each time
// followed by a line end, from row 7 down until the screen scrolls. While
// the screen fills a copy costs its text and a line end (the line feed keeps
// the column, so no move is needed); once every row holds a copy, a scroll
// changes nothing on the screen and costs nothing. A taller terminal
// scrolls the 25 rows in a region, and the same holds there.
TEST(TtyRender, CopiesOfOneLineCostTheirTextThenNothing) {
  for (const int rows : {25, 30}) {
    SCOPED_TRACE(rows);
    Rig rig(RigSetup{}.size(rows, 80));
    Screen s;
    clear(s, 12);
    put(s, 5, 15, "Send formatted binary commands to Jupiter GPS Rx", 15);
    put(s, 6, 1, "Any key to continue", 12);
    s.cursor = {7, 1};
    rig.show(s);
    const std::string copy = "@@Wb OK";
    for (int tick = 1; tick <= 60; ++tick) {
      const std::size_t before = rig.host.raw().size();
      put(s, s.cursor.row, 1, copy, 12);
      if (s.cursor.row == kRows) {
        scroll(s, 12);
      } else {
        ++s.cursor.row;
      }
      s.cursor.col = 1;
      rig.show(s);
      const std::size_t bytes = rig.host.raw().size() - before;
      // Ticks 1 to 18 fill rows 7 to 24; the scrolls of ticks 19 to 24
      // take the title and the prompt away.
      // The first scroll of the taller terminal sets its region (CSI 1;25 r)
      // and moves to the region's bottom row (CSI 25 H).
      const std::size_t region = rows > kRows && tick == 19 ? 12 : 0;
      if (tick > 1 && tick <= 24) {
        EXPECT_LE(bytes, copy.size() + 2 + region) << "tick " << tick << " " << ::testing::PrintToString(rig.host.raw().substr(before));
      } else if (tick > 25) {
        EXPECT_EQ(bytes, 0u) << "tick " << tick << " " << ::testing::PrintToString(rig.host.raw().substr(before));
      }
      ASSERT_EQ(mismatches(rig.host, s, 1, 1), "") << "tick " << tick;
      ASSERT_EQ(rig.host.cursor(), std::make_pair(s.cursor.row, 1)) << "tick " << tick;
    }
  }
}

// A log in a band of rows (the monitor's frame log) that takes a row or
// three at its bottom: the band scrolls in a scroll region, and a frame
// costs the new rows' text and a few moves, not the band redrawn. Rows above
// and below the band stay. A band holding cells the terminal showed before
// the program (none drawn there yet) is drawn without a region.
TEST(TtyRender, ALogBandScrollsInARegion) {
  for (const bool inherited : {false, true}) {
    SCOPED_TRACE(inherited ? "inherited cells in the band" : "cleared screen");
    Rig rig(RigSetup{}.term_type("xterm"));
    Screen s;
    clear(s, 7);
    if (inherited) s.at(20, 80).inherited = true;
    put(s, 17, 1, "Frames  received      ID / type", 15);
    put(s, 25, 1, "n NMEA  b binary  p pause  q quit", 7);
    const auto log_row = [](int n) {
      static const char* const kinds[] = {"1000 geodetic position status        55", "1002 channel summary     51",
                                          "1108 UTC time mark             20"};
      return std::to_string(100000 + n) + "  " + kinds[n % 3] + "           0  OK";
    };
    for (int r = 18; r <= 24; ++r) put(s, r, 1, log_row(r), 11);
    s.cursor = {25, 1};
    rig.show(s);
    int n = 24;
    for (int frame = 1; frame <= 12; ++frame) {
      const int k = frame % 4 == 0 ? 3 : 1;
      const std::size_t before = rig.host.raw().size();
      shift_rows(s, 18, 24, k);
      std::size_t text = 0;
      for (int r = 25 - k; r <= 24; ++r) {
        put(s, r, 1, log_row(++n), 11);
        text += log_row(n).size();
      }
      rig.show(s);
      const std::size_t bytes = rig.host.raw().size() - before;
      ASSERT_EQ(mismatches(rig.host, s, 1, 1), "") << "frame " << frame;
      if (!inherited) {
        EXPECT_LE(bytes, text + 40 + 20 * static_cast<std::size_t>(k)) << "frame " << frame;
      } else if (frame == 1) {
        // The shift took the inherited cell from row 20 to row 19: still in the band.
        EXPECT_EQ(rig.host.raw().find("\x1b[18;24r"), std::string::npos) << "a region over an inherited cell";
      }
    }
    EXPECT_NE(rig.host.raw().find("\x1b[18;24r"), std::string::npos);
  }
}

// setnmea: no clear, output starts at the inherited cursor and pushes the
// shell's lines up, on a full-size and a short terminal.
TEST(TtyRender, NonClearingStartKeepsTheShellsLinesAndScrollsThem) {
  for (int rows : {25, 24}) {
    SCOPED_TRACE("terminal rows " + std::to_string(rows));
    Truth truth;
    Rig rig(RigSetup{}.size(rows, 80).show_before(shell_history(rows, 80, rows, &truth)));
    const Pos start = rig.term->initial_cursor();
    ASSERT_EQ(start, (Pos{rows, 1}));
    Screen s = inherited_screen(start);
    for (int line = 1; line <= 30; ++line) {
      put(s, s.cursor.row, 1, "$GPRMC line " + std::to_string(line), 10);
      if (s.cursor.row == kRows) {
        scroll(s, 7, &truth);
      } else {
        s.cursor = {s.cursor.row + 1, 1};
      }
      rig.term->present(s, line % 3 == 0);
      if (line % 3 == 0) {
        rig.host.sync();
        const auto top = matching_top(rig.host, s, &truth, rows < kRows);
        ASSERT_TRUE(top.has_value()) << "after line " << line << "\n" << mismatches(rig.host, s, 1, 1, &truth);
        EXPECT_EQ(rig.host.cursor(), std::make_pair(s.cursor.row - *top + 1, s.cursor.col));
      }
    }
    // The shell's lines went up into the terminal's history in their order.
    const auto history = rig.host.scrollback();
    ASSERT_GE(history.size(), 5u);
    EXPECT_EQ(history[0].substr(0, 8), U"shell 1 ");
    EXPECT_EQ(history[1].substr(0, 8), U"shell 2 ");
  }
}

struct RandomCase {
  int rows;
  int cols;
  unsigned seed;
  bool inherited_start;
  friend void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.rows << "x" << c.cols << " seed " << c.seed << (c.inherited_start ? " inherited" : " cleared"); }
};

class TtyRenderRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(TtyRenderRandom, TerminalAgreesWithTheModelAfterEveryFrame) {
  const RandomCase rc = GetParam();
  std::mt19937 rng(rc.seed);
  const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto attr = [&] {
    return static_cast<std::uint8_t>(pick(0, 15) | (pick(0, 7) << 4) | (pick(0, 7) == 0 ? 0x80 : 0));
  };

  Truth truth;
  const int cursor_row = pick(1, std::min(rc.rows, kRows));
  Rig rig(RigSetup{}.size(rc.rows, rc.cols).show_before(rc.inherited_start ? shell_history(rc.rows, rc.cols, cursor_row, &truth) : ""));
  Screen s = inherited_screen(rig.term->initial_cursor());
  if (rc.inherited_start) {
    ASSERT_EQ(s.cursor, (Pos{cursor_row, 1}));
  } else {
    clear(s, 7);
  }
  // A short terminal cannot bring back what a view move scrolled away, so
  // there an inherited cell may also have become blank.
  const bool lenient = rc.rows < kRows || rc.cols < kCols;

  for (int step = 1; step <= 160; ++step) {
    const int op = pick(0, 99);
    if (op < 55) {
      std::string text;
      const int n = pick(1, 120);
      for (int i = 0; i < n; ++i) text.push_back(static_cast<char>(pick(0, 255)));
      put(s, pick(1, kRows), pick(1, kCols), text, attr());
    } else if (op < 75) {
      const int n = pick(1, 3);
      for (int i = 0; i < n; ++i) scroll(s, attr(), &truth);
    } else if (op < 78) {
      clear(s, attr());
    } else if (op < 86) {
      // A log band takes new rows at its bottom.
      const int top = pick(1, kRows - 1);
      const int last = pick(top + 1, kRows);
      const int k = pick(1, last - top);
      // What the terminal showed before stays where it is: a band that
      // still holds some is written over first.
      for (int r = top; r <= last; ++r) {
        for (Cell& c : s.cells[static_cast<std::size_t>(r - 1)]) {
          if (c.inherited) c = Cell{'-', attr(), false};
        }
      }
      shift_rows(s, top, last, k);
      for (int r = last - k + 1; r <= last; ++r) put(s, r, 1, "log row " + std::to_string(step * 100 + r), attr());
    } else {
      s.cursor = {pick(1, kRows), pick(1, kCols)};
    }
    const bool now = step % 4 == 0;
    rig.term->present(s, now);
    if (!now) continue;
    rig.host.sync();
    if (rc.rows >= kRows && rc.cols >= kCols) {
      ASSERT_EQ(mismatches(rig.host, s, 1, 1, &truth), "") << "step " << step;
      ASSERT_EQ(rig.host.cursor(), std::make_pair(s.cursor.row, s.cursor.col)) << "step " << step;
    } else {
      // Find the view: rows and columns that hold the cursor.
      bool found = false;
      const int vr = std::min(rc.rows, kRows);
      const int vc = std::min(rc.cols, kCols);
      for (int top = std::max(1, s.cursor.row - vr + 1); top <= std::min(s.cursor.row, kRows - vr + 1) && !found; ++top) {
        for (int left = std::max(1, s.cursor.col - vc + 1); left <= std::min(s.cursor.col, kCols - vc + 1) && !found; ++left) {
          // A view that shows the model with the cursor in it: a screen of
          // blanks in one colour matches at many views, only one of them
          // with the cursor where the terminal has it.
          if (mismatches(rig.host, s, top, left, &truth, lenient).empty() &&
              rig.host.cursor() == std::make_pair(s.cursor.row - top + 1, s.cursor.col - left + 1)) {
            found = true;
          }
        }
      }
      ASSERT_TRUE(found) << "step " << step << ": no view of the model matches\n" << mismatches(rig.host, s, 1, 1, &truth, lenient);
    }
  }
  EXPECT_EQ(unexpected_bytes(rig.host.raw(), "HCmnrKJ", true), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TtyRenderRandom,
                         ::testing::Values(RandomCase{25, 80, 1, false}, RandomCase{25, 80, 2, true},
                                           RandomCase{25, 80, 3, true}, RandomCase{24, 80, 4, false},
                                           RandomCase{24, 80, 5, true}, RandomCase{30, 100, 6, true},
                                           RandomCase{20, 60, 7, false}),
                         [](const ::testing::TestParamInfo<RandomCase>& param_info) {
                           const RandomCase& c = param_info.param;
                           return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_seed" + std::to_string(c.seed) +
                                  (c.inherited_start ? "_inherited" : "_cleared");
                         });

TEST(TtyRender, TallTerminalShowsTheScreenTopLeftAndKeepsTheRest) {
  std::string pre = "\x1b[H\x1b[2J";
  for (int r = 1; r <= 30; ++r) pre += at(r, 1) + "tall " + std::to_string(r) + at(r, 90) + "right" + std::to_string(r);
  pre += at(28, 1);
  Rig rig(RigSetup{}.size(30, 100).show_before(pre));
  // Below row 25: the terminal was scrolled up until the cursor stood on row 25.
  ASSERT_EQ(rig.term->initial_cursor(), (Pos{25, 1}));
  rig.host.sync();
  EXPECT_EQ(rig.host.row_text(25, 7), U"tall 28");
  EXPECT_EQ(rig.host.row_text(26, 7), U"tall 29");

  Screen s = inherited_screen({25, 1});
  put(s, 25, 1, "first", 10);
  scroll(s, 7);
  put(s, 25, 1, "second", 11);
  scroll(s, 7);
  s.cursor = {25, 1};
  rig.show(s);
  EXPECT_EQ(rig.host.row_text(23, 5), U"first");
  EXPECT_EQ(rig.host.row_text(24, 6), U"second");
  EXPECT_EQ(rig.host.row_text(21, 7), U"tall 26");
  // Below the screen nothing moved.
  EXPECT_EQ(rig.host.row_text(26, 7), U"tall 29");
  EXPECT_EQ(rig.host.row_text(27, 7), U"tall 30");
  EXPECT_EQ(rig.host.cursor(), std::make_pair(25, 1));
}

TEST(TtyRender, ShortTerminalShowsThePartHoldingTheCursor) {
  Rig rig(RigSetup{}.size(24, 80));
  Screen s;
  clear(s, 7);
  for (int r = 1; r <= kRows; ++r) put(s, r, 1, "model row " + std::to_string(r), 7);
  struct Step {
    Pos cursor;
    int top;  // the view moves no more than it must
  };
  for (const Step& st : {Step{{25, 10}, 2}, Step{{13, 5}, 2}, Step{{1, 1}, 1}, Step{{24, 80}, 1}, Step{{25, 1}, 2}}) {
    s.cursor = st.cursor;
    rig.show(s);
    EXPECT_EQ(mismatches(rig.host, s, st.top, 1), "") << "cursor row " << st.cursor.row;
    EXPECT_EQ(rig.host.cursor(), std::make_pair(st.cursor.row - st.top + 1, st.cursor.col));
  }
}

TEST(TtyRender, NarrowTerminalShowsTheColumnsHoldingTheCursor) {
  Rig rig(RigSetup{}.size(25, 60));
  Screen s;
  clear(s, 7);
  for (int r = 1; r <= kRows; ++r) {
    std::string line;
    for (int c = 1; c <= kCols; ++c) line.push_back(static_cast<char>('0' + c % 10));
    put(s, r, 1, line, static_cast<std::uint8_t>(1 + r % 15));
  }
  s.cursor = {5, 70};
  rig.show(s);
  EXPECT_EQ(mismatches(rig.host, s, 1, 11), "");
  EXPECT_EQ(rig.host.cursor(), std::make_pair(5, 60));
  // Back to the left: the view moves no further than it must.
  s.cursor = {6, 2};
  rig.show(s);
  EXPECT_EQ(mismatches(rig.host, s, 1, 2), "");
  EXPECT_EQ(rig.host.cursor(), std::make_pair(6, 1));
  s.cursor = {6, 1};
  rig.show(s);
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
  EXPECT_EQ(rig.host.cursor(), std::make_pair(6, 1));
}

TEST(TtyRender, WithoutACursorReportTheScreenStartsOnTheBottomRow) {
  for (int rows : {25, 24}) {
    Rig rig(RigSetup{}.size(rows, 80).silent().with(options_with(100ms, 50ms, 20ms)));
    EXPECT_EQ(rig.term->initial_cursor(), (Pos{rows, 1}));
    // The report, coming late after all, is not taken for a key.
    rig.host.type("\x1b[7;3R");
    rig.host.type("x");
    std::optional<Text> key;
    for (int i = 0; i < 200 && !key; ++i) {
      key = rig.term->take_key();
      if (!key) wait_input(*rig.term, 50ms);
    }
    EXPECT_EQ(key, Text("x"));
    EXPECT_EQ(rig.term->take_key(), std::nullopt);
  }
}

// hexread and sendbin clear the screen first: the terminal is not asked
// where its cursor is, nothing is written before the first frame, and the
// cleared screen and the title are that one frame, on a terminal that
// would never answer.
TEST(TtyRender, AClearingProgramAsksNothingAndItsFirstFrameHoldsTheTitle) {
  for (int rows : {25, 30}) {
    TtyTerminalOptions o = options_with(100ms, std::chrono::hours(1), std::chrono::hours(1));
    o.locate_cursor = false;
    Rig rig(RigSetup{}.size(rows, 80).silent().show_before("shell$ hexread").with(o));
    EXPECT_EQ(rig.term->initial_cursor(), (Pos{1, 1}));
    rig.host.sync();
    EXPECT_EQ(rig.host.raw(), "") << "written before the first frame";
    SteadyClock clock;
    Console console(*rig.term, clock);
    {
      const Console::OneFrame one_frame(console);
      console.clear_screen();
      console.write_text("Read HEX data from Jupiter module");
      console.end_line();
      console.end_line();
    }
    // A second frame could come only an hour later.
    rig.host.sync();
    EXPECT_EQ(mismatches(rig.host, console.screen(), 1, 1), "");
    EXPECT_EQ(rig.host.row_text(1, 33), U"Read HEX data from Jupiter module");
    EXPECT_EQ(rig.host.cursor(), std::make_pair(3, 1));
    EXPECT_EQ(rig.host.raw().find("\x1b[6n"), std::string::npos);
  }
}

TEST(TtyRender, CursorReportGivesTheStart) {
  Rig rig(RigSetup{}.show_before("\x1b[H\x1b[2Jprompt$ run" + at(7, 12)));
  EXPECT_EQ(rig.term->initial_cursor(), (Pos{7, 12}));
  EXPECT_EQ(rig.term->take_key(), std::nullopt) << "the report was taken for a key";
}

TEST(TtyRender, TypeAheadBeforeStartIsKept) {
  PtyHost host(25, 80);
  host.preload(at(7, 12));
  termios t{};
  ::tcgetattr(host.slave(), &t);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(host.slave(), TCSANOW, &t);
  host.type("ab");
  ::setenv("TERM", "xterm", 1);
  auto term = TtyTerminal::open(host.slave(), host.slave());
  ASSERT_TRUE(term);
  EXPECT_EQ(term->initial_cursor(), (Pos{7, 12}));
  EXPECT_EQ(term->take_key(), Text("a"));
  EXPECT_EQ(term->take_key(), Text("b"));
  term->finish(inherited_screen({7, 12}));
  termios after{};
  ::tcgetattr(host.slave(), &after);
  EXPECT_TRUE(same_termios(t, after));
}

TEST(TtyRender, BurstOfPresentsCostsOneFrame) {
  Rig rig(RigSetup{}.with(options_with(100ms, 200ms, std::chrono::hours(1))));
  Screen s;
  clear(s, 7);
  rig.term->present(s, false);  // the first frame goes out at once
  rig.host.sync();
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
  const std::size_t after_first = rig.host.raw().size();
  for (int i = 0; i < 200; ++i) {
    put(s, 1 + i % 25, 1 + i % 70, "burst " + std::to_string(i), static_cast<std::uint8_t>(i % 16));
    rig.term->present(s, false);
  }
  rig.host.sync();
  EXPECT_EQ(rig.host.raw().size(), after_first) << "deferred frames were drawn";
  rig.show(s);
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");

  // A bell comes after the text written before it.
  put(s, 3, 3, "before the bell", 14);
  rig.term->present(s, false);
  rig.term->bell();
  rig.host.sync();
  EXPECT_EQ(rig.host.bells(), 1);
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
  const std::string raw = rig.host.raw();
  EXPECT_GT(raw.rfind('\a'), raw.rfind("bell"));
}

// What differs between the terminal and the model while a stream is drawn
// frame by frame: only blanks of the cursor's row at and after the cursor,
// which the next items cover. Empty when that holds.
std::string beyond_the_owed_tail(PtyHost& host, const Screen& s) {
  std::ostringstream o;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const Cell& m = s.at(r, c);
      const ShownCell t = host.cell(r, c);
      const bool same = t.ch == cp437_chart()[m.ch] && t.fg == palette_index(m.attr & 15) &&
                        t.bg == palette_index((m.attr >> 4) & 7);
      const bool owed = r == s.cursor.row && c >= s.cursor.col && m.ch == ' ' && t.ch == U' ';
      if (!same && !owed) o << "terminal " << r << "," << c << " shows " << describe(t.ch) << "\n";
    }
  }
  return o.str();
}

// hexread's stream: items of two and three cells, rows that end exactly at
// the last column (whose next item leaves an empty row), scrolls in the
// middle of frames, in two colours. Each paced frame shows every cell but
// the blanks it leaves after the cursor; the frame that follows the stream
// draws those once the stream pauses.
TEST(TtyRender, StreamFramesLeaveOnlyTheRowsRestAndAPauseDrawsIt) {
  Rig rig(RigSetup{}.term_type("screen").with(options_with(100ms, 200ms, 2ms)));
  SteadyClock clock;
  Console console(*rig.term, clock);
  console.clear_screen();
  console.write_text("Read HEX data from Jupiter module");
  console.end_line();
  console.end_line();
  std::mt19937 rng(23);
  for (int i = 0; i < 1500; ++i) {
    // Two colours in turn, so that the pen a scroll happens with is not the
    // colour of the row it brings in (libvterm erases in the pen's colours).
    console.set_color(i % 2 == 0 ? 9 : 12);
    // Mostly two-digit items, so that many rows end at the last column.
    const int v = std::uniform_int_distribution<int>(0, 99)(rng) < 90 ? std::uniform_int_distribution<int>(16, 255)(rng)
                                                                       : std::uniform_int_distribution<int>(0, 15)(rng);
    const Text item = hex_text(static_cast<std::uint8_t>(v)) + Text{"  "};
    console.write_text(item);
    if (i % 7 == 0) {
      std::this_thread::sleep_for(1ms);
      wait_input(*rig.term, Nanos{0});
    }
    if (i % 50 == 0) {
      // Past the frame's time, with the model as it is: a paced frame.
      std::this_thread::sleep_for(3ms);
      wait_input(*rig.term, Nanos{0});
      rig.host.sync();
      ASSERT_EQ(beyond_the_owed_tail(rig.host, console.screen()), "") << "item " << i;
    }
  }
  // No further change: once the screen stayed as it is for a while (16
  // frames), a frame draws what the last ones left.
  std::this_thread::sleep_for(40ms);
  wait_input(*rig.term, Nanos{0});
  rig.host.sync();
  EXPECT_EQ(mismatches(rig.host, console.screen(), 1, 1), "");
  EXPECT_EQ(rig.host.cursor(), std::make_pair(console.screen().cursor.row, console.screen().cursor.col));
  EXPECT_EQ(unexpected_bytes(rig.host.raw(), "HCmnJ", false), "");
}

TEST(TtyRender, ResizeRepaintsForTheNewSize) {
  Rig rig;
  Screen s;
  clear(s, 7);
  for (int r = 1; r <= kRows; ++r) put(s, r, 1, "line " + std::to_string(r) + " of the model", static_cast<std::uint8_t>(r % 16));
  s.cursor = {25, 20};
  rig.show(s);

  rig.host.resize(24, 80);
  ::raise(SIGWINCH);
  wait_input(*rig.term, 5s);
  rig.host.sync();
  EXPECT_EQ(mismatches(rig.host, s, 2, 1), "");
  EXPECT_EQ(rig.host.cursor(), std::make_pair(24, 20));

  rig.host.resize(30, 100);
  ::raise(SIGWINCH);
  rig.term->present(s, true);
  rig.host.sync();
  EXPECT_EQ(mismatches(rig.host, s, 1, 1), "");
  EXPECT_EQ(rig.host.cursor(), std::make_pair(25, 20));
}

TEST(TtyFinish, CursorAtTheProgramsCursorPromptOnAFreshRowPenReset) {
  struct Case {
    Pos cursor;
    std::pair<int, int> shell_at;
    bool line_end;
  };
  for (const Case& c : {Case{{10, 5}, {11, 1}, true}, Case{{10, 1}, {10, 1}, false}, Case{{25, 80}, {25, 1}, true}}) {
    SCOPED_TRACE("cursor " + std::to_string(c.cursor.row) + "," + std::to_string(c.cursor.col));
    Rig rig;
    Screen s;
    clear(s, 7);
    put(s, 10, 1, "coloured", 0x9C);
    put(s, 25, 1, "bottom", 0x1A);
    s.cursor = c.cursor;
    rig.term->finish(s);
    rig.host.sync();
    EXPECT_EQ(rig.host.cursor(), c.shell_at);
    const std::string raw = rig.host.raw();
    // The modes reset (the scroll region with the cursor kept), then the line
    // end (the line's output processing may add a CR before its LF).
    std::string last = raw;
    std::erase(last, '\r');
    const std::string tail = std::string("\x1b" "7\x1b[r\x1b" "8\x1b[0m") + (c.line_end ? "\n" : "");
    ASSERT_GE(last.size(), tail.size());
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
    // The cells keep their colours (a line end on the last row scrolled them up one).
    const int shift = c.cursor.row == 25 ? 1 : 0;
    const ShownCell shown = rig.host.cell(10 - shift, 1);
    EXPECT_EQ(shown.ch, U'c');
    EXPECT_EQ(shown.fg, palette_index(12));
    EXPECT_EQ(shown.bg, palette_index(1));
    EXPECT_TRUE(shown.blink);
    termios after{};
    ::tcgetattr(rig.host.slave(), &after);
    EXPECT_TRUE(same_termios(rig.before, after));
    // Nothing more after the end.
    rig.term->present(s, true);
    rig.term->bell();
    rig.host.sync();
    EXPECT_EQ(rig.host.raw(), raw);
  }
}

// --- character sets other than UTF-8 ----------------------------------------

// `bytes` in `codeset`, converted to UTF-8.
std::string to_utf8(const std::string& bytes, const char* codeset) {
  const iconv_t cd = ::iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv from ") + codeset);
  std::string in = bytes;
  std::string out(in.size() * 4 + 16, '\0');
  char* inp = in.data();
  char* outp = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t r = ::iconv(cd, &inp, &in_left, &outp, &out_left);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error(std::string("not valid ") + codeset);
  out.resize(out.size() - out_left);
  return out;
}

// A 25x80 libvterm screen that has been sent `utf8`.
class Emulator {
 public:
  explicit Emulator(const std::string& utf8) : vt_(vterm_new(kRows, kCols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  char32_t ch(int row, int col) const { return shown_cell(screen_, row, col).ch; }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// Every byte value v at row 2 + v / 64, column 1 + v % 64, on a blank screen.
Screen every_byte() {
  Screen s;
  clear(s, 7);
  for (int v = 0; v < 256; ++v) s.at(2 + v / 64, 1 + v % 64) = Cell{static_cast<std::uint8_t>(v), 0x1E, false};
  s.cursor = {10, 1};
  return s;
}
Pos where(int v) { return {2 + v / 64, 1 + v % 64}; }

std::string render_in(const char* codeset, const Screen& s) {
  Renderer r(codeset);
  r.reset(kRows, kCols, {1, 1}, 0);
  std::string out;
  r.render(s, out);
  return out;
}

// The bytes of `raw` outside its CSI sequences and line ends.
std::string text_bytes(const std::string& raw) {
  std::string t;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      continue;
    }
    if (raw[i] == '\r' || raw[i] == '\n') continue;  // line ends move the cursor
    t.push_back(raw[i]);
  }
  return t;
}

bool printable_ascii(char32_t c) { return c >= 0x20 && c <= 0x7e; }

TEST(RenderCharset, EachGlyphInTheSetWhereItHasItAndAnAsciiStandInElsewhere) {
  struct Set {
    const char* codeset;
    bool (*has)(char32_t);  // whether the set has this glyph as a printable byte
  };
  const Set sets[] = {
      {"ISO-8859-1", [](char32_t c) { return printable_ascii(c) || (c >= 0xa0 && c <= 0xff); }},
      {"ANSI_X3.4-1968", [](char32_t c) { return printable_ascii(c); }},
  };
  const Screen s = every_byte();
  for (const Set& set : sets) {
    SCOPED_TRACE(set.codeset);
    const std::string raw = render_in(set.codeset, s);
    EXPECT_EQ(unexpected_bytes(raw, "HCm", false), "");
    const Emulator term(to_utf8(raw, set.codeset));
    for (int v = 0; v < 256; ++v) {
      const char32_t glyph = cp437_chart()[static_cast<std::size_t>(v)];
      const char32_t shown = term.ch(where(v).row, where(v).col);
      if (set.has(glyph)) {
        EXPECT_EQ(shown, glyph) << "byte " << v;
      } else {
        EXPECT_TRUE(printable_ascii(shown)) << "byte " << v << " shows U+" << std::hex << int(shown);
      }
    }
  }
}

TEST(RenderCharset, StandInsLookLikeTheGlyphs) {
  struct Row {
    std::uint8_t byte;
    char32_t ascii;   // in ASCII
    char32_t latin1;  // in ISO-8859-1
  };
  const Row rows[] = {
      {0x00, U' ', U' '},   {0xc4, U'-', U'-'}, {0xb3, U'|', U'|'}, {0xcd, U'=', U'='}, {0xda, U'+', U'+'},
      {0xc5, U'+', U'+'},   {0xdb, U'#', U'#'}, {0xb0, U'#', U'#'}, {0x1b, U'<', U'<'}, {0x1a, U'>', U'>'},
      {0x18, U'^', U'^'},   {0x19, U'v', U'v'}, {0x82, U'e', U'é'}, {0x9a, U'U', U'Ü'}, {0xe1, U'B', U'ß'},
      {0xe6, U'u', U'µ'},   {0xf8, U'o', U'°'}, {0xf1, U'+', U'±'}, {0x9c, U'L', U'£'}, {0xff, U' ', U'\u00a0'},
      {0xe3, U'p', U'p'},   {0x7f, U'^', U'^'},
  };
  const Screen s = every_byte();
  const Emulator ascii(to_utf8(render_in("ANSI_X3.4-1968", s), "ANSI_X3.4-1968"));
  const Emulator latin1(to_utf8(render_in("ISO-8859-1", s), "ISO-8859-1"));
  for (const Row& r : rows) {
    EXPECT_EQ(ascii.ch(where(r.byte).row, where(r.byte).col), r.ascii) << "byte " << int{r.byte};
    EXPECT_EQ(latin1.ch(where(r.byte).row, where(r.byte).col), r.latin1) << "byte " << int{r.byte};
  }
}

TEST(RenderCharset, EveryCellIsOnePrintableByteInAnyOtherSet) {
  // Sets with C1 positions in use (KOI8-R, CP1252), multi-byte sets and an
  // unknown one: never a control, a shift or a multi-byte form; one byte per
  // cell drawn.
  const Screen s = every_byte();
  for (const char* codeset : {"KOI8-R", "CP1252", "ISO-8859-15", "EUC-JP", "SHIFT_JIS", "GB18030", "NO-SUCH-SET"}) {
    SCOPED_TRACE(codeset);
    const std::string raw = render_in(codeset, s);
    const std::string text = text_bytes(raw);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(kRows * kCols));
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(printable_ascii(b) || b >= 0xa0) << "byte " << int{b};
    }
  }
  // A glyph KOI8-R has at 0xA0-0xFF is drawn; one it has only among the C1
  // positions (0x80-0x9F) is not.
  const Emulator koi8(to_utf8(render_in("KOI8-R", s), "KOI8-R"));
  EXPECT_EQ(koi8.ch(where(0xcd).row, where(0xcd).col), U'═');
  EXPECT_EQ(koi8.ch(where(0xb0).row, where(0xb0).col), U'#');
}

TEST(RenderCharset, UtfEightByAnyOfItsNames) {
  const Screen s = every_byte();
  const std::string utf8 = render_in("UTF-8", s);
  EXPECT_EQ(render_in("utf8", s), utf8);
  EXPECT_EQ(render_in("UTF8", s), utf8);
  Renderer plain;
  plain.reset(kRows, kCols, {1, 1}, 0);
  std::string out;
  plain.render(s, out);
  EXPECT_EQ(out, utf8) << "the default is UTF-8";
}

// Sets environment variables for one scope and puts them back after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RenderCharset, LocaleCodesetIsTheEnvironmentsCharacterSet) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* codeset;
  };
  const Case cases[] = {
      {"C", nullptr, nullptr, "ANSI_X3.4-1968"},
      {"POSIX", nullptr, nullptr, "ANSI_X3.4-1968"},
      {nullptr, nullptr, nullptr, "ANSI_X3.4-1968"},  // nothing named: the C locale
      {"C.UTF-8", nullptr, nullptr, "UTF-8"},
      {nullptr, "C.UTF-8", "C", "UTF-8"},
      {nullptr, nullptr, "C.UTF-8", "UTF-8"},
      {"C", "C.UTF-8", "C.UTF-8", "ANSI_X3.4-1968"},  // LC_ALL first
      // Named but not installed: the set the name carries, else UTF-8.
      {"xx_YY.ISO-8859-15", nullptr, nullptr, "ISO-8859-15"},
      {nullptr, nullptr, "xx_YY.KOI8-R@cyrillic", "KOI8-R"},
      {"xx_YY", nullptr, nullptr, "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lc_all ? c.lc_all : "(unset)") + " LC_CTYPE=" +
                 (c.lc_ctype ? c.lc_ctype : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
    const ScopedEnv env{{"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}};
    EXPECT_EQ(locale_codeset(), c.codeset);
  }
}

TEST(TtyRender, AsciiLocaleGetsAsciiStandInsAndNoByteAbove127) {
  Rig rig(RigSetup{}.in_locale("C"));
  rig.show(every_byte());
  const std::string raw = rig.host.raw();
  EXPECT_EQ(unexpected_bytes(raw, "HCmnJ", false), "");
  EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }), 0);
  EXPECT_EQ(rig.host.cell(where(0x82).row, where(0x82).col).ch, U'e');
  EXPECT_EQ(rig.host.cell(where(0xc4).row, where(0xc4).col).ch, U'-');
  EXPECT_EQ(rig.host.cell(where('A').row, where('A').col).ch, U'A');
}

TEST(TtyRender, Latin1LocaleGetsItsOwnBytes) {
  // An ISO-8859-1 locale of the test's own, made with localedef. Its name
  // does not say its character set: only the locale itself can tell.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("jupiter-locale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string made = (dir / "latin").string();
  const std::string cmd = "localedef -i en_US -f ISO-8859-1 " + made + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "localedef cannot make an ISO-8859-1 locale here (the locales package is missing)";
  }
  {
    const ScopedEnv env{{"LOCPATH", dir.c_str()}};
    Rig rig(RigSetup{}.in_locale("latin"));
    rig.show(every_byte());
    const std::string raw = rig.host.raw();
    EXPECT_NE(raw.find('\xe9'), std::string::npos) << "e acute as its Latin-1 byte";
    const Emulator term(to_utf8(raw, "ISO-8859-1"));
    EXPECT_EQ(term.ch(where(0x82).row, where(0x82).col), U'é');
    EXPECT_EQ(term.ch(where(0xf8).row, where(0xf8).col), U'°');
    EXPECT_EQ(term.ch(where(0xc4).row, where(0xc4).col), U'-');
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace jupiter::test
