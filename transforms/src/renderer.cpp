// The diff renderer: view placement, row scrolling, cell diff, SGR state.
#include "transforms/renderer.hpp"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "transforms/cp437.hpp"

namespace jupiter {
namespace {

// CGA colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

int fg_of(std::uint8_t attr) { return attr & 0x0F; }
int bg_of(std::uint8_t attr) { return (attr >> 4) & 0x07; }
bool blink_of(std::uint8_t attr) { return (attr & 0x80) != 0; }

int fg_sgr(int fg) { return (fg & 8 ? 90 : 30) + kAnsi[static_cast<std::size_t>(fg & 7)]; }
int bg_sgr(int bg) { return 40 + kAnsi[static_cast<std::size_t>(bg & 7)]; }

void add_param(std::string& params, int v) {
  if (!params.empty()) params.push_back(';');
  params += std::to_string(v);
}

// The first view origin that holds position p when the view (of `size`
// within `total`) is at `origin` now: unchanged if p is in view, else moved
// just far enough.
int follow(int origin, int p, int size) {
  if (p < origin) return p;
  if (p > origin + size - 1) return p - size + 1;
  return origin;
}

// Emits a CSI sequence: ESC [ params final.
void append_csi(std::string& out, const std::string& params, char final) {
  out += "\x1b[";
  out += params;
  out.push_back(final);
}

}  // namespace

Renderer::Renderer(std::string_view codeset) : glyphs_(cp437_glyphs(codeset)) {}

void Renderer::reset(int rows, int cols, Pos cursor, std::uint64_t scrolls) {
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  view_rows_ = std::min(rows_, kRows);
  view_cols_ = std::min(cols_, kCols);
  top_ = std::clamp(cursor.row - view_rows_ + 1, 1, kRows - view_rows_ + 1);
  left_ = std::clamp(cursor.col - view_cols_ + 1, 1, kCols - view_cols_ + 1);
  scrolls_ = scrolls;
  forget();
  pen_.reset();
  cursor_known_ = false;
}

void Renderer::forget() {
  for (auto& row : shown_) row.fill(Shown{});
  unsettle();
}

void Renderer::clear_terminal(std::string& out) {
  // The whole terminal scrolls again (the terminal's size may be another).
  if (region_set_) out += "\x1b[r";
  region_set_ = false;
  out += "\x1b[0m\x1b[H\x1b[2J";
  pen_.reset();
  cursor_known_ = true;
  cursor_row_ = 1;
  cursor_col_ = 1;
  edge_row_ = 0;
  for (auto& row : shown_) row.fill(Shown{' ', 0, false, true});
  unsettle();
}

void Renderer::move_to(int row, int col, std::string& out) {
  if (cursor_known_ && row == cursor_row_ && col == cursor_col_) return;
  const bool on_row = (cursor_known_ && row == cursor_row_) || (!cursor_known_ && edge_row_ == row);
  const bool above = (cursor_known_ && row == cursor_row_ + 1) || (!cursor_known_ && edge_row_ != 0 && edge_row_ == row - 1);
  if (cursor_known_ && row == cursor_row_ && col > cursor_col_) {
    const int n = col - cursor_col_;
    append_csi(out, n == 1 ? std::string() : std::to_string(n), 'C');
  } else if (col == 1 && on_row) {
    out += '\r';
  } else if (col == 1 && above) {
    // The next row is never past the bottom of the view, so the line feed
    // does not scroll.
    out += line_feeds_keep_column_ && cursor_known_ && cursor_col_ == 1 ? "\n" : "\r\n";
  } else if (col == 1) {
    append_csi(out, std::to_string(row), 'H');
  } else {
    append_csi(out, std::to_string(row) + ";" + std::to_string(col), 'H');
  }
  cursor_known_ = true;
  cursor_row_ = row;
  cursor_col_ = col;
  edge_row_ = 0;
}

bool Renderer::rewrite_to(int row, int col, std::string& out) {
  if (!cursor_known_ || row != cursor_row_ || col <= cursor_col_ || !pen_) return false;
  const int n = col - cursor_col_;
  const std::size_t move = n == 1 ? 3 : 3 + std::to_string(n).size();
  const auto& shown_row = shown_[static_cast<std::size_t>(row - 1)];
  std::size_t bytes = 0;
  for (int c = cursor_col_; c < col; ++c) {
    const Shown& s = shown_row[static_cast<std::size_t>(c - 1)];
    if (!s.known || s.attr != *pen_) return false;
    bytes += glyph_bytes(glyphs_[s.ch]).size();
    if (bytes > move) return false;
  }
  for (int c = cursor_col_; c < col; ++c) out += glyph_bytes(glyphs_[shown_row[static_cast<std::size_t>(c - 1)].ch]);
  cursor_col_ = col;
  return true;
}

void Renderer::set_attr(std::uint8_t attr, std::string& out) {
  if (pen_ == attr) return;
  std::string params;
  if (!pen_) {
    params = "0";
    add_param(params, fg_sgr(fg_of(attr)));
    add_param(params, bg_sgr(bg_of(attr)));
    if (blink_of(attr)) add_param(params, 5);
  } else {
    const std::uint8_t old = *pen_;
    if (fg_of(old) != fg_of(attr)) {
      // The Linux console shows 90-97 as bold 30-37; the bold must go.
      if ((fg_of(old) & 8) && !(fg_of(attr) & 8)) add_param(params, 22);
      add_param(params, fg_sgr(fg_of(attr)));
    }
    if (bg_of(old) != bg_of(attr)) add_param(params, bg_sgr(bg_of(attr)));
    if (blink_of(old) != blink_of(attr)) add_param(params, blink_of(attr) ? 5 : 25);
  }
  append_csi(out, params, 'm');
  pen_ = attr;
}

void Renderer::shift_settled(int first, int last, int n) {
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  if (n > 0) {
    for (int i = first; i <= last; ++i) {
      const bool in = i + n <= last;
      settled_[at(i)] = in && settled_[at(i + n)];
      if (in) drawn_[at(i)] = drawn_[at(i + n)];
    }
  } else if (n < 0) {
    for (int i = last; i >= first; --i) {
      const bool in = i + n >= first;
      settled_[at(i)] = in && settled_[at(i + n)];
      if (in) drawn_[at(i)] = drawn_[at(i + n)];
    }
  }
}

void Renderer::pen_for_new_rows(std::optional<std::uint8_t> fill, std::string& out) {
  if (fill) {
    set_attr(*fill, out);
  } else {
    out += "\x1b[0m";
    pen_.reset();
  }
}

void Renderer::set_view_region(std::string& out) {
  if (region_set_) return;
  append_csi(out, "1;" + std::to_string(view_rows_), 'r');
  region_set_ = true;
  // Setting the region puts the cursor at the top left: a wrap still
  // pending at the end of a row is gone with it.
  cursor_known_ = false;
  edge_row_ = 0;
}

void Renderer::scroll(int n, std::optional<std::uint8_t> fill, std::string& out) {
  const int count = std::min(std::abs(n), view_rows_);
  if (count == 0) return;
  shift_settled(0, view_rows_ - 1, n > 0 ? count : -count);
  // Rows brought in take the pen's background.
  const std::optional<std::uint8_t> known = n > 0 && erases_in_pen_ ? fill : std::nullopt;
  pen_for_new_rows(known, out);
  if (view_rows_ < rows_) set_view_region(out);
  if (n > 0) {
    move_to(view_rows_, 1, out);
    out.append(static_cast<std::size_t>(count), '\n');
  } else {
    move_to(1, 1, out);
    for (int i = 0; i < count; ++i) out += "\x1bM";
  }
  cursor_known_ = false;
  edge_row_ = 0;

  const auto rows = static_cast<std::size_t>(view_rows_);
  const auto k = static_cast<std::size_t>(count);
  const Shown blank = brought_in(known);
  if (n > 0) {
    std::move(shown_.begin() + static_cast<std::ptrdiff_t>(k), shown_.begin() + static_cast<std::ptrdiff_t>(rows),
              shown_.begin());
    for (std::size_t r = rows - k; r < rows; ++r) shown_[r].fill(blank);
  } else {
    std::move_backward(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(rows - k),
                       shown_.begin() + static_cast<std::ptrdiff_t>(rows));
    for (std::size_t r = 0; r < k; ++r) shown_[r].fill(blank);
  }
}

void Renderer::line_feeds(const Screen& screen, int count, std::optional<std::uint8_t> fill, bool defer_tail,
                          std::string& out) {
  // Where a line feed keeps the column, the cursor is known after it once
  // it is known before; a wrap pending at the bottom row's end is ended by a
  // CR first (except on a terminal one column wide, see below).
  const bool keep = line_feeds_keep_column_ && cols_ > 1;
  const std::optional<std::uint8_t> known = erases_in_pen_ ? fill : std::nullopt;
  const auto rows = static_cast<std::ptrdiff_t>(view_rows_);
  for (int k = 1; k <= count; ++k) {
    // Onto the bottom row; elsewhere the column does not matter to a line
    // feed.
    if (keep ? !(cursor_known_ && cursor_row_ == view_rows_)
             : k == 1 && !((cursor_known_ && cursor_row_ == view_rows_) || (!cursor_known_ && edge_row_ == view_rows_))) {
      move_to(view_rows_, 1, out);
    }
    if (known) set_attr(*known, out);
    out += '\n';
    std::move(shown_.begin() + 1, shown_.begin() + rows, shown_.begin());
    shown_[static_cast<std::size_t>(rows - 1)].fill(brought_in(known));
    shift_settled(0, static_cast<int>(rows) - 1, 1);
    // Elsewhere output processing may or may not return the carriage. One
    // column wide, the wrap pending after a row's cell can outlast the line
    // feed and a CR (the column is both first and last): there the next
    // cell is reached by an absolute move instead.
    if (!keep) {
      cursor_known_ = false;
      edge_row_ = cols_ > 1 ? view_rows_ : 0;
    }
    // Each row but the last is drawn as it comes in at the bottom.
    if (k < count) draw_row(screen, view_rows_, top_ + view_rows_ - count + k - 1, defer_tail, out);
  }
}

bool Renderer::settled_on(int row, const Screen& screen, int model_row) const {
  static_assert(sizeof(Cell) == 3, "model rows are compared as bytes");
  const auto i = static_cast<std::size_t>(row - 1);
  return settled_[i] && std::memcmp(screen.cells[static_cast<std::size_t>(model_row - 1)].data(), drawn_[i].data(),
                                    sizeof(Cell) * kCols) == 0;
}

bool Renderer::shows_the_model_unscrolled(const Screen& screen) const {
  for (int r = 1; r <= view_rows_; ++r) {
    const int model_row = top_ + r - 1;
    // The row compare first: on most scrolls it fails at the first row.
    if (!settled_on(r, screen, model_row)) return false;
    // A cell left to the terminal moves with the scroll only if it is made.
    for (int c = 1; c <= kCols; ++c) {
      if (screen.at(model_row, c).inherited) return false;
    }
  }
  return true;
}

bool Renderer::shift_band(const Screen& screen, const std::array<bool, kRows>& same, std::string& out) {
  int best_k = 0, best_top = 0, best_last = 0, best_spared = 1;
  for (int k = 1; k <= view_rows_ / 2; ++k) {
    int run_top = 0, spared = 0;
    for (int r = 1; r <= view_rows_ - k + 1; ++r) {
      // Terminal row r + k shows what the model now holds in row r.
      const bool in_run = r <= view_rows_ - k && settled_on(r + k, screen, top_ + r - 1);
      if (in_run) {
        if (run_top == 0) run_top = r;
        if (!same[static_cast<std::size_t>(r - 1)]) ++spared;
        continue;
      }
      if (run_top != 0 && spared > best_spared) {
        best_k = k;
        best_top = run_top;
        best_last = r - 1 + k;
        best_spared = spared;
      }
      run_top = 0;
      spared = 0;
    }
  }
  if (best_k == 0) return false;
  // The band must hold no cell the model leaves to the terminal.
  for (int r = best_top; r <= best_last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (screen.at(top_ + r - 1, c).inherited) return false;
    }
  }
  // Rows brought in take the pen's background. On a terminal that erases in
  // the pen's colours they come in blank in the colours of the band's last
  // cell, if that is a blank (as line feeds at the bottom do); elsewhere in
  // the terminal's own colours, as scroll() brings them.
  std::optional<std::uint8_t> fill;
  if (const Cell& m = screen.at(top_ + best_last - 1, kCols); erases_in_pen_ && m.ch == ' ') fill = m.attr;
  pen_for_new_rows(fill, out);
  // Setting the region puts the cursor at the top left.
  append_csi(out, std::to_string(best_top) + ";" + std::to_string(best_last), 'r');
  cursor_known_ = false;
  edge_row_ = 0;
  move_to(best_last, 1, out);
  out.append(static_cast<std::size_t>(best_k), '\n');
  out += "\x1b[r";
  region_set_ = false;
  cursor_known_ = false;
  edge_row_ = 0;
  const auto top = static_cast<std::size_t>(best_top - 1);
  const auto last = static_cast<std::size_t>(best_last - 1);
  const auto k = static_cast<std::size_t>(best_k);
  for (std::size_t i = top; i + k <= last; ++i) shown_[i] = shown_[i + k];
  for (std::size_t i = last + 1 - k; i <= last; ++i) {
    shown_[i].fill(brought_in(fill));
  }
  shift_settled(best_top - 1, best_last - 1, best_k);
  return true;
}

