// How a program ends, and the arithmetic errors that lead there.
//
// error_stop and normal_end never return: they throw ProgramEnd, which
// nothing but the program runner (program/runtime.hpp) catches. The runner
// writes the error report, closes the link and hands the end to main, which
// restores the terminal and turns it into the exit code, so whatever is open
// is closed on every path.
//
// The pending error slot holds an error found by to_int16; it is reported by
// the next check point (or replaces the number of the next error_stop). It
// is the console's slot, apart from the serial link's pending link error.
// Error numbers and the naming of locations: screen/errors.hpp.
#pragma once

#include <cstdint>

#include "screen/errors.hpp"

namespace jupiter {

struct ProgramEnd {
  enum class Kind {
    normal,         // the program's own end, or a signal asking it to end
    break_request,  // Ctrl-C (the break request)
    error,          // error_stop: `number` and `location` are set
    output_failed,  // an output the program writes beside the screen failed: `os_error` says why
    script,         // a script mode's own end: `number` is its exit code; it has said why
  };
  Kind kind = Kind::normal;
  int number = 0;    // error number 1-255 for Kind::error
  int location = 0;  // non-zero place of the error, 0 for none
  int os_error = 0;  // errno behind the error (a link error, a failed save), 0 if none
};

// Ends the program with error `number` raised at `location`. A pending error
// replaces `number` (and is emptied); so does it the OS error then, which
// belongs to the replaced number.
[[noreturn]] void error_stop(ErrorNumber number, int location);
// The same for an error the OS reported: `os_error` is the errno of the
// failing call, kept for the report on standard error.
[[noreturn]] void error_stop(ErrorNumber number, int location, int os_error);
// The same for a number held as a value (1-255).
[[noreturn]] void error_stop(int number, int location);
// Ends the program normally.
[[noreturn]] void normal_end();
// Ends the program for a break request (exit code 0, no message).
[[noreturn]] void break_end();
// Ends a script mode with its own exit `code` (program/exit_code.hpp), once
// it has said why.
[[noreturn]] void script_end(int code);
// Ends the program because an output it writes beside the screen (a file, a
// pipe) could not be written; `os_error` is the errno of the failed call.
// The program layer names the output in its report.
[[noreturn]] void output_failed_end(int os_error);

// The pending error slot: 0 when empty.
int pending_error();
void set_pending_error(ErrorNumber number);
void set_pending_error(int number);
void clear_pending_error();
// If an error is pending, error_stop with it at `location`.
void check_point(int location);

// Checked 16-bit arithmetic: a result outside -32768..32767 is error 6 at
// `location`.
std::int16_t checked_add(std::int16_t a, std::int16_t b, int location);
std::int16_t checked_sub(std::int16_t a, std::int16_t b, int location);
std::int16_t checked_neg(std::int16_t a, int location);
inline std::int16_t checked_inc(std::int16_t a, int location) { return checked_add(a, 1, location); }
inline std::int16_t checked_dec(std::int16_t a, int location) { return checked_sub(a, 1, location); }

}  // namespace jupiter
