#include "tty/frames.hpp"

#include <sys/ioctl.h>

#include <cstring>

#include "tty/raw_mode.hpp"

namespace jupiter::tty {

void Frames::measure(int& rows, int& cols) {
  winsize ws{};
  if (::ioctl(out_.fd(), TIOCGWINSZ, &ws) != 0) ws = winsize{};
  rows = ws.ws_row > 0 ? ws.ws_row : kRows;
  cols = ws.ws_col > 0 ? ws.ws_col : kCols;
  rows_ = rows;
  cols_ = cols;
}

void Frames::start(int rows, int cols, Pos cursor) {
  rows_ = rows;
  cols_ = cols;
  start_cursor_ = cursor;
  renderer_.reset(rows, cols, cursor, 0);
}

void Frames::show(const Screen& screen) {
  // The same screen again (every wait shows it): nothing new to draw, and
  // no frame's time to wake for.
  if (have_last_ && screen.scrolls == last_.scrolls && screen.cursor == last_.cursor &&
      screen.deferred_scroll == last_.deferred_scroll &&
      std::memcmp(screen.cells.data(), last_.cells.data(), sizeof screen.cells) == 0) {
    return;
  }
  static_assert(sizeof(Cell) == 3 && sizeof(Screen::cells) == 3 * kRows * kCols, "cells are compared as bytes");
  last_ = screen;
  have_last_ = true;
  schedule_.changed();
}

void Frames::set_status(std::string_view text) {
  if (status_.set(text)) schedule_.changed();
}

void Frames::note_hidden() {
  if (clipped_ || !have_last_ || (rows_ >= kRows && cols_ >= kCols)) return;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const Cell& cell = last_.at(r, c);
      const bool blank = (cell.ch == ' ' || cell.ch == 0) && (cell.attr & 0x70) == 0;
      if (!blank && !cell.inherited && !renderer_.in_view(r, c)) {
        clipped_ = true;
        return;
      }
    }
  }
}

void Frames::draw(Nanos now, bool paced) {
  buf_.clear();
  // A paced frame may owe; the one that comes for what is owed owes nothing.
  if (have_last_) {
    renderer_.render(last_, buf_, paced && !schedule_.settling(now));
    note_hidden();
  }
  if (status_.due()) {
    status_.draw(buf_, rows_, cols_);
    RawMode::set_status_shown(status_.shown());
    RawMode::set_title_pushed(status_.title_pushed());
  }
  if (buf_.empty()) {
    // What changed shows as it was (or waits as owed): no frame,
    // and no pause after it for the input to wait out.
    schedule_.unchanged();
    return;
  }
  out_.write(buf_);
  schedule_.drawn(now);
  if (have_last_ && renderer_.owes()) schedule_.owe();
}

void Frames::repaint() {
  int rows = 0;
  int cols = 0;
  measure(rows, cols);
  buf_.clear();
  renderer_.reset(rows, cols, have_last_ ? last_.cursor : start_cursor_, have_last_ ? last_.scrolls : 0);
  renderer_.clear_terminal(buf_);
  out_.write(buf_);
  status_.forget(RawMode::title_pushed());
  RawMode::set_status_shown(false);
  if (have_last_ || status_.due()) schedule_.changed();
}

std::string Frames::end() {
  char restore[kRestoreTailSize];
  std::string tail(restore_tail(restore, status_.shown(), status_.title_pushed(), true));
  buf_.clear();
  if (have_last_ && schedule_.pending()) {
    renderer_.render(last_, buf_);
    note_hidden();
  }
  // The shell's prompt on a fresh row.
  buf_ += restore_tail(restore, status_.shown(), status_.title_pushed(), have_last_ && last_.cursor.col != 1);
  status_.given_back();
  RawMode::set_status_shown(false);
  RawMode::set_title_pushed(false);
  out_.write(buf_);
  schedule_.drawn(Nanos{0});
  return tail;
}

}  // namespace jupiter::tty
