// TtyInput: the keyboard. Typed bytes go through the key decoder into a
// queue of key texts; Ctrl-C becomes the break request.
//
// A read never blocks, whatever VMIN and VTIME the terminal has at that
// moment (another program may change them, or a serial port opened on the
// same terminal): it takes no more than FIONREAD reports waiting, and on the
// terminal's own non-blocking descriptor (TtyDevice) it could not block
// anyway.
//
// Invariants: at most kMaxQueuedKeys keys wait (more are dropped, as a full
// keyboard buffer drops them); once the break was typed it stays requested;
// once the terminal hung up it stays so.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "screen/clock.hpp"
#include "transforms/key_decoder.hpp"
#include "screen/text.hpp"

namespace jupiter::tty {

class TtyInput {
 public:
  static constexpr std::size_t kMaxQueuedKeys = 256;

  TtyInput(int fd, Nanos escape_wait);
  TtyInput(const TtyInput&) = delete;
  TtyInput& operator=(const TtyInput&) = delete;

  int fd() const { return fd_; }

  // Appends the bytes waiting on the terminal to `into`; false if there were
  // none. Sets hung_up() when the terminal is gone.
  bool read_waiting(std::string& into);
  // Reads everything waiting and decodes it; hands out a held sequence
  // whose time is up.
  void pump(Nanos now);
  // pump(), unless the terminal was read or seen empty less than
  // kLookInterval before `now`: a program that writes item after item
  // between two waits looks for a typed key (and Ctrl-C) once a
  // millisecond, not once per item. A wait still wakes for every key.
  void look(Nanos now);
  // A wait saw nothing readable on the terminal at `now`.
  void seen_empty(Nanos now) { looked_ = now; }
  static constexpr Nanos kLookInterval = std::chrono::milliseconds(1);
  // Decodes bytes read elsewhere (while the start-up waited for the cursor
  // report).
  void feed(std::string_view bytes, Nanos now);
  // Until `until`, a cursor-position report that comes late is no key.
  void expect_cursor_report(Nanos until) { decoder_.expect_cursor_report(until); }
  // That report has not come yet at `now`.
  bool report_owed(Nanos now) const { return decoder_.report_expected(now); }

  std::optional<Text> take_key();
  void discard();  // every waiting key and held byte
  bool break_requested() const { return break_; }
  bool hung_up() const { return hung_up_; }
  void set_hung_up() { hung_up_ = true; }
  // When a held sequence (a lone Esc) is to be taken as complete.
  std::optional<Nanos> deadline() const { return decoder_.deadline(); }

 private:
  int fd_;
  KeyDecoder decoder_;
  // Keys (and the break) as the decoder hands them out: the key queue's rules apply.
  void queue_decoded();
  KeyDecoder::Keys decoded_;  // reused by every feed
  std::deque<Text> keys_;
  bool break_ = false;
  bool hung_up_ = false;
  std::optional<Nanos> looked_;  // when the terminal was last read or seen empty
};

}  // namespace jupiter::tty
