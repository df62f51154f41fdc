// The error vocabulary: every error number the programs raise, its meaning,
// and the rule by which error locations are named.
//
// Error numbers: ErrorNumber names each number that some operation raises;
// error_stop (screen/ending.hpp) takes them. kErrorTable is the one list of
// their meanings: the stderr line at the end of a program and the manual
// pages are both checked against it.
//
// Error locations: a location is the fixed non-zero number of the place that
// raised an error (for a check point: the check point). The screen shows it
// ("Error 6 at pgm-ctr: 350"), so a location's number never changes once
// given. Each module names its locations in one unscoped enum in its public
// header, `enum <Module>Location : int`, whose enumerators are
// `k<Module><Place>`; the module prefix keeps them apart in namespace
// jupiter, and tests name them instead of repeating numbers. The enum's
// comment states the module's range, which no other module's overlaps: the
// screen model's and the console's is 100-199 (screen/screen_model.hpp),
// the text functions' 200-299 (screen/text.hpp); each module above takes a
// range of its own.
#pragma once

#include <optional>
#include <string_view>

namespace jupiter {

enum class ErrorNumber : int {
  argument_out_of_range = 5,  // console operations and text functions
  overflow = 6,               // 16-bit arithmetic, to_int16, hex_text and binary_text
  index_out_of_range = 9,     // an index outside a program's fixed-size array
  no_memory = 14,             // no memory left for texts
  text_too_long = 15,         // a text longer than 32750 bytes
  line_error = 57,            // overrun or framing error, or the device went away
  end_of_file = 62,           // 0x1A before any byte of a line
  no_port = 68,               // the serial port cannot be opened
  receive_overflow = 69,      // a byte arrived while 256 were waiting
};

constexpr int number_of(ErrorNumber e) { return static_cast<int>(e); }

struct ErrorInfo {
  ErrorNumber number;
  std::string_view meaning;  // what the number means, in words
  bool link_error;           // raised by the serial link: the report names the device
  std::string_view hint;     // what to look at, "" for none (68's hints depend on the OS error)
};

// Every error number the programs raise, in rising order.
inline constexpr ErrorInfo kErrorTable[] = {
    {ErrorNumber::argument_out_of_range, "argument out of range", false, ""},
    {ErrorNumber::overflow, "overflow", false,
     "a typed number outside -32768..32767, or no answer from the receiver in 32767 attempts: check its "
     "power, cable and line speed"},
    {ErrorNumber::index_out_of_range, "index out of range", false,
     "a message holds at most eleven data items; an empty item sends it"},
    {ErrorNumber::no_memory, "no memory left for texts", false, ""},
    {ErrorNumber::text_too_long, "text longer than 32750 bytes", false, ""},
    {ErrorNumber::line_error, "line error on the serial port", true,
     "overrun or framing errors on the line, or the device went away"},
    {ErrorNumber::end_of_file, "end-of-file byte (0x1A) before any byte of a line", true, ""},
    {ErrorNumber::no_port, "the serial port cannot be opened", true, ""},
    {ErrorNumber::receive_overflow, "receive buffer overflow: bytes were lost", true,
     "the program fell behind the receiver"},
};

// The table row of `number`, or nullopt for a number the programs never raise.
constexpr std::optional<ErrorInfo> error_info(int number) {
  for (const ErrorInfo& info : kErrorTable) {
    if (number_of(info.number) == number) return info;
  }
  return std::nullopt;
}

}  // namespace jupiter
