// Random operations on a Console, shared by the screen model and renderer
// fuzz targets. An operation that gets a bad argument ends the program
// (ProgramEnd), as it would in a program.
#pragma once

#include <cmath>
#include <optional>

#include "console/console.hpp"
#include "terminal/memory_terminal.hpp"
#include "input.hpp"

namespace jupiter::fuzz {

// The number of inherited cells: it never grows.
inline int inherited_cells(const Screen& s) {
  int n = 0;
  for (const auto& row : s.cells) {
    for (const Cell& c : row) n += c.inherited ? 1 : 0;
  }
  return n;
}

// A text of bytes that each take one cell: no control character the
// console acts on.
inline bool all_glyphs(const Text& t) {
  for (const char ch : t) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == 7 || b == 9 || (b >= 10 && b <= 13) || (b >= 28 && b <= 31)) return false;
  }
  return true;
}

// The cell written last before the cursor reached where it stands.
inline const Cell& cell_before_cursor(const Screen& s) {
  if (s.deferred_scroll) return s.at(kRows, kCols);
  if (s.cursor.col > 1) return s.at(s.cursor.row, s.cursor.col - 1);
  return s.at(std::max(1, s.cursor.row - 1), kCols);
}

// Runs one operation taken from `in`. `keys` says whether keyboard and
// time operations are among them.
inline void screen_op(Console& console, MemoryTerminal& terminal, Input& in, bool keys) {
  const int kinds = keys ? 14 : 9;
  switch (in.byte() % kinds) {
    case 0:
      console.clear_screen();
      break;
    case 1: {
      const int row = in.arg(1, kRows);
      const int col = in.arg(1, kCols);
      console.move_cursor(row, col);
      break;
    }
    case 2:
      console.set_color(in.arg(0, 31));
      break;
    case 3: {
      const Text t = in.bytes();
      console.write_text(t);
      if (!t.empty() && all_glyphs(t)) {
        const Cell& last = cell_before_cursor(console.screen());
        FUZZ_CHECK(last.ch == static_cast<std::uint8_t>(t.back()) && last.attr == console.color() && !last.inherited,
                   "the last byte written stands before the cursor in the current colour");
      }
      break;
    }
    case 4:
      console.end_line();
      FUZZ_CHECK(console.screen().cursor.col == 1 && !console.screen().deferred_scroll,
                 "a line end leaves the cursor at a row's start");
      break;
    case 5:
      console.write_number(in.number());
      break;
    case 6: {
      const int n = in.arg(1, 256);
      console.pad_to_column(n);
      if (n >= 1 && n <= 256 && !console.screen().deferred_scroll) {
        FUZZ_CHECK(console.screen().cursor.col == (n - 1) % kCols + 1, "pad_to_column reaches its column");
      }
      break;
    }
    case 7:
      console.write_wrapped(in.bytes());
      break;
    case 8:
      console.present();
      break;
    case 9: {
      // Keys typed: single bytes, two-byte keys, and now and then the break.
      const int n = in.byte() % 8;
      for (int i = 0; i < n; ++i) {
        const std::uint8_t k = in.byte();
        if (k == 0xFF) {
          terminal.push_break();
        } else if (k >= 0xF0) {
          terminal.push_key(Text{'\0', static_cast<char>(in.byte() | 1)});
        } else {
          terminal.push_key(Text(1, static_cast<char>(k)));
        }
      }
      break;
    }
    case 10: {
      const Text k = console.read_key();
      FUZZ_CHECK(k.empty() || k.size() == 1 || (k.size() == 2 && k[0] == '\0'), "read_key gives a key text");
      break;
    }
    case 11: {
      std::optional<Text> prompt;
      if (in.flag()) prompt = in.bytes(100);
      const bool ask = in.flag();
      const bool stay = in.flag();
      const Text line = console.enter_line(prompt, ask, stay);
      FUZZ_CHECK(line.size() <= 255, "an entered line holds at most 255 characters");
      break;
    }
    case 12: {
      // Mostly short waits (a long one would only spin the fake clock),
      // sometimes an out-of-range or not-a-number time.
      const std::uint8_t pick = in.byte();
      const double seconds = pick < 0xF0 ? pick / 100.0 : pick < 0xF8 ? -1.0 : pick < 0xFC ? 86400.5 : std::nan("");
      console.wait_seconds(seconds);
      break;
    }
    default:
      (void)console.key_waiting();
      break;
  }
}

// What a run may end with: an error 5 raised by the console, the break, or
// a normal end.
inline void check_end(const ProgramEnd& end) {
  if (end.kind == ProgramEnd::Kind::error) {
    FUZZ_CHECK(end.number == 5 && end.location >= 100 && end.location <= 199,
               "the console ends a program only with error 5 at one of its own places");
  }
}

}  // namespace jupiter::fuzz
