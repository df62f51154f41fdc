// The text functions: digits of 16-bit patterns, the item label pattern,
// typed text to numbers, the fields of an entered line, searching,
// upper-casing and substrings.
//
// Every function is pure. An argument out of range ends the program through
// error_stop; each raising place has its own location below. A result that
// would be longer than kMaxTextLength is error 15, and running out of memory
// while building a text is error 14. Bad typed text is never an error: the
// number readers take what fits and ignore the rest.
#include "screen/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "screen/ending.hpp"

namespace jupiter {
namespace {

// Runs `build`, which makes a text; a failed allocation is error 14 at
// `memory_location`, a result over kMaxTextLength error 15 at
// `length_location`.
template <typename Build>
Text make_text(int length_location, int memory_location, Build&& build) {
  Text result;
  try {
    result = std::forward<Build>(build)();
  } catch (const std::bad_alloc&) {
    error_stop(ErrorNumber::no_memory, memory_location);
  } catch (const std::length_error&) {
    error_stop(ErrorNumber::no_memory, memory_location);
  }
  if (result.size() > kMaxTextLength) error_stop(ErrorNumber::text_too_long, length_location);
  return result;
}

// Digits of the low 16 bits of v in radix 2^bits, most significant first.
Text pattern_digits(std::int32_t v, unsigned bits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  auto pattern = static_cast<std::uint32_t>(v) & 0xFFFFu;
  const std::uint32_t mask = (1u << bits) - 1u;
  char buffer[16];
  std::size_t n = 0;
  do {
    buffer[n++] = kDigits[pattern & mask];
    pattern >>= bits;
  } while (pattern != 0);
  Text out;
  out.reserve(n);
  while (n > 0) out.push_back(buffer[--n]);
  return out;
}

bool in_pattern_range(std::int32_t v) { return v >= -65536 && v <= 65535; }

bool is_leading_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of c as a digit of `radix` (2, 8 or 16), or -1.
int radix_digit(char c, unsigned radix) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  return d >= 0 && static_cast<unsigned>(d) < radix ? d : -1;
}

// "&" radix form starting at t[i] == '&': a signed 16-bit pattern, 0 when
// there are no digits or they are worth more than 16 bits.
double parse_radix(const Text& t, std::size_t i) {
  ++i;
  unsigned radix = 8;
  if (i < t.size()) {
    switch (t[i]) {
      case 'H': case 'h': radix = 16; ++i; break;
      case 'O': case 'o': case 'Q': case 'q': radix = 8; ++i; break;
      case 'B': case 'b': radix = 2; ++i; break;
      default: break;
    }
  }
  std::uint32_t value = 0;
  bool too_big = false;
  for (; i < t.size(); ++i) {
    const int d = radix_digit(t[i], radix);
    if (d < 0) break;
    if (!too_big) {
      value = value * radix + static_cast<std::uint32_t>(d);
      if (value > 0xFFFFu) too_big = true;
    }
  }
  if (too_big) return 0.0;
  return value >= 0x8000u ? static_cast<double>(value) - 65536.0 : static_cast<double>(value);
}

// Decimal form starting at t[i]: sign, digits with one optional point, an
// optional exponent (E e D d, sign, digits). Reads as far as the text fits.
double parse_decimal(const Text& t, std::size_t i) {
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  // Mantissa digits without the point, and where the point stood.
  std::string digits;
  long point_shift = 0;  // digits after the point
  bool seen_point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (is_digit(c)) {
      if (digits.empty() && c == '0') {
        // A leading zero adds nothing but still counts after the point.
        if (seen_point) ++point_shift;
        continue;
      }
      digits.push_back(c);
      if (seen_point) ++point_shift;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  // An exponent counts only with at least one digit.
  long exponent = 0;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
    std::size_t j = i + 1;
    bool exp_negative = false;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) {
      exp_negative = t[j] == '-';
      ++j;
    }
    if (j < t.size() && is_digit(t[j])) {
      // Far beyond any double's range; stop growing there.
      constexpr long kExponentCap = 1'000'000;
      for (; j < t.size() && is_digit(t[j]); ++j) {
        if (exponent < kExponentCap) exponent = exponent * 10 + (t[j] - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
  }
  if (digits.empty()) return 0.0;  // no digits, or only zeros

  // Value = 0.d1d2d3... * 10^(magnitude), magnitude counted from the first
  // significant digit.
  const long scale = exponent - point_shift;  // value = digits * 10^scale
  const long magnitude = static_cast<long>(digits.size()) + scale;
  double value = 0.0;
  if (magnitude > std::numeric_limits<double>::max_exponent10 + 1) {
    value = std::numeric_limits<double>::infinity();
  } else if (magnitude < std::numeric_limits<double>::min_exponent10 - 20) {
    value = 0.0;
  } else {
    std::string text = digits;
    text.push_back('e');
    text += std::to_string(scale);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return negative ? -value : value;
}

}  // namespace

const Text& checked_text(const Text& t) {
  if (t.size() > kMaxTextLength) error_stop(ErrorNumber::text_too_long, kTextCheckedText);
  return t;
}

Text hex_text(std::int32_t v) {
  if (!in_pattern_range(v)) error_stop(ErrorNumber::overflow, kTextHexRange);
  return make_text(kTextHexMemory, kTextHexMemory, [v] { return pattern_digits(v, 4); });
}

Text binary_text(std::int32_t v) {
  if (!in_pattern_range(v)) error_stop(ErrorNumber::overflow, kTextBinaryRange);
  return make_text(kTextBinaryMemory, kTextBinaryMemory, [v] { return pattern_digits(v, 1); });
}

Text format_with_pattern(const Text& pattern, double x) {
  // Find the field first: the first run of '#' not quoted by '_'.
  std::size_t field_start = Text::npos;
  std::size_t field_length = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '_') {
      ++i;
    } else if (pattern[i] == '#') {
      field_start = i;
      while (i < pattern.size() && pattern[i] == '#') ++i;
      field_length = i - field_start;
      break;
    }
  }
  if (field_start == Text::npos) error_stop(ErrorNumber::argument_out_of_range, kTextPatternNoField);
  if (!std::isfinite(x)) error_stop(ErrorNumber::argument_out_of_range, kTextPatternValue);

  return make_text(kTextPatternLength, kTextPatternMemory, [&] {
    // Literal characters, '_' quoting the one after it ('_' at the end
    // stands for itself).
    auto copy_literal = [&pattern](Text& out, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        if (pattern[i] == '_' && i + 1 < to) ++i;
        out.push_back(pattern[i]);
      }
    };
    double rounded = round_half_even(x);
    if (rounded == 0.0) rounded = 0.0;  // no "-0"
    char digits[std::numeric_limits<double>::max_exponent10 + 4];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, rounded, std::chars_format::fixed, 0);
    (void)ec;  // the buffer holds every finite double in fixed form
    const auto width = static_cast<std::size_t>(end - digits);

    Text out;
    copy_literal(out, 0, field_start);
    if (width > field_length) {
      out.push_back('%');
    } else {
      out.append(field_length - width, ' ');
    }
    out.append(digits, width);
    copy_literal(out, field_start + field_length, pattern.size());
    return out;
  });
}

