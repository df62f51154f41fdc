// Texts and the text functions whose exact results the programs show or test.
//
// A text is a byte string of 0 to 32750 bytes; positions count from 1. The
// functions keep no state and touch neither screen nor keyboard. An argument
// out of range ends the program through error_stop (error 5, 6 or 15); a
// text result longer than kMaxTextLength is error 15, no memory left for it
// error 14. Bad text given to parse_number, number_field or text_field is
// never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jupiter {

using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32750;

// Error locations of the text functions, 200-299, one per raising place
// (see screen/errors.hpp).
enum TextLocation : int {
  kTextCheckedText = 200,
  kTextHexRange = 201,
  kTextHexMemory = 202,
  kTextBinaryRange = 203,
  kTextBinaryMemory = 204,
  kTextPatternNoField = 210,
  kTextPatternValue = 211,
  kTextPatternLength = 212,
  kTextPatternMemory = 213,
  kTextTextFieldLength = 220,
  kTextTextFieldMemory = 221,
  kTextFindTextStart = 230,
  kTextFindAnyStart = 231,
  kTextUpperLength = 240,
  kTextUpperMemory = 241,
  kTextBlankCount = 250,
  kTextBlankMemory = 251,
  kTextFirstCodeEmpty = 260,
  kTextMiddleStart = 270,
  kTextMiddleCount = 271,
  kTextMiddleLength = 272,
  kTextMiddleMemory = 273,
};

// Ends the program with error 15 when `t` is longer than kMaxTextLength.
const Text& checked_text(const Text& t);

// Upper-case hexadecimal digits of the low 16 bits of v, no leading zeros,
// "0" for 0. v outside -65536..65535: error 6.
Text hex_text(std::int32_t v);
// Binary digits of the low 16 bits of v, most significant first, no leading
// zeros, "0" for 0. v outside -65536..65535: error 6.
Text binary_text(std::int32_t v);
// Literal text around one field of n '#' characters; '_' quotes the next
// character. x rounded (ties to even), right-justified in the field; a value
// too wide for the field is written as '%' and the value. No field, or x not
// a finite number: error 5.
Text format_with_pattern(const Text& pattern, double x);
// After leading blanks, tabs and line feeds: "&H.." "&O.." "&Q.." "&B.."
// "&.." (octal) as signed 16-bit patterns (0 when worth more than 16 bits),
// or a decimal with optional sign, fraction and exponent (E e D d). Read as
// far as the text fits (a blank ends the number); a text without digits
// gives 0, a decimal beyond the range of double gives an infinity. Never an
// error.
double parse_number(const Text& t);
// Nearest 16-bit integer, ties to even. Out of range: fills the pending error
// slot with 6 (reported at the next check point) and returns 0.
std::int16_t to_int16(double v);
// parse_number of an entered line.
double number_field(const Text& line);
// Leading blanks, tabs and line feeds skipped; a double-quoted text up to the
// next quote (or the end), otherwise the text up to the first comma.
Text text_field(const Text& line);
// 1-based position of p in t at or after s; 0 if none, t empty or s past the
// end of t; s if p is empty. s below 1: error 5.
int find_text(int s, const Text& t, const Text& p);
// 1-based position of the first byte of t at or after s that occurs in c;
// 0 if none, t empty or s past its end; s if c is empty. s below 1: error 5.
int find_any_char(int s, const Text& t, const Text& c);
// a-z to A-Z and the code-page-437 letters 84 94 81 82 A4 86 87 to
// 8E 99 9A 90 A5 8F 80; every other byte unchanged.
Text upper_case(const Text& t);
// n blanks. n negative or above 32750: error 15.
Text blank_text(int n);
// Code 0-255 of the first byte. Empty text: error 5.
int first_code(const Text& t);
// Up to n bytes of t from position s; empty if s is past the end.
// s below 1 or n negative: error 5.
Text middle_text(const Text& t, int s, int n);
// Negative, zero or positive as a sorts before, equal to or after b: by the
// first differing byte (unsigned), else by length.
int compare_text(const Text& a, const Text& b);

// Rounds to the nearest integer, a tie going to the even one.
double round_half_even(double v);

}  // namespace jupiter
