// Console: the one text screen, keyboard and tick clock of a program.
//
// Every rule of the screen acts on the Screen model held here; the Terminal
// only shows it. Operations that get an argument out of range end the
// program with error 5 (error_stop). The break request (Ctrl-C) is acted on
// only in write_text, write_number, read_key when it hands out a key,
// enter_line and at program start: it drops waiting keys and ends the
// program (break_end). A signal asking the program to end is acted on at
// every wait (normal_end).
//
// Waiting never spins: every wait goes through wait_event, which shows the
// screen and blocks in Terminal::wait on the keyboard, the descriptors of
// the registered wake sources (the serial link's device) and a time-out
// taken from the clock. After every wait each wake source is told, so that
// it can take in what its descriptor holds.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "console/clock.hpp"
#include "console/screen.hpp"
#include "console/terminal.hpp"
#include "console/text.hpp"

namespace jupiter {

// Error locations of the console, 100-199 (see console/errors.hpp).
enum ConsoleLocation : int {
  kConsoleMoveCursorRow = 101,  // move_cursor: row outside 1-25
  kConsoleMoveCursorCol = 102,  // move_cursor: column outside 1-80
  kConsoleSetColor = 103,       // set_color: colour outside 0-31
  kConsoleWaitRange = 104,      // wait_seconds: outside 0-86400 seconds
  kConsoleWaitTick = 105,       // the check point at each tick of a timed wait
};

// Something besides the keyboard that a wait must wake for: the serial
// link, whose device bytes are moved into its receive buffer whenever the
// program waits.
class WakeSource {
 public:
  virtual ~WakeSource() = default;
  // The descriptor to wait on for input, or -1 for none (a device that went
  // away is not waited on again).
  virtual int wake_fd() const = 0;
  // A time by which a wait must end although nothing arrived (clock time),
  // or none.
  virtual std::optional<Nanos> wake_deadline() const { return std::nullopt; }
  // Called after every wait, readable or not; must not raise an error.
  virtual void on_wake() = 0;
};

class Console {
 public:
  // Starts with current colour 7, the cursor at the terminal's cursor and
  // every cell inherited (blank in colour 7 as far as the model knows).
  Console(Terminal& terminal, Clock& clock);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // --- screen ---
  void clear_screen();
  void move_cursor(int row, int col);  // 1-25, 1-80, else error 5
  void set_color(int foreground);      // 0-31 (16-31 blink), else error 5
  void write_text(const Text& t);
  void end_line();
  // The number item: sign place, digits, one trailing blank; up to 7
  // significant digits for a value with a fraction.
  void write_number(double x);
  void pad_to_column(int n);
  // Writes `t` at the cursor with wrapping and the control characters, but
  // without the line-fit rule and without a break check (the error report,
  // the prompt of enter_line).
  void write_wrapped(const Text& t);

  // --- keyboard ---
  bool key_waiting();
  Text read_key();  // empty text if no key; never waits
  Text enter_line(const std::optional<Text>& prompt, bool ask, bool stay);

  // --- time ---
  void wait_seconds(double seconds);  // 0-86400, else error 5
  Nanos now() { return clock_.now(); }

  // --- waiting and ending, for the layers above ---
  // Shows the screen, then blocks until a key may be waiting, a wake
  // descriptor is readable, or `deadline` (clock time) has passed. Ends the
  // program (normal_end) if a signal asked for it. May return early.
  void wait_event(std::optional<Nanos> deadline);
  // Blocks until a key is waiting or `deadline` has passed; no break check.
  // Returns key_waiting().
  bool wait_for_key(std::optional<Nanos> deadline);
  // A time (clock time) by which the program must be done: every wait ends
  // by then, and a wait that begins or ends at or after it calls `passed`,
  // which ends the program (a script mode's --timeout). None: no limit.
  void set_deadline(std::optional<Nanos> at, std::function<void()> passed = {});
  // Calls the deadline's `passed` if the deadline has come; for waits that
  // do not go through wait_event (a send that waits for the device).
  void check_deadline();
  void add_wake_source(WakeSource& source);
  void remove_wake_source(WakeSource& source);
  // True once Ctrl-C was typed (not consumed).
  bool break_requested() { return terminal_.break_requested(); }
  // If a break request is pending: drop the waiting keys and end the program.
  void break_check();
  // Brings the terminal up to date now.
  void present() { terminal_.present(screen_, true); }
  // Runs `f`, whose writes change the screen without asking the terminal
  // for a frame each; one is asked for when it returns. The output of an
  // arrival handler is then one frame: a frame falling due at its first
  // item would show that item at once and the rest a frame later. Waits
  // inside `f` still draw. If `f` ends the program, the end draws.
  template <typename F>
  void as_one_frame(F&& f) {
    ++frame_holds_;
    try {
      f();
    } catch (...) {
      --frame_holds_;
      throw;
    }
    --frame_holds_;
    frame();
  }

  const Screen& screen() const { return screen_; }
  int color() const { return color_; }
  Terminal& terminal() { return terminal_; }

 private:
  // The line-fit rule: a text of up to 80 bytes that would not fit in the
  // rest of the row starts on the next one.
  void fit_line(std::size_t length);
  // Writes the bytes of `t` at the cursor: wrapping, scrolling and the
  // control characters.
  void emit(const Text& t);
  void put_byte(std::uint8_t b, bool last);
  void put_glyph(std::uint8_t b, bool last);
  void rub_out();
  void scroll_up();
  void do_deferred_scroll();
  void line_end();
  void frame();
  std::optional<Text> take_key();

  Terminal& terminal_;
  Clock& clock_;
  Screen screen_;
  int color_ = 7;
  std::optional<Text> lookahead_;
  std::vector<WakeSource*> wake_sources_;
  std::vector<int> wake_fds_;  // reused by every wait
  int frame_holds_ = 0;        // as_one_frame calls running
  std::optional<Nanos> deadline_;
  std::function<void()> deadline_passed_;
};

}  // namespace jupiter
