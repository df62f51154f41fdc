// Console: what a program writes and reads: the screen model, the keys and
// the waits of its event loop, and the tick clock.
//
// Every rule of the screen acts on the ScreenModel held here; the loop only
// shows it (present() after each change, at most one frame per frame
// interval). The break request (Ctrl-C) is acted on only in write_text,
// write_number, read_key when it hands out a key, enter_line and at program
// start: it drops waiting keys and ends the program (break_end). A signal
// asking the program to end is acted on at every wait (normal_end).
//
// Waiting never spins: every wait of the console is the loop's one wait,
// with a time taken from the clock.
#pragma once

#include <exception>
#include <optional>

#include "screen/clock.hpp"
#include "terminal/event_loop.hpp"
#include "screen/screen.hpp"
#include "screen/screen_model.hpp"
#include "screen/text.hpp"

namespace jupiter {

class Console {
 public:
  // Starts with current colour 7, the cursor at the terminal's cursor and
  // every cell inherited (blank in colour 7 as far as the model knows).
  // `clock` must be the loop's clock.
  Console(EventLoop& loop, Clock& clock);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // --- screen: the ScreenModel's operations (see there), each handed to
  // the loop when done; write_text and write_number check for a break first ---
  void clear_screen();
  void move_cursor(int row, int col);
  void set_color(int foreground);
  void write_text(const Text& t);
  void end_line();
  void write_number(double x);
  void pad_to_column(int n);
  // ScreenModel::emit: no line-fit rule and no break check (the error
  // report, the prompt of enter_line).
  void write_wrapped(const Text& t);
  // ScreenModel::move_rows_up.
  void move_rows_up(int first, int last, int n);

  // --- keyboard ---
  bool key_waiting();
  Text read_key();  // empty text if no key; never waits
  Text enter_line(const std::optional<Text>& prompt, bool ask, bool stay);

  // --- time ---
  void wait_seconds(double seconds);  // 0-86400, else error 5
  Nanos now() { return clock_.now(); }

  // --- waiting and ending, for the layers above ---
  // Shows the screen, then waits in the loop until a key may be waiting,
  // device bytes came, or `deadline` (clock time) has passed. Ends the
  // program (normal_end) if a signal asked for it. May return early.
  void wait_event(std::optional<Nanos> deadline);
  // Blocks until a key is waiting or `deadline` has passed; no break check.
  // Returns key_waiting().
  bool wait_for_key(std::optional<Nanos> deadline);
  // See EventLoop::rest_device_until.
  void rest_device_until(Nanos at) { loop_.rest_device_until(at); }
  // A time (clock time) by which the program must be done: every wait ends
  // by then, and a wait that begins or ends at or after it throws
  // DeadlinePassed (a script mode's --timeout). None: no limit.
  void set_deadline(std::optional<Nanos> at) { loop_.set_deadline(at); }
  // True once Ctrl-C was typed (not consumed).
  bool break_requested() { return loop_.break_requested(); }
  // If a break request is pending: drop the waiting keys and end the program.
  void break_check();
  // Brings the terminal up to date now.
  void present() { loop_.present(model_.screen(), true); }
  // While one lives, writes change the screen without asking the loop for
  // a frame each; one is asked for when the last one ends. The output of a
  // step that writes many items (the bytes that arrived) is then one frame:
  // a frame falling due at its first item would show that item at once and
  // the rest a frame later. Waits meanwhile still draw. If the program ends
  // meanwhile, the end draws.
  class OneFrame {
   public:
    explicit OneFrame(Console& console) : console_(console), unwinding_(std::uncaught_exceptions()) {
      ++console_.frame_holds_;
    }
    ~OneFrame() {
      --console_.frame_holds_;
      if (std::uncaught_exceptions() == unwinding_) console_.frame();
    }
    OneFrame(const OneFrame&) = delete;
    OneFrame& operator=(const OneFrame&) = delete;

   private:
    Console& console_;
    int unwinding_;
  };

  const Screen& screen() const { return model_.screen(); }
  int color() const { return model_.color(); }
  EventLoop& loop() { return loop_; }

 private:
  // After a change: the bells it rang, then the screen to the loop (unless
  // as_one_frame holds it).
  void frame();
  std::optional<Text> take_key();

  EventLoop& loop_;
  Clock& clock_;
  ScreenModel model_;
  std::optional<Text> lookahead_;
  int frame_holds_ = 0;  // as_one_frame calls running
};

}  // namespace jupiter
