// TtyTerminal: the process's own terminal, in raw mode.
//
// Shows the Screen as CP437 glyphs in the character set of the locale
// (locale_codeset) with SGR colours (diff-based, at most one frame per
// frame_interval while changes keep coming), decodes keys into key texts
// (KeyDecoder), turns Ctrl-C into the break request and SIGTERM, SIGHUP,
// SIGINT and SIGQUIT into an end request. finish() (or, failing that, the
// destructor) leaves the terminal as it was found: termios restored, SGR
// reset, the status row cleared, the cursor at the program's cursor and, if
// that is not column 1, one line end. The alternate screen is not used: what
// the program drew stays visible.
//
// Refusals (open() returns nullptr with one line on standard error): not a
// terminal; a terminal type (TERM) that is unset, unknown to terminfo or
// cannot address the cursor; another TtyTerminal already open.
//
// Never blocked by the terminal: input is read only as far as it is there,
// whatever VMIN and VTIME are; output that the terminal does not take (flow
// control, a stalled connection) waits in a queue while the program goes
// on, and present(now = true) waits for it only until a signal comes. The
// descriptors' own flags are never changed (the shell shares them): the
// terminal is opened once more, non-blocking, for this process alone.
//
// Start (unless the options say the program clears the screen first): the
// cursor position is asked for (ESC [ 6 n) and awaited for
// `cursor_report_wait`; without an answer the cursor is taken to stand at
// column 1 of the terminal's bottom row, which after the shell's line end is
// a fresh blank row whichever row the command line was on. The model's row 1
// is the terminal's row 1; if the cursor stands below row 25 of a taller
// terminal, the terminal is first scrolled up until it stands on row 25. A
// report that has not come by the end is waited for until
// `owed_report_wait` after the question and taken, so that the shell does
// not get it.
// Every cell the program has not written keeps what the terminal showed, and
// scrolls with the program's output.
//
// Size: a terminal of at least 25x80 shows the screen at its top-left and
// keeps the rest; a smaller one shows the part of the screen that holds the
// cursor. A resize (SIGWINCH) clears the terminal and repaints. A terminal
// of more than 25 rows shows the status line on row 26.
//
// Signals: the first SIGTERM, SIGHUP, SIGINT or SIGQUIT sets end_requested()
// and wakes the wait; the program then ends normally, and the end gives up on
// a terminal that takes no output within 200 ms (the mode is restored
// anyway). A second one, any other signal whose default action ends the
// process, or std::terminate, restores the terminal at once without
// blocking and lets the signal take its course. A stop (SIGTSTP) restores
// the mode while stopped; SIGCONT takes it back and repaints. A hang-up of
// the terminal itself (poll reports it) is an end request too.
//
// Threads: all calls come from the program's main flow. One TtyTerminal at a
// time in a process.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "terminal/event_loop.hpp"

namespace jupiter {

struct TtyTerminalOptions {
  // A lone Esc (or an escape sequence cut short) counts as typed once no
  // further byte came for this long.
  Nanos escape_wait = std::chrono::milliseconds(100);
  // Whether the terminal is asked where its cursor stands at start. A
  // program that clears the screen before it draws has no use for the
  // answer: without asking, the model's (1, 1) is the terminal's top-left
  // cell and nothing is written before the program's first frame.
  bool locate_cursor = true;
  // How long to wait for the terminal's cursor-position report at start: a
  // terminal answers within a millisecond or two, and one that never does
  // holds the first screen back no longer than this. A report that comes
  // later is still recognised (and not taken for keys).
  Nanos cursor_report_wait = std::chrono::milliseconds(40);
  // A report still owed when the program ends is waited for until this long
  // after the question (a terminal behind a slow link answers late), so
  // that it does not reach the shell.
  Nanos owed_report_wait = std::chrono::seconds(1);
  // A changed screen is drawn at once if no frame went out for this long,
  // else when this much time has passed since the last frame: present(now =
  // false) and wait() draw at most one frame per interval (one 60 Hz frame).
  Nanos frame_interval = std::chrono::milliseconds(16);
  // The program's name, put before a refusal on standard error
  // ("hexread: the screen and keyboard must be a terminal"); "" for none.
  std::string_view program;
};

class TtyTerminal final : public EventLoop {
 public:
  // Takes over the terminal on `in_fd`/`out_fd`; nullptr (and a message on
  // standard error) if it is refused (see above).
  static std::unique_ptr<TtyTerminal> open(int in_fd = 0, int out_fd = 1);
  static std::unique_ptr<TtyTerminal> open(int in_fd, int out_fd, const TtyTerminalOptions& options);
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  // Shows `screen` a last time, places the cursor and restores the terminal.
  // Later calls do nothing.
  void finish(const Screen& screen);

  Pos initial_cursor() override;
  // With `now` false: drawn at once if a frame is due, else by the first
  // present() or wait() once it is (a wait ends at the frame's time). With
  // `now` true: drawn and written before
  // this returns (or until a signal asks the program to end).
  void present(const Screen& screen, bool now) override;
  void bell() override;
  // Shown on the row below the screen (row 26) when the terminal has more
  // than 25 rows, in the terminal's default colours, cut to its width; the
  // row is cleared at the end.
  void show_status(std::string_view text) override;
  std::optional<Text> take_key() override;
  void discard_keys() override;
  bool break_requested() override;
  bool end_requested() override;
  // The process's monotonic clock (SteadyClock's).
  Nanos now() override;

  // True if the terminal was smaller than 80x25 at any time since open(),
  // so that part of the screen was not shown.
  bool clipped() const;

  struct Impl;

 protected:
  // Draws a pending frame that is due when it begins; the time-out is cut to
  // the moment the next one falls due, so the wait may return early for it,
  // and the caller's next present() or wait() draws it, with whatever the
  // caller changed after this wait.
  void block(Block& block) override;
  std::optional<Nanos> quiet_until(Nanos now) override;

 private:
  explicit TtyTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace jupiter
