// The status line: one line outside the 25x80 screen (EventLoop::set_status;
// row 26 of a taller terminal, else the terminal's title) that says what the
// program is doing and which keys end it, then names the device and the
// line settings:
//   "sendbin: waiting for any key; Ctrl-C ends | /dev/ttyUSB0 9600 8N1"
// The state and the keys come first, so that a terminal too narrow for the
// whole text shortens the device (everything after the last " | ") rather
// than them.
//
// A handshake that has had no answer for kNoAnswerAfter says so in place of
// its attempt count: "no answer from /dev/ttyS0 after 33 attempts".
//
// Status is text the program sets: it is built only when what the program
// says changes (a step, an attempt counted), never per byte, and handed to
// the loop, which draws it with the frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/event_loop.hpp"

namespace jupiter {

class Status {
 public:
  static constexpr Nanos kNoAnswerAfter = std::chrono::seconds(10);

  // `timed` false: a hunt never turns into the no-answer text.
  Status(EventLoop& loop, std::string_view program, std::string_view device, int baud = 9600, bool timed = true);
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // What the program is doing and which keys end it.
  void show(std::string_view doing, std::string_view keys);
  // The same, with an attempt count after `doing`, `attempts` to start
  // with: "switching to binary, attempt 3"; count() brings it up to date,
  // and kNoAnswerAfter after this call the text becomes "no answer from
  // DEVICE after 33 attempts".
  void show_count(std::string_view doing, std::int16_t attempts, std::string_view keys);
  // The attempt count of a hunt shown by show_count moved.
  void count(std::int16_t attempts);
  // The text as last handed to the loop (the loop itself turns a hunt's text
  // into the no-answer text when its time comes).
  const std::string& text() const { return text_; }

 private:
  void rebuild();
  bool no_answer() const;
  std::string compose(bool no_answer) const;

  EventLoop& loop_;
  bool timed_;
  std::string program_;  // "sendbin"
  std::string device_;   // "/dev/ttyUSB0"
  std::string line_;     // "/dev/ttyUSB0 9600 8N1"
  std::string doing_;
  std::string keys_;
  bool counting_ = false;
  std::int16_t count_ = 0;
  Nanos counting_since_{0};
  std::string text_;
};

}  // namespace jupiter