void Renderer::erase_view(std::string& out) {
  // Only used when the view is narrower than the model, so whole terminal
  // rows belong to it.
  out += "\x1b[0m";
  pen_.reset();
  for (int r = 1; r <= view_rows_; ++r) {
    move_to(r, 1, out);
    out += "\x1b[2K";
  }
  for (auto& row : shown_) row.fill(Shown{' ', 0, false, true});
  unsettle();
}

bool Renderer::erase_for_blanks(const Screen& screen, const std::array<bool, kRows>& same, std::string& out) {
  // Only where the view is the whole terminal: the erase takes all of it.
  if (view_rows_ != rows_ || view_cols_ != cols_) return false;
  std::array<int, 256> blanks{};
  for (int r = 1; r <= view_rows_; ++r) {
    if (same[static_cast<std::size_t>(r - 1)]) continue;
    const auto& shown_row = shown_[static_cast<std::size_t>(r - 1)];
    for (int c = 1; c <= view_cols_; ++c) {
      const Cell& m = screen.at(top_ + r - 1, left_ + c - 1);
      if (m.inherited) return false;  // what the terminal shows there stays
      const Shown& s = shown_row[static_cast<std::size_t>(c - 1)];
      if (m.ch == ' ' && !(s.known && s.ch == ' ' && s.attr == m.attr)) ++blanks[m.attr];
    }
  }
  const auto most = std::max_element(blanks.begin(), blanks.end());
  if (*most * 2 < view_rows_ * view_cols_) return false;
  const auto attr = static_cast<std::uint8_t>(most - blanks.begin());
  set_attr(attr, out);
  out += "\x1b[H\x1b[2J";
  cursor_known_ = true;
  cursor_row_ = 1;
  cursor_col_ = 1;
  edge_row_ = 0;
  for (auto& row : shown_) row.fill(Shown{' ', attr, true, false});
  unsettle();
  return true;
}

