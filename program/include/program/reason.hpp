// The reason for a stop, in words, for standard error once the terminal is
// restored: one line per error stop, naming the program, the error number
// and its meaning (screen/errors.hpp), and for a link error the device, the
// system's error text and a hint where one helps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/ending.hpp"
#include "link/port_lock.hpp"

namespace jupiter {

struct StopContext {
  std::string_view program;    // "hexread"
  std::string_view device;     // the serial device the program ran on
  std::string_view save_path;  // hexread --save FILE, "" for none
  // The holder of the device's lock, for a port found in use.
  std::optional<PortLockHolder> lock_holder;
  int baud = 9600;  // the line speed the program ran at
};

// The line (without its line end) for `end`, "" for an end that needs none
// (normal end, break request). Example:
// "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: No such
// file or directory (is it plugged in? see ls /dev/serial/by-id)".
std::string stop_reason(const ProgramEnd& end, const StopContext& context);

// True for an OS error that says the port is in use by another program.
bool is_port_in_use(int os_error);

// The line said when the terminal was too small to show the whole screen.
std::string clipped_notice(std::string_view program);

}  // namespace jupiter
