// The status line: the row below the 25x80 screen on a taller terminal, in
// the terminal's default colours, outside the screen model, cut to the
// terminal's width, redrawn after a resize and cleared at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include "rig.hpp"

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
  // ESC, BEL, DEL, a lone 0x9B, an encoded C1 control and 0xFF are each one '?'.
  std::u32string want = U"a?[2J???b\u00e9?c?";
  want += std::u32string(90 - want.size(), U'x');
  EXPECT_EQ(rig.host.row_text(26), want);
  EXPECT_EQ(rig.host.row_text(27), std::u32string(90, U' ')) << "the status wrapped";
  const std::string raw = rig.host.raw();
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(raw.find('\x07'), std::string::npos);
}

TEST(TtyStatus, NoneOnATerminalOfTwentyFiveRows) {
  Rig rig;
  rig.term->set_status("hexread");
  rig.show(screen_with("m"));
  rig.term->finish(screen_with("m"));
  rig.host.sync();
  EXPECT_EQ(rig.host.raw().find("\x1b[26;1H"), std::string::npos);
  EXPECT_FALSE(rig.term->clipped());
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
  rig.term->wait({}, std::chrono::milliseconds(0));
  rig.host.sync();
  // The resize cleared the terminal; the status came back with the repaint.
  EXPECT_EQ(rig.host.row_text(26, 6), U"status");
  EXPECT_EQ(rig.host.row_text(1, 1), U"m");
  EXPECT_FALSE(rig.term->clipped());

  rig.host.resize(24, 80);
  ::raise(SIGWINCH);
  rig.term->wait({}, std::chrono::milliseconds(0));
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
  rig.term->wait({}, std::chrono::milliseconds(0));
  rig.host.sync();
  EXPECT_EQ(rig.host.row_text(26), U"status" + std::u32string(74, U' '));
  EXPECT_EQ(rig.host.row_text(1, 1), U"m");
}

// Smaller than 80x25 from the start, in either direction.
TEST(TtyStatus, ClippedFromTheStartOnASmallTerminal) {
  for (const auto& [rows, cols] : {std::pair{24, 80}, std::pair{25, 79}, std::pair{10, 40}}) {
    Rig rig(RigSetup{}.size(rows, cols));
    EXPECT_TRUE(rig.term->clipped()) << rows << "x" << cols;
  }
  Rig full(RigSetup{}.size(25, 80));
  EXPECT_FALSE(full.term->clipped());
}

}  // namespace
}  // namespace jupiter::test
