// The status line: one line outside the 25x80 screen (Terminal::set_status;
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
// StatusTerminal sits between the console and the real terminal and passes
// everything through. The text is built only when what the program says
// changes, never per byte; a counter the program names (the attempt counter
// of a handshake, which runs inside one call) is read again before each
// frame and the text rebuilt only when its value moved.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/terminal.hpp"

namespace jupiter {

class StatusTerminal final : public Terminal {
 public:
  static constexpr Nanos kNoAnswerAfter = std::chrono::seconds(10);

  // `clock` times a handshake's hunt for its no-answer text; none: no such text.
  StatusTerminal(Terminal& inner, std::string_view program, std::string_view device, int baud = 9600,
                 Clock* clock = nullptr);
  StatusTerminal(const StatusTerminal&) = delete;
  StatusTerminal& operator=(const StatusTerminal&) = delete;

  // What the program is doing and which keys end it.
  void show(std::string_view doing, std::string_view keys);
  // The same, with `counter`'s value after `doing`: "switching to binary,
  // attempt 3", or, kNoAnswerAfter after this call, "no answer from DEVICE
  // after 33 attempts". `counter` must outlive the next show().
  void show_count(std::string_view doing, const std::int16_t& counter, std::string_view keys);
  // The text as last handed to the terminal.
  const std::string& text() const { return text_; }

  // --- Terminal: passed through; present() first brings a counter up to date ---
  Pos initial_cursor() override { return inner_.initial_cursor(); }
  void present(const Screen& screen, bool now) override;
  void bell() override { inner_.bell(); }
  void set_status(std::string_view text) override { inner_.set_status(text); }
  std::optional<Text> take_key() override { return inner_.take_key(); }
  void discard_keys() override { inner_.discard_keys(); }
  bool break_requested() override { return inner_.break_requested(); }
  bool end_requested() override { return inner_.end_requested(); }
  std::optional<Nanos> quiet_for() override { return inner_.quiet_for(); }
  void wait(std::span<const int> wake_fds, std::optional<Nanos> timeout) override {
    inner_.wait(wake_fds, timeout);
  }

 private:
  void rebuild();
  bool no_answer() const;

  Terminal& inner_;
  Clock* clock_;
  std::string program_;  // "sendbin"
  std::string device_;   // "/dev/ttyUSB0"
  std::string line_;     // "/dev/ttyUSB0 9600 8N1"
  std::string doing_;
  std::string keys_;
  const std::int16_t* counter_ = nullptr;
  std::int16_t shown_count_ = 0;
  Nanos counting_since_{0};
  bool shown_no_answer_ = false;
  std::string text_;
};

}  // namespace jupiter