void Renderer::draw_row(const Screen& screen, int row, int model_row, bool defer_tail, std::string& out) {
  const auto i = static_cast<std::size_t>(row - 1);
  settled_[i] = paint_row(screen, row, model_row, defer_tail, out);
  if (settled_[i]) drawn_[i] = screen.cells[static_cast<std::size_t>(model_row - 1)];
}

bool Renderer::paint_row(const Screen& screen, int row, int model_row, bool defer_tail, std::string& out) {
  bool complete = true;
  auto& shown_row = shown_[static_cast<std::size_t>(row - 1)];
  // The cursor's row: from the cursor on, blanks over erased cells may wait.
  const int defer_from = defer_tail && model_row == std::clamp(screen.cursor.row, 1, kRows)
                             ? std::clamp(screen.cursor.col, 1, kCols)
                             : kCols + 1;
  for (int c = 1; c <= view_cols_; ++c) {
    const int model_col = left_ + c - 1;
    const Cell& m = screen.at(model_row, model_col);
    if (m.inherited) {
      complete = false;
      continue;
    }
    Shown& s = shown_row[static_cast<std::size_t>(c - 1)];
    if (s.known && s.ch == m.ch && s.attr == m.attr) continue;
    if (s.erased && m.ch == ' ' && model_col >= defer_from) {
      owes_ = true;
      complete = false;
      continue;
    }
    if (!(pen_ == m.attr && rewrite_to(row, c, out))) move_to(row, c, out);
    set_attr(m.attr, out);
    out += glyph_bytes(glyphs_[m.ch]);
    s = Shown{m.ch, m.attr, true, false};
    if (c == cols_) {
      // At the right edge the terminal waits to wrap. On a terminal one
      // column wide that column is also the first, and some emulators keep
      // the wrap pending through a CR there: no line end is built on it.
      cursor_known_ = false;
      edge_row_ = cols_ > 1 ? row : 0;
    } else {
      ++cursor_col_;
    }
  }
  return complete;
}

