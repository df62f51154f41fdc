// The console's screen model, keys and waits, on the in-memory terminal and
// the fake clock.
#include "console/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "transforms/device_intake.hpp"
#include "screen/ending.hpp"
#include "terminal/memory_terminal.hpp"
#include "transforms/wait_plan.hpp"
#include "support/program_end.hpp"

namespace jupiter {
namespace {

using support::expect_end;

class ConsoleTest : public ::testing::Test {
 protected:
  // The pending error is not part of the fixture's objects, so a new console does not reset it.
  // Clearing the screen replaces the inherited cells a new console starts with and puts the cursor
  // at row 1, column 1, which many tests take as given.
  void SetUp() override {
    clear_pending_error();
    console.clear_screen();
  }
  // Cleared here as well, so that a test that fails with an error still pending does not hand it
  // to a test outside this fixture.
  void TearDown() override { clear_pending_error(); }

  // Row r from column c, without the trailing blanks.
  std::string row(int r, int c = 1) {
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the erase empties the
    // string: a blank row compares equal to "".
    std::string s = console.screen().row_text(r).substr(static_cast<std::size_t>(c - 1));
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  Pos cursor() { return console.screen().cursor; }
  // Each row is placed by move_cursor, not by line ends, so nothing scrolls while the screen
  // fills. The cursor is left after "row25", at row 25, column 6.
  void fill_rows_with_numbers() {
    for (int r = 1; r <= kRows; ++r) {
      console.move_cursor(r, 1);
      console.write_text("row" + std::to_string(r));
    }
  }
  // The order of these three matters: members are constructed as declared, the terminal takes the
  // clock's address, and the console takes both.
  FakeClock clock{Nanos{1'000'000'000}};
  MemoryTerminal terminal{&clock};
  Console console{terminal, clock};
};

// Uses a terminal of its own, because SetUp has already cleared the fixture's. The two letters
// take columns 12 and 13 of row 7, so column 14 is the first cell the write must leave inherited.
TEST_F(ConsoleTest, StartsInheritingTheTerminalScreenAndCursor) {
  FakeClock c;
  MemoryTerminal t(&c, Pos{7, 12});
  Console fresh(t, c);
  EXPECT_EQ(fresh.screen().cursor, (Pos{7, 12}));
  EXPECT_EQ(fresh.color(), 7);
  EXPECT_TRUE(fresh.screen().at(1, 1).inherited);
  fresh.write_text("ab");
  EXPECT_FALSE(fresh.screen().at(7, 12).inherited);
  EXPECT_TRUE(fresh.screen().at(7, 14).inherited);
}

// Five characters from column 77 would end at 81, so the text moves to the next row; from 76 they
// end at 80 and stay. A text of 81 fits no row and is not moved: from column 50 it puts 31 on row
// 5 and 50 on row 6, leaving the cursor at column 51.
TEST_F(ConsoleTest, LineFitRuleMovesShortTextsOnly) {
  struct Case {
    int col;
    int length;
    Pos start;  // where the text's first byte lands
    Pos after;
  };
  for (const Case& c : {Case{77, 5, {6, 1}, {6, 6}}, Case{76, 5, {5, 76}, {6, 1}},
                        Case{50, 81, {5, 50}, {6, 51}}, Case{1, 80, {5, 1}, {6, 1}}}) {
    console.clear_screen();
    console.move_cursor(5, c.col);
    console.write_text(Text(static_cast<std::size_t>(c.length), 'x'));
    EXPECT_EQ(console.screen().at(c.start.row, c.start.col).ch, 'x') << c.col << "+" << c.length;
    EXPECT_EQ(cursor(), c.after) << c.col << "+" << c.length;
  }
}

// The 80th character already takes the cursor to row 4, column 1; the line end then goes on to row
// 5, which leaves row 4 empty.
TEST_F(ConsoleTest, FullRowThenLineEndLeavesAnEmptyRow) {
  console.move_cursor(3, 1);
  console.write_text(Text(80, ' '));
  console.end_line();
  EXPECT_EQ(cursor(), (Pos{5, 1}));
}

// Writing the last cell of row 25 must not scroll yet, or a full-screen picture would lose its top
// row. The line end then scrolls twice, so "row3" reaches the top and "xyz" goes from row 25 to
// row 23.
TEST_F(ConsoleTest, BottomRightCellDefersTheScroll) {
  fill_rows_with_numbers();
  console.move_cursor(25, 78);
  console.write_text("xyz");
  EXPECT_TRUE(console.screen().deferred_scroll);
  EXPECT_EQ(row(1), "row1");
  EXPECT_EQ(row(25, 78), "xyz");
  console.end_line();  // the deferred scroll, then the line end's own
  EXPECT_EQ(row(1), "row3");
  EXPECT_EQ(row(23, 78), "xyz");
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(cursor(), (Pos{25, 1}));
  EXPECT_EQ(console.screen().scrolls, 2U);
}

// The first letter fills the last cell and leaves a scroll owing. The second pays it before it is
// placed, so "a" is found on row 24 and "b" starts row 25.
TEST_F(ConsoleTest, DeferredScrollHappensBeforeTheNextWrite) {
  fill_rows_with_numbers();
  console.move_cursor(25, 80);
  console.write_text("a");
  console.write_text("b");
  EXPECT_EQ(row(24, 80), "a");
  EXPECT_EQ(row(25), "b");
  EXPECT_EQ(cursor(), (Pos{25, 2}));
}

// The text is 81 long: "ab" fills columns 79 and 80, the wrap scrolls, and 79 letters follow.
// Column 80 of the new row is thus never written, and its colour can come only from the scroll.
// One letter more would fill it and defer another scroll.
TEST_F(ConsoleTest, WrapOnTheLastRowScrollsInTheCurrentColour) {
  console.set_color(12);
  console.move_cursor(25, 79);
  console.write_text("ab" + Text(79, 'c'));  // over 80: not moved, wraps
  EXPECT_EQ(row(24, 79), "ab");
  EXPECT_EQ(row(25), Text(79, 'c'));
  EXPECT_EQ(console.screen().at(25, 80).attr, 12);
  EXPECT_EQ(console.screen().at(25, 80).ch, ' ');
  EXPECT_FALSE(console.screen().deferred_scroll);
}

// A band of rows moved up by n: the rows above and below it, the cursor,
// the colour and the scroll count stay; its last n rows keep what they held;
// colours and inherited cells move with their rows; a range that is not a
// band with room to move moves nothing.
TEST_F(ConsoleTest, MoveRowsUpMovesOnlyTheBand) {
  // Each row its own text and colour; the cells after the text are
  // inherited, as in a model nothing else wrote.
  const auto filled = [] {
    ScreenModel model(Pos{1, 1});
    for (int r = 1; r <= kRows; ++r) {
      model.move_cursor(r, 1);
      // Neighbouring rows get different colours, so a row whose text moved without its colours is
      // noticed. The colours repeat after 16 rows, but the row's text still differs.
      model.set_color(r % 16);
      model.write_text("row" + std::to_string(r));
    }
    model.set_color(12);
    // The cursor is put inside the band 19 to 24, where a move that carried it along would show.
    model.move_cursor(20, 5);
    return model;
  };
  const Screen before = filled().screen();
  struct Case {
    const char* what;
    int first, last, n;
    bool moves;
  };
  const Case cases[] = {
      {"a log band by one", 19, 24, 1, true},
      {"by all but one row", 19, 24, 5, true},
      {"the whole screen", 1, 25, 3, true},
      {"by its whole height", 19, 24, 6, false},
      {"by none", 19, 24, 0, false},
      {"by a negative count", 19, 24, -1, false},
      {"past the bottom", 20, 26, 1, false},
      {"above the top", 0, 5, 1, false},
      {"upside down", 10, 5, 1, false},
  };
  for (const Case& c : cases) {
    ScreenModel model = filled();
    model.move_rows_up(c.first, c.last, c.n);
    const Screen& after = model.screen();
    for (int r = 1; r <= kRows; ++r) {
      // Rows `first` to `last` - n take the row n below them, and the others keep their own. For
      // 19 to 24 by 1, rows 19 to 23 take 20 to 24 and row 24 stays; by 5, row 19 alone changes.
      const bool moved = c.moves && r >= c.first && r <= c.last - c.n;
      const int from = moved ? r + c.n : r;
      for (int col = 1; col <= kCols; ++col) {
        // Stops the test at the first wrong cell, which would otherwise be reported up to 2000
        // times for a case.
        ASSERT_EQ(after.at(r, col), before.at(from, col)) << c.what << ", row " << r << ", column " << col;
      }
    }
    EXPECT_EQ(after.cursor, before.cursor) << c.what;
    EXPECT_EQ(after.scrolls, before.scrolls) << c.what;
    EXPECT_EQ(model.color(), 12) << c.what;
  }
  // "row21" ends at column 5, so column 10 was not written. Without inherited cells in the band
  // the comparison above would say nothing about how they move.
  ASSERT_TRUE(before.at(21, 10).inherited) << "inherited cells are there to move";
  // Through the console, as the monitor's log uses it.
  fill_rows_with_numbers();
  // The rows were just written over the whole screen, so the numbers tell where a row came from:
  // by 2, rows 19 to 22 now hold 21 to 24.
  console.move_cursor(20, 5);
  console.move_rows_up(19, 24, 2);
  EXPECT_EQ(row(19), "row21");
  EXPECT_EQ(row(22), "row24");
  EXPECT_EQ(row(23), "row23") << "kept for the caller";
  EXPECT_EQ(row(24), "row24") << "kept for the caller";
  EXPECT_EQ(row(18), "row18") << "above the band";
  EXPECT_EQ(row(25), "row25") << "below the band";
  EXPECT_EQ(cursor(), (Pos{20, 5}));
}

TEST_F(ConsoleTest, ControlCharacters) {
  struct Case {
    const char* name;
    Pos from;
    Text text;
    Pos after;
  };
  // `from` and `after` are chosen at the edges, where a code could leave the screen: a tab from 75
  // has no stop left on its row, 28 and 29 cross to the neighbouring row, while 30 and 31 stop at
  // the top and bottom.
  const Case cases[] = {
      {"tab to 9", {4, 1}, "\t", {4, 9}},
      {"tab from 8 to 9", {4, 8}, "\t", {4, 9}},
      {"tab from 75 wraps", {4, 75}, "\t", {5, 1}},
      {"LF is a line end", {4, 10}, "\n", {5, 1}},
      {"CR LF are two line ends", {4, 10}, "\r\n", {6, 1}},
      {"11 homes", {4, 10}, "\x0b", {1, 1}},
      {"28 right", {4, 10}, "\x1c", {4, 11}},
      {"28 past 80", {4, 80}, "\x1c", {5, 1}},
      {"28 at bottom right", {25, 80}, "\x1c", {25, 80}},
      {"29 left", {4, 10}, "\x1d", {4, 9}},
      {"29 before 1", {4, 1}, "\x1d", {3, 80}},
      {"29 at home", {1, 1}, "\x1d", {1, 1}},
      {"30 up", {4, 10}, "\x1e", {3, 10}},
      {"30 on row 1", {1, 10}, "\x1e", {1, 10}},
      {"31 down", {4, 10}, "\x1f", {5, 10}},
      {"31 on row 25", {25, 10}, "\x1f", {25, 10}},
      {"7 rings only", {4, 10}, "\a", {4, 10}},
  };
  for (const Case& c : cases) {
    console.clear_screen();
    console.move_cursor(c.from.row, c.from.col);
    console.write_text(c.text);
    EXPECT_EQ(cursor(), c.after) << c.name;
  }
  // Counted over the whole table, so it also shows that no other code in it rings.
  EXPECT_EQ(terminal.bells(), 1);
  // 12 clears the screen; the other bytes below 32 are glyphs.
  console.clear_screen();
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  console.write_text(Text("\x01\x1b\x08\x00|", 5));
  EXPECT_EQ(console.screen().row_text(1).substr(0, 5), Text("\x01\x1b\x08\x00|", 5));
  console.write_text("\x0c");
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(cursor(), (Pos{1, 1}));
}

// A number takes a leading blank where a minus sign would stand and a blank after it; a fraction
// below 1 loses its leading zero. The last value shows the rounding to seven digits. The bars
// around the item make both blanks visible, since row() drops trailing ones.
TEST_F(ConsoleTest, NumberItems) {
  struct Case {
    double value;
    const char* item;
  };
  for (const Case& c : {Case{1, " 1 "}, Case{32767, " 32767 "}, Case{-5, "-5 "}, Case{0, " 0 "},
                        Case{-32768, "-32768 "}, Case{0.5, " .5 "}, Case{-1.25, "-1.25 "},
                        Case{3.14159265, " 3.141593 "}}) {
    console.clear_screen();
    console.write_text("|");
    console.write_number(c.value);
    console.write_text("|");
    EXPECT_EQ(row(1), std::string("|") + c.item + "|") << c.value;
  }
  // The whole item moves when it does not fit.
  console.clear_screen();
  // " 32767 " is seven characters, so from column 76 it would end at 82. The number moves together
  // with its leading blank.
  console.move_cursor(2, 76);
  console.write_number(32767);
  EXPECT_EQ(row(3), " 32767");
}

TEST_F(ConsoleTest, PadToColumn) {
  struct Case {
    int from;
    int n;
    Pos after;
  };
  // Past column 80 the target wraps, 81 to column 1 and 85 to column 5, while 0, 300 and both ends
  // of int count as column 1. A target left of the cursor is reached on the next row: 85 from
  // column 5 writes nothing, but from column 10 it ends on row 3.
  for (const Case& c : {Case{5, 20, {2, 20}}, Case{20, 20, {2, 20}}, Case{30, 20, {3, 20}},
                        Case{5, 81, {3, 1}}, Case{5, 85, {2, 5}}, Case{10, 85, {3, 5}}, Case{5, 0, {3, 1}}, Case{5, 300, {3, 1}},
                        Case{5, std::numeric_limits<int>::min(), {3, 1}},
                        Case{5, std::numeric_limits<int>::max(), {3, 1}}}) {
    console.clear_screen();
    console.set_color(9);
    console.move_cursor(2, c.from);
    console.pad_to_column(c.n);
    EXPECT_EQ(cursor(), c.after) << c.from << " to " << c.n;
  }
  EXPECT_EQ(console.screen().at(3, 4).attr, 9);
  // At a deferred scroll the cursor stands at column 80: padding to 80
  // writes nothing and so scrolls nothing.
  console.move_cursor(25, 80);
  console.write_text("z");
  console.pad_to_column(80);
  EXPECT_TRUE(console.screen().deferred_scroll);
  EXPECT_EQ(row(25, 80), "z");
}

// The values lie just outside their ranges, or are negative. Each must end the program with error
// 5 and a location other than 0; which location is left open.
TEST_F(ConsoleTest, RangeErrors) {
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"row 0", [&] { console.move_cursor(0, 1); }},
      {"row 26", [&] { console.move_cursor(26, 1); }},
      {"col 81", [&] { console.move_cursor(1, 81); }},
      {"colour 32", [&] { console.set_color(32); }},
      {"colour -1", [&] { console.set_color(-1); }},
      {"wait 86400.5", [&] { console.wait_seconds(86400.5); }},
      {"wait -1", [&] { console.wait_seconds(-1); }},
  };
  for (const Case& c : cases) {
    const ProgramEnd end = expect_end(c.call);
    EXPECT_EQ(end.kind, ProgramEnd::Kind::error) << c.name;
    EXPECT_EQ(end.number, 5) << c.name;
    EXPECT_NE(end.location, 0) << c.name;
  }
}

// Colours from 16 up blink: 30 is stored as 14 with the top bit set, 0x8e. Setting a plain colour
// afterwards must drop that bit again.
TEST_F(ConsoleTest, BlinkColours) {
  console.set_color(16 + 14);
  console.write_text("b");
  EXPECT_EQ(console.screen().at(1, 1).attr, 0x80 | 14);
  console.set_color(3);
  console.write_text("c");
  EXPECT_EQ(console.screen().at(1, 2).attr, 3);
}

// Asking whether a key waits takes it from the terminal into the console, so two queued keys
// become one. Reading must then use that held key first, or "a" would overtake F1. An empty text
// means no key.
TEST_F(ConsoleTest, KeyLookAhead) {
  EXPECT_FALSE(console.key_waiting());
  EXPECT_EQ(console.read_key(), "");
  terminal.push_key(Text("\0;", 2));
  terminal.type("a");
  EXPECT_TRUE(console.key_waiting());
  EXPECT_EQ(terminal.queued_keys(), 1U);  // F1 moved into the look-ahead
  EXPECT_EQ(console.read_key(), Text("\0;", 2));
  EXPECT_EQ(console.read_key(), "a");
  EXPECT_EQ(console.read_key(), "");
}

TEST_F(ConsoleTest, BreakIsActedOnOnlyAtItsPoints) {
  terminal.type("k");
  EXPECT_EQ(console.read_key(), "k");
  terminal.push_break();
  // key_waiting, end_line and timed waits go on.
  EXPECT_FALSE(console.key_waiting());
  // Moves the cursor to row 2, where "never" would appear if the write went ahead before acting on
  // the break.
  console.end_line();
  console.wait_seconds(0.2);
  EXPECT_TRUE(console.break_requested());
  terminal.type("xy");
  const ProgramEnd end = expect_end([&] { console.write_text("never"); });
  EXPECT_EQ(end.kind, ProgramEnd::Kind::break_request);
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(terminal.queued_keys(), 0U);  // waiting keys are dropped
  const std::function<void()> points[] = {[&] { console.write_number(1); },
                                          [&] { (void)console.enter_line(std::nullopt, false, false); },
                                          [&] { (void)console.read_key(); }};
  // No further break is pushed: the one request still stands after it has ended a call, so each of
  // these points must act on it too. The key typed beforehand must not be returned instead.
  for (const auto& point : points) {
    terminal.type("z");
    EXPECT_EQ(expect_end(point).kind, ProgramEnd::Kind::break_request);
  }
}

// Although the key came first and is waiting, the read ends with the break and does not return it.
TEST_F(ConsoleTest, BreakTypedBeforeAKeyIsReadEndsTheRead) {
  terminal.type("k");
  terminal.push_break();
  EXPECT_EQ(expect_end([&] { (void)console.read_key(); }).kind, ProgramEnd::Kind::break_request);
}

TEST_F(ConsoleTest, EnterLineEditing) {
  struct Case {
    const char* name;
    std::vector<Text> keys;
    Text line;
    std::string shown;
  };
  // The left arrow is a key of two bytes, zero and K, so its length must be given. In a line it
  // acts as backspace.
  const Text left("\0K", 2);
  // Esc drops the text typed so far but not the prompt, and a backspace in an empty line leaves
  // the prompt alone as well. In the last case the zero byte stays in `shown`, because row()
  // strips blanks only.
  const Case cases[] = {
      {"plain", {"1", "2", "\r"}, "12", "> 12"},
      {"backspace", {"1", "2", "\b", "3", "\r"}, "13", "> 13"},
      {"left arrow", {"1", "2", left, "\r"}, "1", "> 1"},
      {"esc", {"1", "2", "3", "\x1b", "4", "\r"}, "4", "> 4"},
      {"esc with nothing", {"\x1b", "\b", "5", "\r"}, "5", "> 5"},
      {"two-byte key stored as 0", {Text("\0;", 2), "\r"}, Text(1, '\0'), Text("> \0", 3)},
  };
  for (const Case& c : cases) {
    console.clear_screen();
    for (const Text& k : c.keys) terminal.push_key(k);
    EXPECT_EQ(console.enter_line(Text("> "), false, false), c.line) << c.name;
    EXPECT_EQ(row(1), c.shown) << c.name;
    EXPECT_EQ(cursor(), (Pos{2, 1})) << c.name;
  }
}

// "? " takes columns 78 and 79 and "a" column 80, so "b" and "c" go to row 4. The backspace
// removes "c" and leaves the cursor in its place, at column 2.
TEST_F(ConsoleTest, EnterLineAskStayAndWrapping) {
  console.move_cursor(3, 78);
  terminal.type("abc\b\r");
  EXPECT_EQ(console.enter_line(std::nullopt, true, true), "ab");
  EXPECT_EQ(row(3, 78), "? a");
  EXPECT_EQ(row(4), "b");
  EXPECT_EQ(cursor(), (Pos{4, 2}));  // stay: no line end; backspace went back across the row
}

// One key more than the limit is typed. The cursor could not tell 255 echoed characters from 256,
// since both end on row 4, so the returned text is what proves the limit.
TEST_F(ConsoleTest, EnterLineKeepsAtMost255Characters) {
  terminal.type(Text(256, 'q') + "\r");
  EXPECT_EQ(console.enter_line(std::nullopt, false, false), Text(255, 'q'));
  EXPECT_EQ(cursor(), (Pos{5, 1}));  // 255 echoed characters fill rows 1-4 to column 15, then the line end
}

TEST_F(ConsoleTest, BackspaceAtHomeRemovesNothing) {
  terminal.type("\x0b\b\r");  // 11 homes the cursor; the backspace then cannot remove it
  EXPECT_EQ(console.enter_line(std::nullopt, false, true), "\x0b");
  EXPECT_EQ(cursor(), (Pos{1, 1}));
}

// There are about 18.2 ticks in a second, so 0.3 s is about 5.46 ticks and counts 5, and 0.054 s
// is about 0.98 and counts 1. A wait ends exactly on a tick's start, and the tick already begun
// counts: from 20 ms into it, the one-tick wait lasts about 35 ms. A wait of 0 leaves the clock
// alone.
TEST_F(ConsoleTest, WaitSecondsCountsTicksOfAFreeRunningClock) {
  struct Case {
    double seconds;
    std::int64_t ticks;
  };
  for (const Case& c : {Case{0, 0}, Case{0.054, 1}, Case{0.3, 5}, Case{0.5, 9}, Case{1, 18}, Case{2, 36}}) {
    clock.set(tick_start(1000) + Nanos{20'000'000});  // 20 ms into a tick: the first tick is partial
    const Nanos start = clock.now();
    console.wait_seconds(c.seconds);
    EXPECT_EQ(tick_index(clock.now()) - tick_index(start), c.ticks) << c.seconds;
    EXPECT_EQ(clock.now(), c.ticks == 0 ? start : tick_start(1000 + c.ticks)) << c.seconds;
  }
}

TEST_F(ConsoleTest, KeysDoNotShortenAWaitAndStayAvailable) {
  terminal.type("k");
  const Nanos start = clock.now();
  console.wait_seconds(1);
  EXPECT_GE(tick_index(clock.now()) - tick_index(start), 18);
  EXPECT_EQ(console.read_key(), "k");
}

// The full second would take 18 ticks; the error must be noticed after the first one and carry a
// location.
TEST_F(ConsoleTest, PendingErrorStopsATimedWaitAtTheNextTick) {
  set_pending_error(6);
  const Nanos start = clock.now();
  const ProgramEnd end = expect_end([&] { console.wait_seconds(1); });
  EXPECT_EQ(end.number, 6);
  EXPECT_NE(end.location, 0);
  EXPECT_EQ(tick_index(clock.now()) - tick_index(start), 1);
}

// A request to end is no error and no break, so the program end it raises has the kind `normal`.
TEST_F(ConsoleTest, EndRequestEndsAWaitNormally) {
  terminal.request_end();
  EXPECT_EQ(expect_end([&] { console.wait_seconds(1); }).kind, ProgramEnd::Kind::normal);
}

TEST(TickClock, BoundariesAreExact) {
  EXPECT_EQ(tick_index(Nanos{0}), 0);
  EXPECT_EQ(tick_start(1'193'182), Nanos{65'536'000'000'000LL});  // 1193182 ticks are 65536 s
  // From 1'000'000 up, the tick number times 65536 s in nanoseconds no longer fits 64 bits, so
  // these values show that the conversion does not overflow on the way. One nanosecond before a
  // start still belongs to the tick before, and the boundary after a start is the next tick's, not
  // the same one.
  for (std::int64_t k : {1LL, 17LL, 1'000'000LL, 4'000'000'000LL}) {
    EXPECT_EQ(tick_index(tick_start(k)), k);
    EXPECT_EQ(tick_index(tick_start(k) - Nanos{1}), k - 1);
    EXPECT_EQ(next_tick_boundary(tick_start(k)), tick_start(k + 1));
  }
}

// From column 70 eleven characters fit, "Error 6 at" and a blank, and the other twelve continue on
// row 6. write_text would have moved the whole text there, as it has 23 characters.
TEST_F(ConsoleTest, WriteWrappedHasNoLineFitRule) {
  console.move_cursor(5, 70);
  console.write_wrapped("Error 6 at pgm-ctr: 350");
  EXPECT_EQ(row(5, 70), "Error 6 at");
  EXPECT_EQ(row(6), "pgm-ctr: 350");
}

// The stop keeps its own location, 512, but reports the pending number 6 in place of 9. Doing so
// uses the pending error up.
TEST_F(ConsoleTest, PendingErrorReplacesTheNextError) {
  set_pending_error(6);
  const ProgramEnd end = expect_end([] { error_stop(9, 512); });
  EXPECT_EQ(end.number, 6);
  EXPECT_EQ(end.location, 512);
  EXPECT_EQ(pending_error(), 0);
}

// The results are held to the range -32768 to 32767. 32766 + 1 just fits; negating -32768 gives
// 32768, and -2 - 32767 gives -32769, which do not. The locations differ so that each error is
// seen to carry its own.
TEST(CheckedArithmetic, OverflowIsErrorSixAtItsLocation) {
  EXPECT_EQ(checked_add(32766, 1, 1), 32767);
  EXPECT_EQ(checked_neg(-32767, 1), 32767);
  struct Case {
    std::function<void()> call;
    int location;
  };
  const Case cases[] = {{[] { checked_inc(32767, 11); }, 11},
                        {[] { checked_dec(-32768, 12); }, 12},
                        {[] { checked_neg(-32768, 13); }, 13},
                        {[] { checked_sub(-2, 32767, 14); }, 14}};
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no overflow at " << c.location;
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.number, 6);
      EXPECT_EQ(e.location, c.location);
    }
  }
}


// A loop that paces like the real one (quiet for a frame after each
// change) and records what each wait was asked to wake for.
class PacedLoop final : public EventLoop {
 public:
  explicit PacedLoop(FakeClock& clock) : clock_(clock) {}
  struct Wait {
    bool device;
    std::optional<Nanos> timeout;
  };
  std::vector<Wait> waits;

