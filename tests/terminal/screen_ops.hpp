// Building Screen values for the terminal tests, and comparing what the
// emulated terminal shows with them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "screen/screen.hpp"
#include "pty_host.hpp"

namespace jupiter::test {

// The code-page-437 glyphs of 0x00-0xFF, typed out from the code page's
// chart (0x00 is shown as a blank, 0xFF is the no-break space).
inline const std::u32string& cp437_chart() {
  static const std::u32string chart =
      U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
      U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
      U" !\"#$%&'()*+,-./"
      U"0123456789:;<=>?"
      U"@ABCDEFGHIJKLMNO"
      U"PQRSTUVWXYZ[\\]^_"
      U"`abcdefghijklmno"
      U"pqrstuvwxyz{|}~⌂"
      U"ÇüéâäàåçêëèïîìÄÅ"
      U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
      U"áíóúñÑªº¿⌐¬½¼¡«»"
      U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
      U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
      U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
      U"αßΓπΣσµτΦΘΩδ∞φε∩"
      U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
  return chart;
}

// The palette index a terminal shows for CGA colour `c` (0-15): the CGA
// order black, blue, green, cyan, red, magenta, brown, grey against the
// ANSI order black, red, green, yellow, blue, magenta, cyan, white.
inline int palette_index(int c) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[c & 7] + (c & 8);
}

using Truth = std::array<std::array<char32_t, kCols>, kRows>;

inline Screen inherited_screen(Pos cursor) {
  Screen s;
  for (auto& row : s.cells) row.fill(Cell{' ', 7, true});
  s.cursor = cursor;
  return s;
}

inline void clear(Screen& s, std::uint8_t attr) {
  for (auto& row : s.cells) row.fill(Cell{' ', attr, false});
  s.cursor = {1, 1};
}

// Writes bytes into cells from (row, col) on, wrapping at column 80 and
// stopping at the bottom-right cell. The cursor is left after the text.
inline void put(Screen& s, int row, int col, const std::string& bytes, std::uint8_t attr) {
  for (char ch : bytes) {
    if (row > kRows) break;
    s.at(row, col) = Cell{static_cast<std::uint8_t>(ch), attr, false};
    if (++col > kCols) {
      col = 1;
      ++row;
    }
  }
  s.cursor = {std::min(row, kRows), row > kRows ? kCols : col};
}

// A whole-screen scroll: rows move up, the new row 25 is blank in `attr`.
inline void scroll(Screen& s, std::uint8_t attr, Truth* truth = nullptr) {
  for (int r = 1; r < kRows; ++r) s.cells[static_cast<std::size_t>(r - 1)] = s.cells[static_cast<std::size_t>(r)];
  s.cells[kRows - 1].fill(Cell{' ', attr, false});
  ++s.scrolls;
  if (truth != nullptr) {
    for (int r = 1; r < kRows; ++r) (*truth)[static_cast<std::size_t>(r - 1)] = (*truth)[static_cast<std::size_t>(r)];
    (*truth)[kRows - 1].fill(U' ');
  }
}

// Rows top+k..last move up to top..last-k, as a log that takes k new rows
// at its bottom; the k rows left at the bottom keep what they held (the
// caller writes them).
inline void shift_rows(Screen& s, int top, int last, int k) {
  for (int r = top; r + k <= last; ++r) s.cells[static_cast<std::size_t>(r - 1)] = s.cells[static_cast<std::size_t>(r + k - 1)];
}

inline std::string describe(char32_t c) {
  std::ostringstream o;
  o << "U+" << std::hex << static_cast<std::uint32_t>(c);
  return o.str();
}

// Differences between what the terminal shows and the model, seen through
// a view whose top-left cell is model (top, left). Inherited cells are
// checked against `truth` when given (what the terminal showed there), or
// with `lenient` also allowed to be blank. Empty when they agree.
inline std::string mismatches(PtyHost& host, const Screen& s, int top, int left, const Truth* truth = nullptr,
                              bool lenient = false, int limit = 6) {
  std::ostringstream o;
  int found = 0;
  const int rows = std::min(host.rows(), kRows);
  const int cols = std::min(host.cols(), kCols);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const Cell& m = s.at(top + r - 1, left + c - 1);
      const ShownCell t = host.cell(r, c);
      std::string what;
      if (m.inherited) {
        if (truth == nullptr) continue;
        const char32_t want = (*truth)[static_cast<std::size_t>(top + r - 2)][static_cast<std::size_t>(left + c - 2)];
        if (t.ch != want && !(lenient && t.ch == U' ')) what = "inherited " + describe(want) + " shows " + describe(t.ch);
      } else {
        const char32_t want = cp437_chart()[m.ch];
        if (t.ch != want) what += " glyph " + describe(want) + " shows " + describe(t.ch);
        if (t.fg != palette_index(m.attr & 15)) what += " fg " + std::to_string(t.fg);
        if (t.bg != palette_index((m.attr >> 4) & 7)) what += " bg " + std::to_string(t.bg);
        if (t.blink != ((m.attr & 0x80) != 0)) what += " blink";
      }
      if (!what.empty()) {
        if (found++ < limit) {
          o << "terminal " << r << "," << c << " (model " << top + r - 1 << "," << left + c - 1 << ", byte "
            << int{m.ch} << ", attr " << int{m.attr} << "):" << what << "\n";
        }
      }
    }
  }
  if (found > limit) o << "... " << found << " cells differ\n";
  return o.str();
}

// For a terminal shorter than the model: the view top that shows the model
// (trying every top that holds the cursor), or none.
inline std::optional<int> matching_top(PtyHost& host, const Screen& s, const Truth* truth = nullptr, bool lenient = false) {
  const int rows = std::min(host.rows(), kRows);
  for (int top = std::max(1, s.cursor.row - rows + 1); top <= std::min(s.cursor.row, kRows - rows + 1); ++top) {
    if (mismatches(host, s, top, 1, truth, lenient).empty()) return top;
  }
  return std::nullopt;
}

}  // namespace jupiter::test
