// ScreenModel: the rules of the 25x80 text screen, acting on a Screen.
//
// Pure: no terminal, no keyboard, no clock. What it is told to write lands
// in the cells with the current colour, wrapping, scrolling and the control
// characters; a bell (byte 7) is counted for whoever shows the screen.
// Operations that get an argument out of range end the program with error 5
// (error_stop).
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/screen.hpp"
#include "screen/text.hpp"

namespace jupiter {

// Error locations of the screen model and the console, 100-199 (see
// screen/errors.hpp).
enum ConsoleLocation : int {
  kConsoleMoveCursorRow = 101,  // move_cursor: row outside 1-25
  kConsoleMoveCursorCol = 102,  // move_cursor: column outside 1-80
  kConsoleSetColor = 103,       // set_color: colour outside 0-31
  kConsoleWaitRange = 104,      // wait_seconds: outside 0-86400 seconds
  kConsoleWaitTick = 105,       // the check point at each tick of a timed wait
};

class ScreenModel {
 public:
  // Starts with current colour 7, the cursor at `cursor` (clamped to the
  // screen) and every cell inherited (blank in colour 7 as far as the model
  // knows).
  explicit ScreenModel(Pos cursor);

  void clear_screen();
  void move_cursor(int row, int col);  // 1-25, 1-80, else error 5
  void set_color(int foreground);      // 0-31 (16-31 blink), else error 5
  // The line-fit rule, then the bytes: a text of up to 80 bytes that would
  // not fit in the rest of the row starts on the next one.
  void write_text(const Text& t);
  void end_line();
  // The number item: sign place, digits, one trailing blank; up to 7
  // significant digits for a value with a fraction.
  void write_number(double x);
  void pad_to_column(int n);
  // The bytes of `t` at the cursor: wrapping, scrolling and the control
  // characters, without the line-fit rule.
  void emit(const Text& t);
  // Takes back the character before the cursor (a line editor's rub-out);
  // false at the top-left cell, where there is none.
  bool rub_out();
  // A line end: the next row, or a scroll at the bottom.
  void line_end();
  // Moves what rows first+n..last hold (characters, colours, inherited
  // marks) up to rows first..last-n: a log that takes n new rows at its
  // bottom moves its band once instead of being written again row by row.
  // Rows last-n+1..last keep what they held, for the caller to write over;
  // the cursor, the colour and the scroll count stay. Nothing moves unless
  // 1 <= first <= last <= 25 and 0 < n <= last - first.
  void move_rows_up(int first, int last, int n);

  // Bells (byte 7) written since the last call.
  int take_bells() {
    const int n = bells_;
    bells_ = 0;
    return n;
  }

  const Screen& screen() const { return screen_; }
  int color() const { return color_; }

 private:
  void put_byte(std::uint8_t b, bool last);
  void put_glyph(std::uint8_t b, bool last);
  void scroll_up();
  void do_deferred_scroll();

  Screen screen_;
  int color_ = 7;
  int bells_ = 0;
};

}  // namespace jupiter