  Pos initial_cursor() override { return {1, 1}; }
  // Presenting an unchanged screen starts no new quiet time; a change in the cells or the cursor
  // does.
  void present(const Screen& screen, bool) override {
    if (screen.cells != last_.cells || screen.cursor != last_.cursor) frame_at_ = clock_.now();
    last_ = screen;
  }
  void bell() override {}
  void show_status(std::string_view) override {}
  std::optional<Text> take_key() override { return std::nullopt; }
  void discard_keys() override {}
  bool break_requested() override { return false; }
  bool end_requested() override { return false; }
  Nanos now() override { return clock_.now(); }

 protected:
  // Stands in for the real wait: it notes the request, then moves the fake clock to the timeout,
  // or by one second if there is none. Nothing ends a wait early, so the number of entries in
  // `waits` is the number of wakes.
  void block(Block& b) override {
    waits.push_back({b.device_fd >= 0, b.timeout});
    clock_.advance(b.timeout.value_or(std::chrono::seconds(1)));
  }
  std::optional<Nanos> quiet_until(Nanos now) override {
    const Nanos until = frame_at_ + std::chrono::milliseconds(16);
    // A frame time of 0 means that no frame was shown yet, which is why the test's clock starts at
    // one second and not at 0.
    if (!frame_at_.count() || now >= until) return std::nullopt;
    return until;
  }

