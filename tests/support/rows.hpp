// Screen rows as the tests expect them: 80 columns of text, blank where
// nothing is written. Shared by the in-process screens and the terminal
// captures.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace jupiter::support {

inline constexpr int kRowWidth = 80;

// `text` padded with blanks to a whole row.
inline std::string full_row(std::string_view text) {
  std::string s(text);
  s.resize(kRowWidth, ' ');
  return s;
}

// A row as it should read: blanks with `pieces` placed at their columns
// (from 1).
struct Piece {
  int col;
  std::string text;
};
inline std::string row_of(std::initializer_list<Piece> pieces) {
  std::string row(kRowWidth, ' ');
  for (const Piece& p : pieces) row.replace(static_cast<std::size_t>(p.col - 1), p.text.size(), p.text);
  return row;
}

}  // namespace jupiter::support
