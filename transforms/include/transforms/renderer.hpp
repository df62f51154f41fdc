// Renderer: the screen model to escape sequences, as a diff against what the
// terminal shows.
//
// The terminal shows a view of the model: terminal rows 1..view_rows show
// model rows top..top+view_rows-1 and terminal columns 1..view_cols model
// columns left..left+view_cols-1, with view_rows = min(terminal rows, 25) and
// view_cols = min(terminal columns, 80). A terminal at least 25x80 shows the
// whole model at its top-left (top = left = 1); a smaller one shows the part
// that holds the cursor, moving the view no more than it must.
//
// What each view cell shows is remembered: a cell the renderer drew holds a
// known character and attribute; a cell a scroll brought in or a clear
// erased is blank, in a background the terminal chose (its own, or the
// pen's where it erases in the pen's colours); every other cell is unknown
// (what the terminal showed before). A model cell marked inherited is never
// drawn, so cells under it keep what the terminal showed. Model scrolls and
// view moves scroll the terminal's rows (a line feed at the bottom of the
// view, a reverse index at its top) instead of redrawing them; what the
// model changed in the rows that move up is drawn before they move, so the
// scroll needs no move back. A band of rows whose content the model moved
// up (a log taking new rows at its bottom) is scrolled in a scroll region.
//
// Bytes: a move forward over a few cells the terminal already shows in the
// pen's colours rewrites them when that is shorter than the move; a move to
// column 1 of the next row is a line end.
//
// Every cell goes out as the glyph of its code-page-437 byte in the
// terminal's character set: in UTF-8 every glyph; in any other set the glyph
// where the set has it as one printable byte, an ASCII stand-in elsewhere.
// No byte of the model ever reaches the terminal as itself. Colours: CGA
// order mapped to SGR 30-37 / 90-97 (foreground), 40-47 (background), 5
// (blink).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen/screen.hpp"

namespace jupiter {

class Renderer {
 public:
  // Draws for a terminal whose character set is `codeset`, named as
  // nl_langinfo(CODESET) names it ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968").
  explicit Renderer(std::string_view codeset = "UTF-8");

  // A terminal of `rows` x `cols` (each at least 1) on which the cursor of
  // the model is at `cursor`: the view is placed so that it holds the cursor
  // (as low as it can go, so that a terminal shorter than 25 rows scrolls when
  // the model does). Every cell is unknown. `scrolls` is the model's scroll
  // count at this moment.
  void reset(int rows, int cols, Pos cursor, std::uint64_t scrolls);

  // Appends to `out` what brings the terminal to `screen`, the cursor last.
  // With `defer_tail`, blanks of the cursor's row at and after the cursor
  // that stand on erased cells are left for a later frame: while output
  // keeps coming, the next writes cover them anyway. owes() then tells
  // whether any were left; a render without `defer_tail` draws them.
  void render(const Screen& screen, std::string& out, bool defer_tail = false);
  bool owes() const { return owes_; }
  // Appends what clears the terminal and forgets what it showed (after a
  // resize or when the terminal may have been drawn on by someone else).
  void clear_terminal(std::string& out);
  // The terminal erases in the pen's background (bce): a row a line feed
  // brings in shows blanks in the pen's colours. Rows the model scrolls in
  // are then brought in with the pen set to the colours of their blanks,
  // and only what is not such a blank is drawn on them; a cleared screen
  // is one erase.
  void set_erases_in_pen(bool on) { erases_in_pen_ = on; }
  // The terminal gets the bytes as written (no output processing): a line
  // feed moves down and keeps the column, so the cursor stays known.
  void set_line_feeds_keep_column(bool on) { line_feeds_keep_column_ = on; }
  // True when model cell (row, col) lies in the part the terminal shows.
  bool in_view(int row, int col) const {
    return row >= top_ && row < top_ + view_rows_ && col >= left_ && col < left_ + view_cols_;
  }

 private:
  struct Shown {
    std::uint8_t ch = 0;
    std::uint8_t attr = 0;
    bool known = false;   // ch and attr are what the terminal shows
    bool erased = false;  // not known, but blank: a scroll or a clear made it
  };