 private:
  FakeClock& clock_;
  Screen last_;
  Nanos frame_at_{0};
};

// A device with nothing to read: the read end of an empty pipe.
class QuietDevice {
 public:
  QuietDevice() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  }
  ~QuietDevice() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[0]; }

 private:
  // The write end stays open as long as the object lives; with it closed, the read end would
  // report a hang-up instead of having nothing to read.
  int fds_[2] = {-1, -1};
};

// A wait for a time at most a tick away wakes once, at that time, however
// soon after a change it begins; a wait without one, or for a later time,
// still wakes for the device.
TEST(ConsoleWaits, ATickLongWaitWakesOnceAndOtherWaitsWakeForTheDevice) {
  FakeClock clock{Nanos{1'000'000'000}};
  PacedLoop loop(clock);
  Console console(loop, clock);
  QuietDevice device;
  DeviceIntake intake(device.fd());
  loop.attach(&intake);

  // sendbin's key wait: a copy of the answer line, then a wait to the next
  // tick boundary, ten ticks in a row.
  for (int tick = 0; tick < 10; ++tick) {
    // The new text makes a frame, so the wait begins inside its 16 ms of quiet. Without the rule
    // under test the wait would be split there, and two entries would be recorded.
    console.write_text("@@Wb OK");
    console.end_line();
    loop.waits.clear();
    const Nanos before = clock.now();
    const Nanos boundary = next_tick_boundary(before);
    EXPECT_FALSE(console.wait_for_key(boundary));
    // Also guards the element read below. The timeout must reach the whole way to the boundary,
    // not just to the end of the quiet time.
    ASSERT_EQ(loop.waits.size(), 1u) << "tick " << tick;
    EXPECT_FALSE(loop.waits[0].device);
    EXPECT_EQ(loop.waits[0].timeout, boundary - before);
    EXPECT_EQ(clock.now(), boundary);
  }
  // The ticks of a timed wait: one wake each.
  loop.waits.clear();
  console.write_text(" 1 ");
  console.wait_seconds(0.3);
  EXPECT_EQ(loop.waits.size(), 5u) << "0.3 s is 5 ticks";
  for (const auto& w : loop.waits) EXPECT_FALSE(w.device);

  // No time given: the device is waited on (after the frame's quiet).
  loop.waits.clear();
  console.write_text("x");
  // This first wait ends with the 16 ms of quiet. That moves the clock past them, so the second
  // wait, with nothing changed on the screen, may include the device.
  console.wait_event(std::nullopt);
  console.wait_event(std::nullopt);
  ASSERT_EQ(loop.waits.size(), 2u);
  EXPECT_FALSE(loop.waits[0].device) << "right after a frame the device waits for the next one";
  EXPECT_TRUE(loop.waits[1].device);
  // A time more than a tick away: the device is waited on too.
  loop.waits.clear();
  console.wait_event(clock.now() + std::chrono::milliseconds(200));
  ASSERT_EQ(loop.waits.size(), 1u);
  EXPECT_TRUE(loop.waits[0].device);
  // The loop is declared before the intake and outlives it, so it is detached before the intake is
  // destroyed.
  loop.attach(nullptr);
}

// The pacing policy on its own, one row per rule.
TEST(WaitPlan, EachRuleDecidesWhatAWaitWakesFor) {
  using std::chrono::milliseconds;
  const Nanos t{5'000'000'000};
  struct Row {
    const char* rule;
    // The values in a row stand for: the time now, the time the caller gave, the deadline, whether
    // there is a device, until when a full ring is held back, until when a frame is quiet, whether
    // a send is under way, and the loop's own wake-by time.
    WaitInputs in;
    bool device_in;
    bool device_out;
    std::optional<Nanos> timeout;
  };
  // Some rows are best read in pairs. With a quiet time of 9 ms and a caller's time of 100 ms, a
  // plain wait lasts 9 ms without the device, but a send lasts 100 ms and watches both directions.
  // A caller's time within a tick leaves the device out; a wake-by time of 5 ms does not.
  const Row rows[] = {
      {"no time, no device", {t, {}, {}, false, {}, {}, false, {}}, false, false, std::nullopt},
      {"no time: the device is waited on", {t, {}, {}, true, {}, {}, false, {}}, true, false, std::nullopt},
      {"within a tick: the device waits", {t, t + milliseconds(16), {}, true, {}, {}, false, {}}, false, false, milliseconds(16)},
      {"longer than a tick: woken by the device", {t, t + milliseconds(200), {}, true, {}, {}, false, {}}, true, false, milliseconds(200)},
      {"the deadline cuts the wait", {t, t + milliseconds(200), t + milliseconds(30), true, {}, {}, false, {}}, true, false, milliseconds(30)},
      {"a past time: no wait", {t, t - milliseconds(5), {}, true, {}, {}, false, {}}, false, false, Nanos{0}},
      {"a full ring held back", {t, {}, {}, true, t + milliseconds(20), {}, false, {}}, false, false, milliseconds(20)},
      {"right after a frame", {t, {}, {}, true, {}, t + milliseconds(9), false, {}}, false, false, milliseconds(9)},
      {"a frame's quiet does not lengthen a wait", {t, t + milliseconds(100), {}, true, {}, t + milliseconds(9), false, {}}, false, false, milliseconds(9)},
      {"a send waits for room and input, unpaced", {t, t + milliseconds(100), {}, true, {}, t + milliseconds(9), true, {}}, true, true, milliseconds(100)},
      {"the loop's own wake-by time cuts the wait, not the quiet", {t, {}, {}, true, {}, {}, false, t + milliseconds(200)}, true, false, milliseconds(200)},
      {"a wake-by time within a tick leaves the device in", {t, {}, {}, true, {}, {}, false, t + milliseconds(5)}, true, false, milliseconds(5)},
  };
  for (const Row& r : rows) {
    const WaitPlan plan = plan_wait(r.in);
    EXPECT_EQ(plan.device_in, r.device_in) << r.rule;
    EXPECT_EQ(plan.device_out, r.device_out) << r.rule;
    EXPECT_EQ(plan.timeout, r.timeout) << r.rule;
  }
}

// A line read rests while the rest of a line comes: the device is left out
// of the waits until then, as a full ring's is during its grace; a take, or
// the time passing, ends it.
TEST(DeviceIntake, AReaderAtRestLeavesTheDeviceOutUntilThen) {
  const Nanos t{5'000'000'000};
  const auto ms = [](int n) { return Nanos{std::chrono::milliseconds(n)}; };
  QuietDevice device;
  DeviceIntake intake(device.fd());
  EXPECT_EQ(intake.hold_until(t), std::nullopt);
  intake.rest_until(t + ms(84));
  EXPECT_EQ(intake.hold_until(t + ms(10)), t + ms(84));
  // At the very time given the rest no longer holds, so a wait that ends on it can include the
  // device again.
  EXPECT_EQ(intake.hold_until(t + ms(84)), std::nullopt) << "the rest is over";
  // The time is just an argument here, so the test can step back to 20 ms, inside the rest, to
  // show that a take ends it before its time.
  intake.took(t + ms(20));
  EXPECT_EQ(intake.hold_until(t + ms(30)), std::nullopt) << "a take ends the rest";
  // Rested again, because the take has already ended the first rest and closing would have nothing
  // to end.
  intake.rest_until(t + ms(84));
  intake.close();
  EXPECT_EQ(intake.hold_until(t + ms(10)), std::nullopt) << "a closed device is not waited on anyway";
}

}  // namespace
}  // namespace jupiter