double parse_number(const Text& t) {
  std::size_t i = 0;
  while (i < t.size() && is_leading_space(t[i])) ++i;
  const double value = i < t.size() && t[i] == '&' ? parse_radix(t, i) : parse_decimal(t, i);
  return value == 0.0 ? 0.0 : value;  // no negative zero
}

std::int16_t to_int16(double v) {
  const double r = round_half_even(v);
  if (!(r >= -32768.0 && r <= 32767.0)) {  // NaN too
    set_pending_error(ErrorNumber::overflow);
    return 0;
  }
  return static_cast<std::int16_t>(r);
}

double number_field(const Text& line) { return parse_number(line); }

Text text_field(const Text& line) {
  return make_text(kTextTextFieldLength, kTextTextFieldMemory, [&line] {
    std::size_t i = 0;
    while (i < line.size() && is_leading_space(line[i])) ++i;
    if (i < line.size() && line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      return line.substr(i + 1, close == Text::npos ? Text::npos : close - i - 1);
    }
    const std::size_t comma = line.find(',', i);
    return line.substr(i, comma == Text::npos ? Text::npos : comma - i);
  });
}

int find_text(int s, const Text& t, const Text& p) {
  if (s < 1) error_stop(ErrorNumber::argument_out_of_range, kTextFindTextStart);
  const auto start = static_cast<std::size_t>(s);
  if (t.empty() || start > t.size()) return 0;
  if (p.empty()) return s;
  const std::size_t found = t.find(p, start - 1);
  return found == Text::npos ? 0 : static_cast<int>(found + 1);
}

