// The status line: one line outside the 25x80 screen (Terminal::set_status)
// that names the program, the device and the line settings, says what the
// program is doing and which keys end it:
//   "sendbin /dev/ttyUSB0 9600 8N1: waiting for any key; Ctrl-C ends"
// (short enough for 80 columns with a device name like that one).
//
// StatusTerminal sits between the console and the real terminal and passes
// everything through. The text is built only when what the program says
// changes, never per byte; a counter the program names (the attempt counter
// of a handshake, which runs inside one call) is read again before each
// frame and the text rebuilt only when its value moved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/terminal.hpp"

namespace jupiter {

class StatusTerminal final : public Terminal {
 public:
  StatusTerminal(Terminal& inner, std::string_view program, std::string_view device);
  StatusTerminal(const StatusTerminal&) = delete;
  StatusTerminal& operator=(const StatusTerminal&) = delete;

  // What the program is doing and which keys end it.
  void show(std::string_view doing, std::string_view keys);
  // The same, with `counter`'s value after `doing`: "switching to binary,
  // attempt 3". `counter` must outlive the next show().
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

  Terminal& inner_;
  std::string head_;  // "sendbin /dev/ttyUSB0 9600 8N1"
  std::string doing_;
  std::string keys_;
  const std::int16_t* counter_ = nullptr;
  std::int16_t shown_count_ = 0;
  std::string text_;
};

}  // namespace jupiter
