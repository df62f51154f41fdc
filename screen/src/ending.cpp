/*
 * Ends the program by throwing ProgramEnd, whose kind tells an error from the other endings, and
 * keeps one pending error number for errors noted now and raised later. Setting a number
 * overwrites that slot; check_point or the next error_stop empties it and raises what it held. The
 * checked arithmetic raises its overflow at once, through error_stop.
 */
#include "screen/ending.hpp"

#include <atomic>
#include <limits>

namespace jupiter {
namespace {

// Written on the main flow only; atomic so that another thread (a test's)
// that looks at it sees a whole value.
std::atomic<int> g_pending_error{0};

std::int16_t checked(int value, int location) {
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    error_stop(ErrorNumber::overflow, location);
  }
  return static_cast<std::int16_t>(value);
}

// A pending number replaces the one passed in, but the location stays: with 6 pending, error 5 at
// 101 ends as error 6 at 101. The OS error belonged to the replaced number, so it goes too.
[[noreturn]] void stop(int number, int location, int os_error) {
  const int pending = g_pending_error.exchange(0);
  if (pending != 0) {
    number = pending;
    os_error = 0;
  }
  throw ProgramEnd{ProgramEnd::Kind::error, number, location, os_error};
}

}  // namespace

void error_stop(ErrorNumber number, int location) { stop(number_of(number), location, 0); }

void error_stop(ErrorNumber number, int location, int os_error) { stop(number_of(number), location, os_error); }

void error_stop(int number, int location) { stop(number, location, 0); }

// This ending and the three below neither read nor clear the pending slot.
void normal_end() { throw ProgramEnd{ProgramEnd::Kind::normal, 0, 0, 0}; }

void break_end() { throw ProgramEnd{ProgramEnd::Kind::break_request, 0, 0, 0}; }

void output_failed_end(int os_error) { throw ProgramEnd{ProgramEnd::Kind::output_failed, 0, 0, os_error}; }

void script_end(int code) { throw ProgramEnd{ProgramEnd::Kind::script, code, 0, 0}; }

int pending_error() { return g_pending_error.load(); }
void set_pending_error(ErrorNumber number) { g_pending_error.store(number_of(number)); }
void set_pending_error(int number) { g_pending_error.store(number); }
void clear_pending_error() { g_pending_error.store(0); }

void check_point(int location) {
  if (g_pending_error.load() != 0) stop(0, location, 0);
}

std::int16_t checked_add(std::int16_t a, std::int16_t b, int location) { return checked(a + b, location); }
std::int16_t checked_sub(std::int16_t a, std::int16_t b, int location) { return checked(a - b, location); }
// Only -32768 fails here: its negation, 32768, fits the int but not 16 bits.
std::int16_t checked_neg(std::int16_t a, int location) { return checked(-a, location); }

}  // namespace jupiter