int find_any_char(int s, const Text& t, const Text& c) {
  if (s < 1) error_stop(ErrorNumber::argument_out_of_range, kTextFindAnyStart);
  const auto start = static_cast<std::size_t>(s);
  if (t.empty() || start > t.size()) return 0;
  if (c.empty()) return s;
  const std::size_t found = t.find_first_of(c, start - 1);
  return found == Text::npos ? 0 : static_cast<int>(found + 1);
}

Text upper_case(const Text& t) {
  return make_text(kTextUpperLength, kTextUpperMemory, [&t] {
    Text out = t;
    for (char& ch : out) {
      const auto b = static_cast<unsigned char>(ch);
      unsigned char u = b;
      if (b >= 'a' && b <= 'z') {
        u = static_cast<unsigned char>(b - ('a' - 'A'));
      } else {
        switch (b) {  // code-page-437 lower-case letters with an upper-case form
          case 0x84: u = 0x8E; break;  // a umlaut
          case 0x94: u = 0x99; break;  // o umlaut
          case 0x81: u = 0x9A; break;  // u umlaut
          case 0x82: u = 0x90; break;  // e acute
          case 0xA4: u = 0xA5; break;  // n tilde
          case 0x86: u = 0x8F; break;  // a ring
          case 0x87: u = 0x80; break;  // c cedilla
          default: break;
        }
      }
      ch = static_cast<char>(u);
    }
    return out;
  });
}

Text blank_text(int n) {
  if (n < 0 || n > static_cast<int>(kMaxTextLength)) error_stop(ErrorNumber::text_too_long, kTextBlankCount);
  return make_text(kTextBlankCount, kTextBlankMemory,
                   [n] { return Text(static_cast<std::size_t>(n), ' '); });
}

int first_code(const Text& t) {
  if (t.empty()) error_stop(ErrorNumber::argument_out_of_range, kTextFirstCodeEmpty);
  return static_cast<unsigned char>(t.front());
}

Text middle_text(const Text& t, int s, int n) {
  if (s < 1) error_stop(ErrorNumber::argument_out_of_range, kTextMiddleStart);
  if (n < 0) error_stop(ErrorNumber::argument_out_of_range, kTextMiddleCount);
  return make_text(kTextMiddleLength, kTextMiddleMemory, [&] {
    const auto start = static_cast<std::size_t>(s) - 1;
    if (start >= t.size()) return Text();
    return t.substr(start, static_cast<std::size_t>(n));
  });
}

int compare_text(const Text& a, const Text& b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

double round_half_even(double v) {
  if (!std::isfinite(v)) return v;
  const double below = std::floor(v);
  const double fraction = v - below;  // exact for every double
  if (fraction < 0.5) return below;
  if (fraction > 0.5) return below + 1.0;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

}  // namespace jupiter
