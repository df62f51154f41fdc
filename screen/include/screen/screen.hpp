// The 25x80 text screen as plain data: cells, cursor, deferred scroll.
//
// Rows and columns count from 1. A cell holds a character byte (drawn with
// its code-page-437 glyph) and a colour attribute: bits 0-3 foreground,
// bits 4-6 background, bit 7 blink. `inherited` marks a cell whose content is
// whatever the real terminal showed when the program started: nothing has
// been written there yet, so a renderer leaves it alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace jupiter {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Pos {
  int row = 1;
  int col = 1;
  friend bool operator==(const Pos&, const Pos&) = default;
};

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  bool inherited = false;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Screen {
  std::array<std::array<Cell, kCols>, kRows> cells{};  // cells[row-1][col-1]
  Pos cursor;
  // Set when a write has just filled the bottom-right cell: the scroll it
  // calls for happens before the next byte or line end.
  bool deferred_scroll = false;
  // Whole-screen scrolls done so far; a renderer compares it with the count
  // it has shown to scroll the terminal's rows instead of redrawing them.
  std::uint64_t scrolls = 0;

  Cell& at(int row, int col) { return cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)]; }
  const Cell& at(int row, int col) const {
    return cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
  }
  // The 80 character bytes of a row.
  std::string row_text(int row) const {
    std::string s;
    for (const Cell& c : cells[static_cast<std::size_t>(row - 1)]) s.push_back(static_cast<char>(c.ch));
    return s;
  }
};

}  // namespace jupiter
