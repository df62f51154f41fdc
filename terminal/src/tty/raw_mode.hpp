// RawMode: the terminal's mode while a program runs, and the way back to the
// mode it was found in, from the main flow and from signal handlers alike.
//
// Raw mode: no echo, no canonical input, no signals from keys, no flow
// control or CR translation on input, VMIN 0 and VTIME 0. Output processing
// is left as it was, so the order of output and a mode change never matters.
// Nothing here ever relies on VMIN and VTIME staying as set: the input side
// reads only what is there (see TtyInput).
//
// Invariant: while engaged, the process-wide snapshot holds the descriptors
// and the saved mode, so a signal handler can put the terminal back without
// touching anything the main flow changes. Every change of mode uses
// TCSANOW: waiting for the output to drain (TCSADRAIN) could wait for ever
// on a terminal that has stopped reading.
//
// Threads: engage() and disengage() on the main flow; the *_from_signal
// functions are async-signal-safe, from any thread.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace jupiter::tty {

class RawMode {
 public:
  // The mode of the terminal on `fd`; fails (ok() false) if it is none.
  explicit RawMode(int fd);
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() { disengage(); }

  bool ok() const { return ok_; }
  const termios& saved() const { return saved_; }

  // Sets raw mode; `out_fd` (written without blocking) gets the emergency
  // tail when a signal handler gives the terminal back. False if the mode
  // cannot be set.
  bool engage(int out_fd);
  // The saved mode back, at once. Later calls do nothing.
  void disengage();
  bool engaged() const { return engaged_; }

  // Whether the emergency tail also clears the status row.
  static void set_status_shown(bool shown);
  // Whether the terminal's title was pushed (kPushTitle) for the status
  // text, so that every end pops it; a stop pops it too and clears this.
  static void set_title_pushed(bool pushed);
  static bool title_pushed();

  // Async-signal-safe. Gives the terminal back for good: the status row
  // cleared, the modes reset (kResetModes), a fresh row, the saved mode.
  // Once only.
  static void restore_from_signal();
  // Async-signal-safe. Before a stop: the modes reset and the saved mode,
  // so the shell gets its terminal as it left it ...
  static void suspend_from_signal();
  // ... and after the continue, raw mode again.
  static void resume_from_signal();

 private:
  int fd_;
  bool ok_ = false;
  bool engaged_ = false;
  termios saved_{};
  termios raw_{};
};

// What every end writes before the terminal is given back, after the last
// frame or instead of a frame cut short: every mode the renderer sets is
// reset, so that a cut between setting one and resetting it cannot leave it
// to the shell. The scroll region (ESC [ r, which homes the cursor, so the
// cursor is kept around it with ESC 7 and ESC 8) and the pen. A mode the
// renderer comes to set belongs here too.
inline constexpr std::string_view kResetModes = "\x1b" "7\x1b[r\x1b" "8\x1b[0m";

// The row below the screen, cleared with the cursor and pen kept (ESC 7,
// ESC 8): for the status line's end.
inline constexpr std::string_view kClearStatusRow = "\x1b" "7\x1b[26;1H\x1b[0m\x1b[K\x1b" "8";
// xterm's title stack (XTWINOPS 22 and 23, also kept by tmux): the title as
// it was is saved before the status text is put in it, and given back.
inline constexpr std::string_view kPushTitle = "\x1b[22;0t";
inline constexpr std::string_view kPopTitle = "\x1b[23;0t";

// The sequence that gives the terminal back, the one definition of it for
// every end: the status row cleared (if `status_shown`), the title popped
// (if `title_pushed`), the modes reset, and a line end (if `line_end`).
// Built in `buf`, which it returns a view of: no allocation, so that the
// signal handlers use it too. Async-signal-safe.
inline constexpr std::size_t kRestoreTailSize = 64;
std::string_view restore_tail(char (&buf)[kRestoreTailSize], bool status_shown, bool title_pushed, bool line_end);

}  // namespace jupiter::tty