void Renderer::render(const Screen& screen, std::string& out, bool defer_tail) {
  owes_ = false;
  const Pos cur{std::clamp(screen.cursor.row, 1, kRows), std::clamp(screen.cursor.col, 1, kCols)};

  // Rows: model scrolls and a move of the view both scroll the terminal.
  const int top = follow(top_, cur.row, view_rows_);
  std::int64_t shift = top - top_;
  if (screen.scrolls >= scrolls_) {
    shift += static_cast<std::int64_t>(std::min<std::uint64_t>(screen.scrolls - scrolls_, kRows));
  } else {
    forget();  // a model that went back in time: trust nothing shown
  }
  scrolls_ = screen.scrolls;
  top_ = top;
  const int left = follow(left_, cur.col, view_cols_);
  // Copies of one line scrolling up: the rows as they stand show the model
  // already, and the scroll would only cost its bytes.
  if (shift > 0 && left == left_ && shows_the_model_unscrolled(screen)) shift = 0;
  if (shift != 0) {
    const int n = static_cast<int>(std::clamp<std::int64_t>(shift, -kRows, kRows));
    if (n > 0 && n < view_rows_ && left == left_) {
      // The rows that stay, drawn where they stand before they move up (a
      // model row the scroll leaves in view, on the terminal row it is on).
      for (int r = n + 1; r <= view_rows_; ++r) draw_row(screen, r, top_ + r - n - 1, defer_tail, out);
    }
    // The model rows the scroll brings into the view.
    const int first = n > 0 ? top_ + view_rows_ - std::min(n, view_rows_) : top_;
    const int last = n > 0 ? top_ + view_rows_ - 1 : top_ + std::min(-n, view_rows_) - 1;
    bool inherited_in = false;
    for (int r = first; r <= last && !inherited_in; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (screen.at(r, c).inherited) {
          inherited_in = true;
          break;
        }
      }
    }
    // The colours the new rows are mostly blank in are those of the last
    // cell they bring, if it is a blank.
    std::optional<std::uint8_t> fill;
    if (const Cell& m = screen.at(last, kCols); !inherited_in && m.ch == ' ') fill = m.attr;
    if (n > 0 && !inherited_in && left == left_) {
      // Line feeds at the bottom row (of the view's region on a taller
      // terminal), with the pen kept: every cell the new rows bring is
      // drawn.
      if (view_rows_ < rows_) set_view_region(out);
      line_feeds(screen, last - first + 1, fill, defer_tail, out);
    } else {
      scroll(n, fill, out);
    }
  }

  // Columns: a terminal narrower than the model cannot scroll sideways.
  if (left != left_) {
    left_ = left;
    erase_view(out);
  }

  // A settled row whose model row is the same needs nothing drawn.
  std::array<bool, kRows> same{};
  int changed = 0;
  const auto compare = [&] {
    changed = 0;
    for (int r = 1; r <= view_rows_; ++r) {
      same[static_cast<std::size_t>(r - 1)] = settled_on(r, screen, top_ + r - 1);
      if (!same[static_cast<std::size_t>(r - 1)]) ++changed;
    }
  };
  compare();
  // A band's scroll pays only where it spares the redraw of two rows.
  if (changed >= 2 && settled_rows() >= 3 && shift_band(screen, same, out)) compare();
  // The erase pays only where half the view must be drawn as blanks, which
  // rows that need nothing cannot be part of.
  if (erases_in_pen_ && changed * 2 >= view_rows_ && erase_for_blanks(screen, same, out)) same.fill(false);
  for (int r = 1; r <= view_rows_; ++r) {
    const auto i = static_cast<std::size_t>(r - 1);
    if (same[i]) continue;
    draw_row(screen, r, top_ + r - 1, defer_tail, out);
  }

  const Pos t = terminal_pos(cur);
  move_to(t.row, t.col, out);
}

std::string locale_codeset() {
  // The environment's locale for a moment, then the process's own again
  // (newlocale would do without the switch, but leaks its path list when
  // LOCPATH is set). Called at start-up, before anything else runs.
  const char* current = ::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  if (::setlocale(LC_CTYPE, "") != nullptr) {
    std::string codeset = ::nl_langinfo(CODESET);
    ::setlocale(LC_CTYPE, saved.c_str());
    return codeset;
  }
  std::string_view name;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return "UTF-8";
  const std::string_view rest = name.substr(dot + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

}  // namespace jupiter
