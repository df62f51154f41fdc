// The status line: the row below the 25x80 screen on a taller terminal, in
// the terminal's default colours, outside the screen model, fitted to the
// terminal's width, redrawn after a resize and cleared at the end; on a
// terminal of 25 rows the terminal's title, pushed and popped.
#include <gtest/gtest.h>
#include <signal.h>

#include "rig.hpp"
#include "tty/raw_mode.hpp"
#include "tty/status_line.hpp"
#include "tty/terminfo.hpp"

namespace jupiter::test {
namespace {

Screen screen_with(const std::string& row1, std::uint8_t attr = 0x1E) {
  Screen s;
  for (auto& row : s.cells) row.fill(Cell{' ', 7, false});
  int col = 1;
  for (char ch : row1) s.at(1, col++) = Cell{static_cast<std::uint8_t>(ch), attr, false};
  s.cursor = {25, 5};
  return s;
}

std::u32string u32(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

TEST(TtyStatus, ShownOnTheRowBelowTheScreenInDefaultColours) {
  Rig rig(RigSetup{}.size(30, 80));
  rig.term->set_status("hexread /dev/ttyS0 9600 8N1");
  const Screen s = screen_with("model");
  rig.show(s);
  EXPECT_EQ(rig.host.row_text(26, 27), U"hexread /dev/ttyS0 9600 8N1");
  for (int col = 1; col <= 30; ++col) {
    const ShownCell c = rig.host.cell(26, col);
    EXPECT_EQ(c.fg, -1) << "column " << col;
    EXPECT_EQ(c.bg, -1) << "column " << col;
    EXPECT_FALSE(c.blink);
  }
  // The screen and the cursor are untouched by it.
  EXPECT_EQ(rig.host.row_text(1, 5), U"model");
  const ShownCell model_cell = rig.host.cell(1, 1);
  EXPECT_NE(model_cell.bg, -1);
  EXPECT_EQ(rig.host.cursor(), std::make_pair(25, 5));

  // A shorter text leaves nothing of the longer one.
  rig.term->set_status("waiting");
  rig.show(s);
  EXPECT_EQ(rig.host.row_text(26), u32("waiting") + std::u32string(73, U' '));
  // The pen after the status is the model's again: a new cell in the same
  // colour is drawn with it.
  Screen t = s;
  t.at(1, 6) = Cell{'!', 0x1E, false};
  rig.show(t);
  EXPECT_EQ(rig.host.cell(1, 6).ch, U'!');
  EXPECT_EQ(rig.host.cell(1, 6).fg, model_cell.fg);
  EXPECT_EQ(rig.host.cell(1, 6).bg, model_cell.bg);
}

TEST(TtyStatus, CutToTheWidthAndNoControlReachesTheTerminal) {
  Rig rig(RigSetup{}.size(30, 90));
  std::string text = "a\x1b[2J\x07\x7f\x9b" "b\xc3\xa9\xc2\x9b" "c\xff";
  text += std::string(200, 'x');
  rig.term->set_status(text);
  rig.show(screen_with("m"));
  // ESC, BEL, DEL, a lone 0x9B, an encoded C1 control and 0xFF are each one
  // '?'; the text too long ends in an ellipsis.
  std::u32string want = U"a?[2J???b\u00e9?c?";
  want += std::u32string(90 - want.size() - 1, U'x') + U"\u2026";
  EXPECT_EQ(rig.host.row_text(26), want);
  EXPECT_EQ(rig.host.row_text(27), std::u32string(90, U' ')) << "the status wrapped";
  const std::string raw = rig.host.raw();
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(raw.find('\x07'), std::string::npos);
}

// At 25 rows the text goes to the title (OSC 2), the terminal's own title
// pushed before the first and popped at the end; a terminal without a title
// gets neither.
TEST(TtyStatus, InTheTitleOnATerminalOfTwentyFiveRows) {
  for (const char* term : {"xterm", "tmux-256color", "linux", "vt100"}) {
    SCOPED_TRACE(term);
    const bool titled = tty::has_title(term);
    Rig rig(RigSetup{}.term_type(term));
    rig.term->set_status("hexread: showing \x07" "bytes | /dev/ttyS0 9600 8N1");
    rig.show(screen_with("m"));
    rig.term->set_status("hexread: other");
    rig.show(screen_with("m"));
    rig.term->finish(screen_with("m"));
    rig.host.sync();
    const std::string raw = rig.host.raw();
    EXPECT_EQ(raw.find("\x1b[26;1H"), std::string::npos);
    const std::size_t push = raw.find(tty::kPushTitle);
    const std::size_t first = raw.find("\x1b]2;hexread: showing ?bytes | /dev/ttyS0 9600 8N1\x07");
    const std::size_t second = raw.find("\x1b]2;hexread: other\x07");
    const std::size_t pop = raw.find(tty::kPopTitle);
    if (titled) {
      ASSERT_NE(push, std::string::npos);
      EXPECT_LT(push, first);
      EXPECT_LT(first, second);
      ASSERT_NE(pop, std::string::npos);
      EXPECT_LT(second, pop);
      EXPECT_EQ(raw.find(tty::kPushTitle, push + 1), std::string::npos) << "pushed twice";
    } else {
      EXPECT_EQ(push, std::string::npos);
      EXPECT_EQ(raw.find("\x1b]"), std::string::npos);
      EXPECT_EQ(pop, std::string::npos);
    }
    EXPECT_FALSE(rig.term->clipped());
  }
}

TEST(TtyStatus, HasTitleByTerminalFamily) {
  for (const char* term : {"xterm", "xterm-256color", "tmux-256color", "screen.xterm-256color", "rxvt-unicode",
                           "alacritty", "foot", "st-256color"}) {
    EXPECT_TRUE(tty::has_title(term)) << term;
  }
  for (const char* term : {"linux", "vt100", "vt220", "dumb", "ansi", ""}) EXPECT_FALSE(tty::has_title(term)) << term;
  EXPECT_FALSE(tty::has_title(nullptr));
}

// A text too wide keeps its state and keys: the device after the last
// " | " is shortened from its start, and only if that is not enough is the
// text cut at its end.
TEST(TtyStatus, FittedToTheWidthDeviceFirst) {
  struct Case {
    const char* what;
    std::string text;
    int cols;
    std::string fitted;
  };
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const Case cases[] = {
      {"fits", "hexread: showing | /dev/ttyS0 9600 8N1", 80, "hexread: showing | /dev/ttyS0 9600 8N1"},
      {"exactly", "ab | cdef", 9, "ab | cdef"},
      {"a long device", "sendbin: waiting for any key; Ctrl-C ends | " + by_id + " 9600 8N1", 80,
       "sendbin: waiting for any key; Ctrl-C ends | \u2026B_UART_A50285BI-if00-port0 9600 8N1"},
      {"no room for the device", "sendbin: flags D C L Q R A N, then Enter; Ctrl-C ends | " + by_id, 40,
       "sendbin: flags D C L Q R A N, then Ente\u2026"},
      {"no device part", std::string(100, 'x'), 80, std::string(79, 'x') + "\u2026"},
      {"characters, not bytes", "\u00e9\u00e9 | " + std::string(20, 'd'), 14, "\u00e9\u00e9 | \u2026dddddddd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tty::fit_status(c.text, c.cols), c.fitted);
  }
  // On the row: the keys stay in sight at 80 columns.
  Rig rig(RigSetup{}.size(30, 80));
  rig.term->set_status(cases[2].text);
  rig.show(screen_with("m"));
  EXPECT_EQ(rig.host.row_text(26), U"sendbin: waiting for any key; Ctrl-C ends | \u2026B_UART_A50285BI-if00-port0 9600 8N1");
}

TEST(TtyStatus, ClearedAtTheEnd) {
  Rig rig(RigSetup{}.size(30, 80));
  rig.term->set_status("hexread");
  const Screen s = screen_with("m");
  rig.show(s);
  ASSERT_EQ(rig.host.row_text(26, 7), U"hexread");
  rig.term->finish(s);
  rig.host.sync();
  EXPECT_EQ(rig.host.row_text(26), std::u32string(80, U' '));
  // The shell's prompt comes on the row below the program's cursor.
  EXPECT_EQ(rig.host.cursor(), std::make_pair(26, 1));
}

TEST(TtyStatus, RedrawnAfterAResizeAndGoneWhenTheTerminalShrinks) {
  Rig rig(RigSetup{}.size(30, 80));
  rig.term->set_status("status");
  const Screen s = screen_with("m");
  rig.show(s);
  ASSERT_EQ(rig.host.row_text(26, 6), U"status");

  rig.host.resize(40, 100);
  ::raise(SIGWINCH);
  wait_input(*rig.term, std::chrono::milliseconds(0));
  rig.host.sync();
  // The resize cleared the terminal; the status came back with the repaint.
  EXPECT_EQ(rig.host.row_text(26, 6), U"status");
  EXPECT_EQ(rig.host.row_text(1, 1), U"m");
  EXPECT_FALSE(rig.term->clipped());

  rig.host.resize(24, 80);
  ::raise(SIGWINCH);
  wait_input(*rig.term, std::chrono::milliseconds(0));
  rig.host.sync();
  EXPECT_TRUE(rig.term->clipped()) << "a terminal smaller than 80x25 clips the screen";
  const std::string raw = rig.host.raw();
  const std::size_t shrunk = raw.rfind("\x1b[2J");
  ASSERT_NE(shrunk, std::string::npos);
  EXPECT_EQ(raw.find("\x1b[26;1H", shrunk), std::string::npos) << "a status line on a 24-row terminal";
}

// After a stop the shell may have drawn anything on the status row: the
// continue brings the status line back with the rest of the screen.
TEST(TtyStatus, RedrawnAfterAContinue) {
  Rig rig(RigSetup{}.size(30, 80));
  rig.term->set_status("status");
  const Screen s = screen_with("m");
  rig.show(s);
  rig.host.preload("\x1b[26;1H\x1b[2Kshell output");  // what the shell wrote while the program was stopped
  ASSERT_EQ(rig.host.row_text(26, 6), U"shell ");
  ::raise(SIGCONT);
  wait_input(*rig.term, std::chrono::milliseconds(0));
  rig.host.sync();
  EXPECT_EQ(rig.host.row_text(26), U"status" + std::u32string(74, U' '));
  EXPECT_EQ(rig.host.row_text(1, 1), U"m");
}

// Smaller than 80x25, in either direction: clipped only when something of
// the program's lay outside the part shown when a frame was drawn.
TEST(TtyStatus, ClippedOnlyWhenSomethingWasHidden) {
  struct Case {
    const char* what;
    int rows, cols;
    Pos cell;         // the one written cell, {0, 0} for none
    std::uint8_t attr;
    bool inherited;
    bool clipped;
  };
  const Case cases[] = {
      {"nothing written, 24 rows", 24, 80, {0, 0}, 7, false, false},
      {"a title in the rows shown", 24, 80, {1, 1}, 7, false, false},
      {"row 25 at 24 rows, the cursor on row 1", 24, 80, {25, 1}, 7, false, true},
      {"column 80 at 79 columns", 25, 79, {3, 80}, 7, false, true},
      {"a coloured blank out of sight", 10, 40, {20, 1}, 0x10, false, true},
      {"the terminal's own text out of sight", 10, 40, {20, 1}, 7, true, false},
      {"everything at 80x25", 25, 80, {25, 80}, 7, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(RigSetup{}.size(c.rows, c.cols));
    Screen s;
    for (auto& row : s.cells) row.fill(Cell{' ', 7, false});
    if (c.cell.row != 0) s.at(c.cell.row, c.cell.col) = Cell{c.attr == 7 ? std::uint8_t{'x'} : std::uint8_t{' '}, c.attr, c.inherited};
    s.cursor = {1, 1};
    rig.show(s);
    rig.term->finish(s);
    EXPECT_EQ(rig.term->clipped(), c.clipped);
  }
}

}  // namespace
}  // namespace jupiter::test
