// StatusLine: a line about what the program is doing, on the row below the
// 25x80 screen (row 26) of a terminal taller than 25 rows; on a smaller one
// in the terminal's title, where it has one (use_title), else nowhere.
//
// A text too wide for the row is fitted (fit_status): what follows its last
// " | " (the device) is shortened from its start with an ellipsis, and only
// if the rest does not fit either is the text cut at its end, again with
// an ellipsis. The title shows the whole text; before the first title the
// terminal's own is pushed on its title stack, and the end pops it.
//
// It lies outside the screen model: drawn in the terminal's default colours
// with the cursor and pen saved and restored around it (ESC 7 ... ESC 8),
// so the renderer's knowledge of both stays true. Only printable ASCII and
// well-formed UTF-8 of printable characters reach the terminal; any other
// byte is shown as '?'. Each character counts one column; the text is cut
// to the terminal's width.
//
// Invariant: shown() tells whether row 26 holds a status text of ours, and
// title_pushed() whether the title stack holds the terminal's own title, so
// that the end clears and pops exactly what was done.
#pragma once

#include <string>
#include <string_view>

namespace jupiter::tty {

class StatusLine {
 public:
  // The terminal has a title that may show the text when row 26 is missing.
  void use_title(bool on) { titles_ = on; }
  // False if `text` is what is already to be shown.
  bool set(std::string_view text);
  // The text differs from what row 26 shows.
  bool due() const { return due_; }
  bool shown() const { return shown_; }
  bool title_pushed() const { return title_pushed_; }

  // Appends what brings row 26 of a `rows` x `cols` terminal up to date.
  void draw(std::string& out, int rows, int cols);
  // The terminal was cleared: nothing of ours is on row 26 any more;
  // `title_kept` false: the title stack was popped meanwhile (a stop).
  void forget(bool title_kept = true);
  // At the end, once the restore tail (restore_tail) has cleared row 26 and
  // popped the title as shown() and title_pushed() said: neither is left.
  void given_back();

 private:
  std::string text_;
  bool due_ = false;
  bool shown_ = false;
  bool titles_ = false;
  bool title_pushed_ = false;
};

// `text` fitted to `cols` columns (one a character), as described above.
std::string fit_status(std::string_view text, int cols);

// Appends `text` as the status row shows it: sanitised and cut to `cols`.
void append_status_text(std::string& out, std::string_view text, int cols);

}  // namespace jupiter::tty