  // What a cell of a row that a scroll or line feed brings in shows: blank
  // in `fill` where that is known (a terminal that erases in the pen's
  // colours, the pen set to it), else blank in colours not known.
  static Shown brought_in(std::optional<std::uint8_t> fill) {
    return fill ? Shown{' ', *fill, true, false} : Shown{' ', 0, false, true};
  }
  // The pen for the rows a scroll brings in: `fill`, or else the terminal's
  // own colours, which is what a cell the model does not draw shows.
  void pen_for_new_rows(std::optional<std::uint8_t> fill, std::string& out);
  // On a terminal taller than the view: the view's rows become the scroll
  // region, and stay it until the terminal is cleared or a band scrolls.
  void set_view_region(std::string& out);
  // n > 0: rows move up; n < 0: down; the new rows in the terminal's own
  // colours (for cells the model does not draw), or, moving up on a
  // terminal that erases in the pen's colours, blank in `fill`.
  void scroll(int n, std::optional<std::uint8_t> fill, std::string& out);
  // `count` line feeds at the bottom row of a terminal the view fills, each
  // new row but the last drawn as it comes in; `fill`: the attribute of the
  // blanks the new rows mostly hold.
  void line_feeds(const Screen& screen, int count, std::optional<std::uint8_t> fill, bool defer_tail,
                  std::string& out);
  // True when the terminal's rows, left where they are, already show what
  // every model row in the view now holds (after a scroll of copies of one
  // line, say): the scroll is then not made. Never where the view holds a
  // cell left to the terminal.
  bool shows_the_model_unscrolled(const Screen& screen) const;
  // Where a band of the view's rows shows, k rows lower, what the model now
  // holds in it (a log that took new rows at its bottom), scrolls that band
  // up by k inside a scroll region instead of redrawing it, when that
  // spares the redraw of at least two rows (rows marked `same` need none).
  // True when it scrolled.
  bool shift_band(const Screen& screen, const std::array<bool, kRows>& same, std::string& out);
  // Terminal row `row` is settled on what model row `model_row` holds now.
  bool settled_on(int row, const Screen& screen, int model_row) const;
  void erase_view(std::string& out);
  // On a terminal that erases in the pen's colours, where the view is the
  // whole terminal, holds no cell the model does not draw, and at least half
  // of it must be drawn as blanks in one attribute (a cleared screen): the
  // terminal is erased in that attribute instead.
  // Rows marked `same` need nothing drawn and hold no inherited cell.
  // Returns true when it erased.
  bool erase_for_blanks(const Screen& screen, const std::array<bool, kRows>& same, std::string& out);
  // Brings terminal row `row` to model row `model_row`, and keeps whether
  // it is settled.
  void draw_row(const Screen& screen, int row, int model_row, bool defer_tail, std::string& out);
  // draw_row's cells; true when every cell in view now shows the model's
  // (none inherited, none left owed).
  bool paint_row(const Screen& screen, int row, int model_row, bool defer_tail, std::string& out);
  // Terminal rows first..last (from 0) moved by n (up when positive), as
  // shown_ did: their settled state goes with them, the rows they leave are
  // not settled.
  void shift_settled(int first, int last, int n);
  void move_to(int row, int col, std::string& out);
  // A forward move on the cursor's row as the cells it passes, where they
  // show in the pen's colours and their glyphs are no longer than the move.
  bool rewrite_to(int row, int col, std::string& out);
  void set_attr(std::uint8_t attr, std::string& out);
  void forget();
  void unsettle() { settled_.fill(false); }
  int settled_rows() const { return static_cast<int>(std::count(settled_.begin(), settled_.end(), true)); }
  // The terminal position of model position `p` in the current view.
  Pos terminal_pos(Pos p) const { return {p.row - top_ + 1, p.col - left_ + 1}; }

  int rows_ = kRows;
  int cols_ = kCols;
  int view_rows_ = kRows;
  int view_cols_ = kCols;
  int top_ = 1;   // model row at terminal row 1
  int left_ = 1;  // model column at terminal column 1
  std::uint64_t scrolls_ = 0;
  std::array<std::array<char, 4>, 256> glyphs_;  // what is sent for each byte: its bytes, then their count
  std::array<std::array<Shown, kCols>, kRows> shown_{};  // [terminal row-1][terminal column-1]
  // Terminal rows that show, in every cell in view, the model row kept for
  // them in drawn_: while the model row is the same, a render passes over
  // them without looking at a cell. Scrolls move the state with the rows;
  // whatever else changes the terminal's rows other than drawing one
  // unsettles them all.
  std::array<bool, kRows> settled_{};
  std::array<std::array<Cell, kCols>, kRows> drawn_{};
  std::optional<std::uint8_t> pen_;  // the attribute the terminal writes with; none: not known
  bool cursor_known_ = false;
  int cursor_row_ = 1;
  int cursor_col_ = 1;
  // The row whose last column was just written while the cursor is not
  // known (the terminal waits to wrap there), else 0.
  int edge_row_ = 0;
  bool owes_ = false;
  bool erases_in_pen_ = false;
  bool line_feeds_keep_column_ = false;
  // The terminal's scroll region is the view's rows (see set_view_region).
  bool region_set_ = false;
};

// The character set of the locale the environment names for character
// types (LC_ALL, LC_CTYPE, LANG); the process's own locale is the same
// after as before. Not to be called while other threads use the locale. A
// locale that is named but not installed gives the set its name carries, and
// UTF-8 if it carries none; no locale named at all is the C locale (ASCII).
std::string locale_codeset();

}  // namespace jupiter
