// The text functions on arbitrary bytes and arguments. Each call either
// returns a result that keeps its promise or ends the program with one of
// the text functions' errors; nothing else may happen.
#include <cmath>
#include <cstdint>

#include "screen/ending.hpp"
#include "screen/text.hpp"
#include "input.hpp"

namespace jupiter::fuzz {
namespace {

// The length test has to come first, because compare throws std::out_of_range when `at` is past
// the end. An offset equal to the size is allowed, and there only an empty part matches. A part
// that would run over the end compares unequal, since compare shortens the range it takes from t.
bool is_substring_at(const Text& t, const Text& part, std::size_t at) {
  return at <= t.size() && t.compare(at, part.size(), part) == 0;
}

// Reduces a comparison result to -1, 0 or 1, so that two results can be compared by direction
// without relying on their magnitude.
int sign(int v) { return (v > 0) - (v < 0); }

// Set while a function runs that never ends the program.
bool g_never_ends = false;

// One byte picks the function and the bytes after it supply the arguments. The checks after a call
// run only if it returned; a ProgramEnd leaves this function and is judged by the loop in
// LLVMFuzzerTestOneInput. So a check on an argument after the call means that a bad argument must
// not lead to a normal return.
void one_call(Input& in) {
  const int which = in.byte() % 15;
  // Set before the switch because the catch handler reads it once the call has been left. The
  // numbers must stay in step with the case labels; 13 and up covers compare_text and the default
  // case.
  g_never_ends = which == 3 || which == 4 || which == 5 || which == 6 || which == 9 || which >= 13;
  switch (which) {
    case 0: {
      const int v = in.arg(-65536, 65535);
      const Text h = hex_text(v);
      FUZZ_CHECK(v >= -65536 && v <= 65535, "hex_text out of range returned");
      FUZZ_CHECK(!h.empty() && h.size() <= 4 && h.find_first_not_of("0123456789ABCDEF") == Text::npos,
                 "hex_text digits");
      // The text stands for the low 16 bits, so -1 must read back as FFFF, as 65535 does, and
      // -65536 as 0.
      FUZZ_CHECK(std::stoul(h, nullptr, 16) == (static_cast<unsigned>(v) & 0xFFFFu), "hex_text value");
      break;
    }
    case 1: {
      const int v = in.arg(-65536, 65535);
      const Text b = binary_text(v);
      FUZZ_CHECK(v >= -65536 && v <= 65535, "binary_text out of range returned");
      FUZZ_CHECK(!b.empty() && b.size() <= 16 && b.find_first_not_of("01") == Text::npos, "binary_text digits");
      FUZZ_CHECK(std::stoul(b, nullptr, 2) == (static_cast<unsigned>(v) & 0xFFFFu), "binary_text value");
      break;
    }
    case 2: {
      const Text pattern = in.bytes();
      const double x = in.number();
      const Text r = format_with_pattern(pattern, x);
      FUZZ_CHECK(std::isfinite(x), "format_with_pattern took a value that is not finite");
      FUZZ_CHECK(r.size() <= kMaxTextLength, "format_with_pattern result too long");
      break;
    }
    // The result is dropped: the check here is that no text, however malformed, ends the program.
    case 3:
      (void)parse_number(in.bytes());
      break;
    case 4: {
      const double v = in.number();
      const std::int16_t r = to_int16(v);
      // round_half_even serves as the reference and is itself checked in the default case. 32767.5
      // rounds to 32768 and so must leave error 6, while -32768.5 rounds to -32768 and fits. A NaN
      // fails both comparisons and lands in the error branch.
      const double nearest = round_half_even(v);
      if (nearest >= -32768 && nearest <= 32767) {
        FUZZ_CHECK(pending_error() == 0 && r == nearest, "to_int16 is the nearest integer");
      } else {
        FUZZ_CHECK(pending_error() == 6 && r == 0, "to_int16 out of range: error 6 pending, result 0");
      }
      clear_pending_error();
      break;
    }
    case 5:
      (void)number_field(in.bytes());
      break;
    case 6: {
      const Text line = in.bytes();
      const Text f = text_field(line);
      FUZZ_CHECK(line.find(f) != Text::npos, "text_field is a part of its line");
      break;
    }
    case 7: {
      const int s = in.arg(1, 300);
      const Text t = in.bytes();
      const Text p = in.bytes(8);
      const int r = find_text(s, t, p);
      FUZZ_CHECK(s >= 1, "find_text took a start below 1");
      // Positions count from 1 and 0 means not found, so a result of 4 is checked at offset 3. A
      // result of 0 is accepted unchecked.
      if (r != 0) {
        FUZZ_CHECK(r >= s && is_substring_at(t, p, static_cast<std::size_t>(r - 1)), "find_text found p there");
      }
      break;
    }
    case 8: {
      const int s = in.arg(1, 300);
      const Text t = in.bytes();
      const Text c = in.bytes(8);
      const int r = find_any_char(s, t, c);
      FUZZ_CHECK(s >= 1, "find_any_char took a start below 1");
      if (r != 0 && !c.empty()) {
        FUZZ_CHECK(r >= s && static_cast<std::size_t>(r) <= t.size() &&
                       c.find(t[static_cast<std::size_t>(r - 1)]) != Text::npos,
                   "find_any_char found one of c there");
      }
      break;
    }
    case 9: {
      const Text t = in.bytes();
      const Text u = upper_case(t);
      FUZZ_CHECK(u.size() == t.size(), "upper_case keeps the length");
      FUZZ_CHECK(upper_case(u) == u, "upper_case of an upper-case text changes nothing");
      break;
    }
    case 10: {
      const int n = in.arg(0, 32750);
      const Text b = blank_text(n);
      FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) == b.size() && b.find_first_not_of(' ') == Text::npos,
                 "blank_text gives n blanks");
      break;
    }
    case 11: {
      const Text t = in.bytes(4);
      const int c = first_code(t);
      FUZZ_CHECK(!t.empty() && c == static_cast<std::uint8_t>(t[0]), "first_code is the first byte");
      break;
    }
    case 12: {
      const Text t = in.bytes();
      const int s = in.arg(1, 300);
      const int n = in.arg(0, 300);
      const Text m = middle_text(t, s, n);
      FUZZ_CHECK(s >= 1 && n >= 0, "middle_text took a bad argument");
      FUZZ_CHECK(m.size() <= static_cast<std::size_t>(n), "middle_text is at most n bytes");
      // An empty result has no position to check: s can be as high as 300 in its valid range while
      // t has at most 255 bytes.
      if (!m.empty()) FUZZ_CHECK(is_substring_at(t, m, static_cast<std::size_t>(s - 1)), "middle_text from s");
      break;
    }
    case 13: {
      const Text a = in.bytes(16);
      const Text b = in.bytes(16);
      const int ab = compare_text(a, b);
      FUZZ_CHECK(sign(ab) == -sign(compare_text(b, a)), "compare_text is antisymmetric");
      FUZZ_CHECK((ab == 0) == (a == b), "compare_text is 0 for equal texts only");
      break;
    }
    default: {
      const double v = in.number();
      const double r = round_half_even(v);
      // For an infinity or a NaN the difference r - v proves nothing, so there the call only has
      // to return.
      if (std::isfinite(v)) {
        FUZZ_CHECK(r == std::floor(r) && std::fabs(r - v) <= 0.5, "round_half_even is a nearest integer");
        // A tie such as 2.5 must give 2, and 3.5 must give 4. An odd negative result leaves -1
        // from fmod, so it is caught too.
        if (std::fabs(r - v) == 0.5) FUZZ_CHECK(std::fmod(r, 2.0) == 0, "round_half_even breaks a tie to even");
      }
      break;
    }
  }
}

}  // namespace
}  // namespace jupiter::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace jupiter;
  fuzz::Input in(data, size);
  clear_pending_error();
  // Each call takes at least its selector byte, so the loop ends. The try sits inside it so that
  // an ended program stops one call and the rest of the input still runs.
  while (!in.empty()) {
    try {
      fuzz::one_call(in);
    } catch (const ProgramEnd& end) {
      FUZZ_CHECK(!fuzz::g_never_ends, "a function that is never an error ended the program");
      FUZZ_CHECK(end.kind == ProgramEnd::Kind::error, "a text function ended the program without an error");
      FUZZ_CHECK(end.number == 5 || end.number == 6 || end.number == 14 || end.number == 15,
                 "a text function's error is 5, 6, 14 or 15");
      FUZZ_CHECK(end.location >= 200 && end.location <= 299, "a text function's error location is 200-299");
    }
    // Runs after a return and after a caught end alike, since an error left pending would fail the
    // next to_int16 check, which expects 0.
    clear_pending_error();
  }
  return 0;
}
