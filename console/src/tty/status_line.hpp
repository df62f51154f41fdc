// StatusLine: a line about what the program is doing, on the row below the
// 25x80 screen (row 26) of a terminal taller than 25 rows; none on a
// smaller one.
//
// It lies outside the screen model: drawn in the terminal's default colours
// with the cursor and pen saved and restored around it (ESC 7 ... ESC 8),
// so the renderer's knowledge of both stays true. Only printable ASCII and
// well-formed UTF-8 of printable characters reach the terminal; any other
// byte is shown as '?'. Each character counts one column; the text is cut
// to the terminal's width.
//
// Invariant: shown() tells whether row 26 holds a status text of ours, so
// that the end clears exactly what was drawn.
#pragma once

#include <string>
#include <string_view>

namespace jupiter::tty {

class StatusLine {
 public:
  // False if `text` is what is already to be shown.
  bool set(std::string_view text);
  // The text differs from what row 26 shows.
  bool due() const { return due_; }
  bool shown() const { return shown_; }

  // Appends what brings row 26 of a `rows` x `cols` terminal up to date.
  void draw(std::string& out, int rows, int cols);
  // The terminal was cleared: nothing of ours is on row 26 any more.
  void forget();
  // Appends what clears row 26 if it shows a text of ours (the end).
  void clear(std::string& out);

 private:
  std::string text_;
  bool due_ = false;
  bool shown_ = false;
};

// Appends `text` as the status row shows it: sanitised and cut to `cols`.
void append_status_text(std::string& out, std::string_view text, int cols);

}  // namespace jupiter::tty
