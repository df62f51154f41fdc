/*
 * Turns texts and numbers into changes of the screen's cells and cursor. Numbers become texts,
 * write_text applies the line-fit rule, and emit passes the bytes one by one to put_byte, which
 * acts on control characters and hands the rest to put_glyph. The cursor, the colour and the
 * deferred-scroll flag are shared by these steps. A scroll left waiting by one text is carried out
 * by the next emit or line end, or dropped when the cursor is placed, the screen cleared or the
 * last character rubbed out.
 */
#include "screen/screen_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "screen/ending.hpp"

namespace jupiter {
namespace {

constexpr std::uint8_t kBlank = ' ';


// The digits of a value's magnitude: whole numbers in full, others with up
// to 7 significant digits, without a leading zero before the point.
std::string magnitude_digits(double magnitude) {
  // From 1e15 up, whole numbers take the 7-digit form below, so 1e15 itself gives "1E+15".
  if (magnitude == std::floor(magnitude) && magnitude < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", magnitude);
    return buf;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.7G", magnitude);
  std::string s = buf;
  std::string exponent;
  // The exponent is set aside so that trimming zeros cannot eat its digits: the last 0 of
  // "1.5E+20" must stay.
  if (auto e = s.find('E'); e != std::string::npos) {
    exponent = s.substr(e);
    s.erase(e);
  }
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.size() > 1 && s[0] == '0' && s[1] == '.') s.erase(0, 1);
  return s + exponent;
}

}  // namespace

ScreenModel::ScreenModel(Pos p) {
  for (auto& row : screen_.cells) {
    for (Cell& c : row) c = Cell{kBlank, 7, true};
  }
  p.row = std::clamp(p.row, 1, kRows);
  p.col = std::clamp(p.col, 1, kCols);
  screen_.cursor = p;
}

// The cells count as written from here on, unlike those of the constructor, and take the current
// background too. The colour and the scroll count stay.
void ScreenModel::clear_screen() {
  for (auto& row : screen_.cells) {
    for (Cell& c : row) c = Cell{kBlank, static_cast<std::uint8_t>(color_), false};
  }
  screen_.cursor = {1, 1};
  screen_.deferred_scroll = false;
}

void ScreenModel::move_cursor(int row, int col) {
  if (row < 1 || row > kRows) error_stop(ErrorNumber::argument_out_of_range, kConsoleMoveCursorRow);
  if (col < 1 || col > kCols) error_stop(ErrorNumber::argument_out_of_range, kConsoleMoveCursorCol);
  screen_.cursor = {row, col};
  // Without this, the next byte would scroll the screen and pull the cursor back to row 25, column
  // 1.
  screen_.deferred_scroll = false;
}

void ScreenModel::set_color(int foreground) {
  if (foreground < 0 || foreground > 31) error_stop(ErrorNumber::argument_out_of_range, kConsoleSetColor);
  const int blink = foreground >= 16 ? 0x80 : 0;
  // The background bits stay while foreground and blink are replaced: 20 on a colour of 7 gives
  // 0x84, foreground 4 with blink.
  color_ = (color_ & 0x70) | (foreground & 0x0F) | blink;
}

void ScreenModel::write_text(const Text& t) {
  // At column 78 three bytes end exactly in column 80 and stay; four would reach 81 and move down.
  // Longer texts than a row start where the cursor is and wrap.
  if (t.size() <= static_cast<std::size_t>(kCols) &&
      static_cast<std::size_t>(screen_.cursor.col) + t.size() - 1 > static_cast<std::size_t>(kCols)) {
    end_line();
  }
  emit(t);
}

void ScreenModel::end_line() {
  do_deferred_scroll();
  line_end();
}

void ScreenModel::write_number(double x) {
  // Negative zero gets the blank sign place, like any value that is not negative.
  Text item = std::signbit(x) && x != 0 ? "-" : " ";
  item += magnitude_digits(std::fabs(x));
  item += ' ';
  write_text(item);
}

void ScreenModel::pad_to_column(int n) {
  // Columns beyond 80 wrap round, so 81 means column 1; an n outside 1-256 also means column 1.
  const int target = (n < 1 || n > 256) ? 1 : ((n - 1) % kCols) + 1;
  if (screen_.cursor.col > target) end_line();
  while (screen_.cursor.col < target) put_glyph(kBlank, false);
}

// Even an empty text carries out a waiting scroll. Only the final byte is flagged as last, so a
// scroll can be left waiting only at the end of a text.
void ScreenModel::emit(const Text& t) {
  do_deferred_scroll();
  for (std::size_t i = 0; i < t.size(); ++i) {
    put_byte(static_cast<std::uint8_t>(t[i]), i + 1 == t.size());
  }
}

void ScreenModel::put_byte(std::uint8_t b, bool last) {
  Pos& cur = screen_.cursor;
  switch (b) {
    case 7:
      ++bells_;
      return;
    case 9: {
      // Blanks up to the next tab stop; tab stops stand every 8 columns
      // (1, 9, 17, ..., 73), and past column 73 at the next row's start.
      const int blanks = 8 - (cur.col - 1) % 8;
      // Only the tab's final blank may count as last; an earlier one would leave a scroll waiting
      // with blanks still to write.
      for (int i = 1; i <= blanks; ++i) put_glyph(kBlank, last && i == blanks);
      return;
    }
    case 10:
    case 13:
      line_end();
      return;
    case 11:
      cur = {1, 1};
      return;
    case 12:
      clear_screen();
      return;
    // Codes 28 to 31 move the cursor without touching cells and stop at the screen's edges instead
    // of scrolling. emit has already carried out any waiting scroll.
    case 28:
      if (cur.col < kCols) {
        ++cur.col;
      } else if (cur.row < kRows) {
        ++cur.row;
        cur.col = 1;
      }
      return;
    case 29:
      if (cur.col > 1) {
        --cur.col;
      } else if (cur.row > 1) {
        --cur.row;
        cur.col = kCols;
      }
      return;
    case 30:
      if (cur.row > 1) --cur.row;
      return;
    case 31:
      if (cur.row < kRows) ++cur.row;
      return;
    default:
      put_glyph(b, last);
  }
}

void ScreenModel::put_glyph(std::uint8_t b, bool last) {
  Pos& cur = screen_.cursor;
  screen_.at(cur.row, cur.col) = Cell{b, static_cast<std::uint8_t>(color_), false};
  if (cur.col < kCols) {
    ++cur.col;
  } else if (cur.row < kRows) {
    ++cur.row;
    cur.col = 1;
  } else if (last) {
    // The bottom-right cell: the scroll waits for the next byte or line end.
    screen_.deferred_scroll = true;
  } else {
    // The cursor's row stays 25, now the fresh blank row.
    scroll_up();
    cur.col = 1;
  }
}

void ScreenModel::scroll_up() {
  std::move(screen_.cells.begin() + 1, screen_.cells.end(), screen_.cells.begin());
  // The move leaves the old bottom row in place, so it must be blanked afterwards.
  screen_.cells.back().fill(Cell{kBlank, static_cast<std::uint8_t>(color_), false});
  ++screen_.scrolls;
}

void ScreenModel::move_rows_up(int first, int last, int n) {
  if (first < 1 || last > kRows || first > last || n <= 0 || n > last - first) return;
  auto& rows = screen_.cells;
  // With first 5, last 10 and n 2, rows 7-10 land on rows 5-8, while 9 and 10 keep their content.
  std::move(rows.begin() + first - 1 + n, rows.begin() + last, rows.begin() + first - 1);
}

void ScreenModel::do_deferred_scroll() {
  if (!screen_.deferred_scroll) return;
  screen_.deferred_scroll = false;
  scroll_up();
  screen_.cursor = {kRows, 1};
}

// With a scroll waiting, the screen scrolls twice: once for the filled row and once for the line
// end itself. This matches higher rows, where filling a row already moves the cursor down before
// the line end does.
void ScreenModel::line_end() {
  do_deferred_scroll();
  Pos& cur = screen_.cursor;
  if (cur.row < kRows) {
    ++cur.row;
  } else {
    scroll_up();
  }
  cur.col = 1;
}

bool ScreenModel::rub_out() {
  Pos& cur = screen_.cursor;
  if (cur == Pos{1, 1} && !screen_.deferred_scroll) return false;
  if (screen_.deferred_scroll) {
    // The last character stands in the bottom-right cell, where the cursor is.
    screen_.deferred_scroll = false;
  } else if (cur.col > 1) {
    --cur.col;
  } else {
    // The row is at least 2 here, since the top-left cell has already returned false.
    --cur.row;
    cur.col = kCols;
  }
  screen_.at(cur.row, cur.col) = Cell{kBlank, static_cast<std::uint8_t>(color_), false};
  return true;
}

}  // namespace jupiter
