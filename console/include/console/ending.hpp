// How a program ends, and the arithmetic errors that lead there.
//
// error_stop and normal_end never return: they throw ProgramEnd, which
// nothing but the program runner catches. The runner writes the error report
// on the console (write_error_report), closes the link and restores the
// terminal, so whatever is open is closed on every path.
//
// The pending error slot holds an error found by to_int16; it is reported by
// the next check point (or replaces the number of the next error_stop).
// Locations: every place that raises an error passes its own fixed non-zero
// number. Ranges by module: console 100-199, text functions 200-299,
// serial link 300-399, handshake 400-449, message 450-499, sendbin 500-599,
// hexread 600-699, setnmea 700-799, runner 900-999.
#pragma once

#include <cstdint>

namespace jupiter {

class Console;

struct ProgramEnd {
  enum class Kind {
    normal,         // the program's own end, or a signal asking it to end
    break_request,  // Ctrl-C (the break request)
    error,          // error_stop: `number` and `location` are set
  };
  Kind kind = Kind::normal;
  int number = 0;    // error number 1-255 for Kind::error
  int location = 0;  // non-zero place of the error, 0 for none
};

// Ends the program with error `number` raised at `location`. A pending error
// replaces `number` (and is emptied).
[[noreturn]] void error_stop(int number, int location);
// Ends the program normally.
[[noreturn]] void normal_end();
// Ends the program for a break request (exit code 0, no message).
[[noreturn]] void break_end();

// The pending error slot: 0 when empty.
int pending_error();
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

// Writes the error report of an error end ("Error 6 at pgm-ctr: 350") on the
// console: colour 7, a fresh row, wrapping without the line-fit rule, no
// break check, no line end. Does nothing for other ends.
void write_error_report(Console& console, const ProgramEnd& end);

// 0 for a normal end and a break request, the error number for an error.
int exit_code(const ProgramEnd& end);

// Exit code of a start-up refusal ("Program too big").
inline constexpr int kRefusalExitCode = 1;
// Tries to obtain the working memory a program needs. On failure writes
// "Program too big" (no line end) to standard output and returns false.
bool startup_check();

}  // namespace jupiter
