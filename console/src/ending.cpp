#include "console/ending.hpp"

#include <atomic>
#include <cstdio>
#include <limits>
#include <new>

namespace jupiter {
namespace {

// Written on the main flow only; atomic so that a reader thread that raises
// nothing but may look at it sees a whole value.
std::atomic<int> g_pending_error{0};

std::int16_t checked(int value, int location) {
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    error_stop(6, location);
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace

void error_stop(int number, int location) {
  const int pending = g_pending_error.exchange(0);
  if (pending != 0) number = pending;
  throw ProgramEnd{ProgramEnd::Kind::error, number, location};
}

void normal_end() { throw ProgramEnd{ProgramEnd::Kind::normal, 0, 0}; }

void break_end() { throw ProgramEnd{ProgramEnd::Kind::break_request, 0, 0}; }

int pending_error() { return g_pending_error.load(); }
void set_pending_error(int number) { g_pending_error.store(number); }
void clear_pending_error() { g_pending_error.store(0); }

void check_point(int location) {
  if (g_pending_error.load() != 0) error_stop(0, location);
}

std::int16_t checked_add(std::int16_t a, std::int16_t b, int location) { return checked(a + b, location); }
std::int16_t checked_sub(std::int16_t a, std::int16_t b, int location) { return checked(a - b, location); }
std::int16_t checked_neg(std::int16_t a, int location) { return checked(-a, location); }

int exit_code(const ProgramEnd& end) { return end.kind == ProgramEnd::Kind::error ? end.number : 0; }

bool startup_check() {
  // The largest working memory a program needs: the 256-byte receive ring,
  // the screen, a few texts of up to 32750 bytes and the 255-character line
  // entry. Obtain it once to be sure the process can run at all.
  constexpr std::size_t kWorkingMemory = 4 * 32768 + 64 * 1024;
  void* block = ::operator new(kWorkingMemory, std::nothrow);
  if (block == nullptr) {
    std::fputs("Program too big", stdout);
    std::fflush(stdout);
    return false;
  }
  ::operator delete(block);
  return true;
}

}  // namespace jupiter
