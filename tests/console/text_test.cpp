// The text functions: exact results, the errors they raise (number and
// location), and the pending error left by to_int16.
#include "screen/text.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "screen/ending.hpp"
#include "support/program_end.hpp"
#include "support/sanitizer.hpp"

namespace jupiter {
namespace {

using namespace std::string_literals;
using support::expect_end;

// Checks the text functions by tables: a test lists inputs with their expected results, walks the
// rows under a trace that names the failing one, and compares. Errors come by two routes. A
// function that raises at once throws a ProgramEnd, which expect_end hands back so that its kind,
// number and location can be compared. to_int16 instead returns 0 and leaves its error in a shared
// pending slot, from which a later check_point or text function raises it. That slot outlives a
// call, so the fixture empties it around a test; the out-of-memory test runs apart from the
// fixture, in a child process.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every test starts and ends with an empty pending error slot.
class TextTest : public ::testing::Test {
 protected:
  // Clearing on both sides keeps a test that stops at a failed assertion with 6 still pending from
  // passing that error on to the next one.
  void SetUp() override { clear_pending_error(); }
  void TearDown() override { clear_pending_error(); }
};

// Reduces a comparison result to -1, 0 or 1, so that tests rely on the sign alone: 7 gives 1 - 0 =
// 1, and -3 gives 0 - 1 = -1.
int sign_of(int v) { return (v > 0) - (v < 0); }

// Negative values show their two's complement bits: -256 is FFFFFF00 in 32 bits, of which FF00
// remains. -65536 is FFFF0000, so its low half prints as a single 0. The accepted range is -65536
// to 65535; the error table below holds the first value outside on either side.
TEST_F(TextTest, HexTextDigitsOfLow16Bits) {
  const struct {
    std::int32_t v;
    const char* expected;
  } cases[] = {
      {0, "0"},          {255, "FF"},          {4096, "1000"},      {-1, "FFFF"},
      {-32768, "8000"},  {32767, "7FFF"},      {0x81FF, "81FF"},    {10, "A"},
      {65535, "FFFF"},   {65534, "FFFE"},      {-65536, "0"},       {-65535, "1"},
      {-256, "FF00"},    {0xABCD, "ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(hex_text(c.v), c.expected);
  }
}

// Leading zeros are dropped, so 0x5200, which is 0101 0010 0000 0000, gives 15 digits and not 16.
TEST_F(TextTest, BinaryTextDigitsOfLow16Bits) {
  const struct {
    std::int32_t v;
    // A std::string and not a const char*, because some rows build their text from temporaries
    // that are gone once the table is initialised.
    std::string expected;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {2, "10"},
      {0x5200, "101001000000000"},
      {-1, std::string(16, '1')},
      {-32768, "1" + std::string(15, '0')},
      {65535, std::string(16, '1')},
      {-65536, "0"},
      {0x81FF, "1000000111111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(binary_text(c.v), c.expected);
  }
}

// The value is rounded to a whole number first, then right-aligned in the first run of '#'. A
// number wider than the run is written in full behind a '%', and a minus sign takes a place. With
// two places, 99.5 rounds to 100 and gives "%100", while 98.5 rounds to 98 and fits. An underscore
// makes the next character literal, so in "_###" only two '#' are left for the field and 3 gives
// "# 3".
TEST_F(TextTest, FormatWithPatternFieldAndLiterals) {
  const struct {
    std::string pattern;
    double x;
    std::string expected;
  } cases[] = {
      {"Item ## ", 1, "Item  1 "},
      {"Item ## ", 12, "Item 12 "},
      {"Item ## ", 100, "Item %100 "},
      {"Item ## ", 0, "Item  0 "},
      {"Item ## ", -5, "Item -5 "},
      {"Item ## ", -10, "Item %-10 "},
      {"Item ## ", 2.5, "Item  2 "},     // tie to even
      {"Item ## ", 3.5, "Item  4 "},
      {"Item ## ", 99.5, "Item %100 "},  // rounds to 100 first
      {"Item ## ", 98.5, "Item 98 "},
      {"Item ## ", -0.4, "Item  0 "},    // no "-0"
      {"#", 7, "7"},
      {"###", 1234567, "%1234567"},
      {"_###", 3, "# 3"},                // quoted '#' is not the field
      {"a_b##", 5, "ab 5"},
      {"##__", 5, " 5_"},
      {"x#_", 1, "x1_"},                 // '_' at the end stands for itself
      {"## ##", 5, " 5 ##"},             // only the first run is the field
      {"__##", 5, "_ 5"},
      {"####", 1e20, "%100000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + std::to_string(c.x));
    EXPECT_EQ(format_with_pattern(c.pattern, c.x), c.expected);
  }
}

// One '#' and kMaxTextLength - 1 literals: 5 fills the single place and the result is exactly at
// the limit. 55 does not fit and becomes "%55", two characters more, which raises error 15.
TEST_F(TextTest, FormatWithPatternResultAtTheTextLimit) {
  const std::string pattern = "#" + std::string(kMaxTextLength - 1, 'x');
  EXPECT_EQ(format_with_pattern(pattern, 5).size(), kMaxTextLength);
  const ProgramEnd end = expect_end([&] { format_with_pattern(pattern, 55); });
  EXPECT_EQ(end.kind, ProgramEnd::Kind::error);
  EXPECT_EQ(end.number, 15);
}

// The longest valid start of the text counts and the rest is ignored; with no valid start the
// result is 0. Hex, octal and binary forms are read as signed 16-bit words: &H81FF is 33279, and
// 33279 - 65536 = -32257. Digits worth more than 16 bits give 0, not a cut-off value, though
// leading zeros do not count towards that.
TEST_F(TextTest, ParseNumberForms) {
  const struct {
    std::string text;
    double expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {".", 0},
      {"+", 0},
      {" 12abc", 12},
      {"1E3", 1000},
      {"&h10", 16},
      {"&B101", 5},
      {"&HFFFF", -1},
      {"&H81FF", -32257},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&H0000FFFF", -1},  // leading zeros add no worth
      {"&H10000", 0},      // worth more than 16 bits
      {"&HFFFFF", 0},
      {"&B1111111111111111", -1},
      {"&B11111111111111111", 0},
      {"&O17", 15},
      {"&o17", 15},
      {"&Q17", 15},
      {"&q17", 15},
      {"&17", 15},         // no letter: octal
      {"&18", 1},          // 8 is no octal digit
      {"&177777", -1},
      {"&200000", 0},
      {"&b2", 0},
      {"&Hg", 0},
      {"&", 0},
      {"&H", 0},
      {"&H 1", 0},         // a blank ends the number
      {"&Hff ff", 255},
      {" &H10", 16},
      {"1 2", 1},
      {"1 E3", 1},
      {"1E 3", 1},
      {"- 5", 0},
      {"\t\n 7", 7},
      {"\r7", 0},          // only blanks, tabs and line feeds are skipped
      {"-12.5", -12.5},
      {"+3", 3},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"0.05", 0.05},
      {"00012", 12},
      {"1.2.3", 1.2},
      {"--5", 0},
      {"12,34", 12},
      {"1e3", 1000},
      {"1D2", 100},
      {"1d-2", 0.01},
      {"2E+1", 20},
      {"2e-1", 0.2},
      {"1E", 1},           // an exponent needs digits
      {"1E+", 1},
      {"1Ex", 1},
      {"1e3.5", 1000},
      {"32767.5", 32767.5},
      {"40000", 40000},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.1", 0.1},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"1e99999999999999999999", kInf},
      {"0e99999", 0},
      {"0.000", 0},
      {"1" + std::string(400, '0') + "e-400", 1},
      {"0." + std::string(400, '0') + "1e401", 1},
  };
  for (const auto& c : cases) {
    // Cuts the label to 40 characters, since the rows with 400 zeros would otherwise flood the
    // failure output.
    SCOPED_TRACE("\"" + c.text.substr(0, 40) + "\"");
    // Compared without tolerance, so the text 0.1 must give the very double the literal 0.1 gives.
    // The last two rows need digits and exponent weighed together: a 1 with 400 zeros alone
    // overflows to infinity, yet with e-400 it is 1.
    EXPECT_EQ(parse_number(c.text), c.expected);
  }
}

TEST_F(TextTest, ParseNumberGivesNoNegativeZero) {
  for (const std::string text : {"-0", "-0.0", "-", "-1e-400", "-abc"}) {
    SCOPED_TRACE(text);
    const double v = parse_number(text);
    EXPECT_EQ(v, 0.0);
    // The sign needs its own check, because -0.0 == 0.0 holds and the comparison above would
    // accept a negative zero.
    EXPECT_FALSE(std::signbit(v));
  }
}

TEST_F(TextTest, ParseNumberNeverRaisesAnError) {
  // Garbage of every byte value, and a text at the limit.
  std::string all_bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  EXPECT_NO_THROW(parse_number(all_bytes));
  EXPECT_NO_THROW(parse_number(std::string(kMaxTextLength, '9')));
  // Holds only while kMaxTextLength is at least 309: the largest double is about 1.8e308, so 308
  // nines are still finite.
  EXPECT_EQ(parse_number(std::string(kMaxTextLength, '9')), kInf);
  // Rules out the second error route as well: nothing thrown above, and nothing left for a later
  // check point.
  EXPECT_EQ(pending_error(), 0);
}

TEST_F(TextTest, NumberFieldIsParseNumberOfTheLine) {
  const std::string lines[] = {"  40000", "&HFFFF", "", "12, 34", "-3.25e1x"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(number_field(line), parse_number(line));
  }
  // A fixed value, since the loop would also pass if both functions were wrong in the same way.
  EXPECT_EQ(number_field("-3.25e1x"), -32.5);
}

// The rows include values on which floor(v + 0.5) fails. 0.49999999999999994 is the double just
// below 0.5, and adding 0.5 rounds to 1. 4503599627370497 is 2^52 + 1, where doubles are 1 apart,
// so adding 0.5 would move it to the next even number.
TEST_F(TextTest, RoundHalfEven) {
  const struct {
    double v;
    double expected;
  } cases[] = {
      {0.5, 0},    {1.5, 2},    {2.5, 2},     {3.5, 4},      {-0.5, 0},  {-1.5, -2},
      {-2.5, -2},  {0.4, 0},    {0.6, 1},     {-0.6, -1},    {2.5000001, 3},
      {0.49999999999999994, 0}, {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300}, {kInf, kInf}, {-kInf, -kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(round_half_even(c.v), c.expected);
  }
}

// Rounding comes before the range check: 32767.4 becomes 32767 and -32768.5 ties to the even
// -32768, so both fit although they lie outside the 16-bit limits as given.
TEST_F(TextTest, ToInt16InRange) {
  const struct {
    double v;
    std::int16_t expected;
  } cases[] = {
      {2.5, 2},          {3.5, 4},           {-2.5, -2},        {-3.5, -4},
      {0.5, 0},          {1.5, 2},           {-0.5, 0},         {0, 0},
      {32767, 32767},    {32767.4, 32767},   {32766.5, 32766},  {-32768, -32768},
      {-32768.4, -32768}, {-32768.5, -32768}, {1e-300, 0},       {12.49, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(to_int16(c.v), c.expected);
    EXPECT_EQ(pending_error(), 0);
  }
}

// The other side of the same rule: 32767.5 ties to the even 32768 and -32768.6 rounds to -32769,
// so neither fits.
TEST_F(TextTest, ToInt16OutOfRangeIsReportedAtTheNextCheckPoint) {
  const double cases[] = {32767.5, 32768, -32768.6, -32769, 40000, 1e300, kInf, -kInf, kNaN};
  for (const double v : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(to_int16(v), 0);
    EXPECT_EQ(pending_error(), 6);
    // The location comes from the argument of check_point, not from the conversion that failed.
    // Raising also empties the slot, which the checks after it confirm.
    const ProgramEnd end = expect_end([] { check_point(123); });
    EXPECT_EQ(end.kind, ProgramEnd::Kind::error);
    EXPECT_EQ(end.number, 6);
    EXPECT_EQ(end.location, 123);
    EXPECT_EQ(pending_error(), 0);
    EXPECT_NO_THROW(check_point(124));  // reported once
  }
}

TEST_F(TextTest, TypedNumberTooBigForAWord) {
  // The typed 40000 of a command number: no error until the check point.
  EXPECT_EQ(to_int16(number_field("40000")), 0);
  // 40000 is a valid double, so number_field accepts it; only the conversion to 16 bits left the
  // error raised here.
  const ProgramEnd end = expect_end([] { check_point(777); });
  EXPECT_EQ(end.number, 6);
  EXPECT_EQ(end.location, 777);
}

TEST_F(TextTest, PendingErrorWinsOverALaterTextError) {
  to_int16(40000);
  // Start 0 is itself an error 5, so getting 6 shows that the pending slot is looked at before the
  // arguments. The location is still one of the text functions' own, 200 to 299.
  const ProgramEnd end = expect_end([] { find_text(0, "abc", "b"); });
  EXPECT_EQ(end.number, 6);
  EXPECT_GE(end.location, 200);
  EXPECT_LE(end.location, 299);
  EXPECT_EQ(pending_error(), 0);
}

// Leading blanks, tabs and line feeds are skipped. A quote at that point opens a field that runs
// to the next quote, commas included; otherwise the field runs to the comma. A doubled quote is no
// escape, so "a""b" gives just a.
TEST_F(TextTest, TextFieldOfEnteredLines) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {"  12, 34", "12"},
      {",", ""},
      {"\"a,b\"", "a,b"},
      {"\"abc", "abc"},        // no closing quote: to the line end
      {" \t\n\"x\"y", "x"},
      {"abc  ,d", "abc  "},     // trailing blanks kept
      {"", ""},
      {"   ", ""},
      {"a\"b,c", "a\"b"},       // a quote inside is ordinary
      {"\"\"", ""},
      {"12", "12"},
      {" \r12", "\r12"},        // carriage return is not skipped
      {"\"a\"\"b\"", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(text_field(c.line), c.expected);
  }
}

// Positions count from 1 and refer to the whole text, not to the start given. 0 means not found.
// An empty pattern is found at the start position itself, but only while that lies within the
// text: start 3 in "abc" gives 3, start 4 gives 0.
TEST_F(TextTest, FindText) {
  const struct {
    int s;
    // Rows with a zero byte need the s suffix: a plain "\0" would convert to an empty string,
    // which is found at 1 instead of 2.
    std::string t, p;
    int expected;
  } cases[] = {
      {1, "abcabc", "ca", 3},  {1, "", "x", 0},        {1, "abc", "", 1},
      {4, "abcabc", "abc", 4}, {2, "abcabc", "abc", 4}, {5, "abcabc", "abc", 0},
      {6, "abcabc", "c", 6},   {7, "abcabc", "c", 0},   {3, "abc", "", 3},
      {4, "abc", "", 0},       {1, "", "", 0},          {1, "ABC", "b", 0},
      {1, "abc", "abcd", 0},   {1, "a\0b"s, "\0"s, 2},  {1, "x@@y", "@@", 2},
      {1000, "abc", "a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t + " / " + c.p + " / " + std::to_string(c.s));
    EXPECT_EQ(find_text(c.s, c.t, c.p), c.expected);
  }
}

// The second text is a set of characters, not a sequence: "NA" in "DCL.QRAN" gives 7, where the A
// stands, ahead of the N at 8.
TEST_F(TextTest, FindAnyChar) {
  const struct {
    int s;
    std::string t, c;
    int expected;
  } cases[] = {
      {1, "DCL.QRAN", "Q", 5},     {1, "DCL.QRAN", "\0Q"s, 5},  // PgDn: 0 and 81
      {1, "DCL.QRAN", "q", 0},     {1, "DCL.QRAN", "NA", 7},
      {6, "DCL.QRAN", "Q", 0},     {8, "DCL.QRAN", "N", 8},
      {9, "DCL.QRAN", "N", 0},     {1, "", "Q", 0},
      {3, "abc", "", 3},           {4, "abc", "", 0},
      {1, "a\xFF", "\xFF", 2},     {1, "DCL.QRAN", "\0"s, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t + " / " + std::to_string(c.s));
    EXPECT_EQ(find_any_char(c.s, c.t, c.c), c.expected);
  }
}

TEST_F(TextTest, UpperCaseExamples) {
  EXPECT_EQ(upper_case("nav"), "NAV");
  EXPECT_EQ(upper_case("Nav1"), "NAV1");
  EXPECT_EQ(upper_case(""), "");
  EXPECT_EQ(upper_case("a\0z"s), "A\0Z"s);
}

TEST_F(TextTest, UpperCaseEveryByte) {
  // Together with a to z, added below, this is the full list of bytes that may change; a byte
  // absent from it must come back as it was.
  std::map<unsigned char, unsigned char> changed = {
      {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
      {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80},
  };
  for (unsigned char b = 'a'; b <= 'z'; ++b) changed[b] = static_cast<unsigned char>(b - 32);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto byte = static_cast<unsigned char>(b);
    const auto it = changed.find(byte);
    const unsigned char expected = it == changed.end() ? byte : it->second;
    const Text out = upper_case(Text(1, static_cast<char>(byte)));
    // An assertion that stops the test, because out[0] is read next.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), expected);
  }
}

// Both ends of the accepted range, 0 and the limit; one step beyond either raises 15 in the error
// table.
TEST_F(TextTest, BlankText) {
  EXPECT_EQ(blank_text(0), "");
  EXPECT_EQ(blank_text(3), "   ");
  EXPECT_EQ(blank_text(static_cast<int>(kMaxTextLength)), std::string(kMaxTextLength, ' '));
}

// The byte is read as unsigned, so 0xFF gives 255 and not -1. A leading zero byte is a valid code
// 0, unlike an empty text, which raises error 5.
TEST_F(TextTest, FirstCode) {
  EXPECT_EQ(first_code("A"), 65);
  EXPECT_EQ(first_code("\xFFx"), 255);
  EXPECT_EQ(first_code("\0x"s), 0);
  EXPECT_EQ(first_code("\x81"), 129);
}

// Positions count from 1. A count reaching past the end is cut, so 10 characters from 5 of
// "abcdef" give "ef", and a start past the end gives an empty text, not an error.
TEST_F(TextTest, MiddleText) {
  const struct {
    std::string t;
    int s, n;
    std::string expected;
  } cases[] = {
      {"abcdef", 2, 3, "bcd"}, {"abcdef", 5, 10, "ef"}, {"abcdef", 7, 1, ""},
      {"abcdef", 6, 1, "f"},   {"abc", 1, 0, ""},       {"", 1, 5, ""},
      {"abc", 100000, 2, ""},  {"abcdef", 1, 6, "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t + " / " + std::to_string(c.s) + " / " + std::to_string(c.n));
    EXPECT_EQ(middle_text(c.t, c.s, c.n), c.expected);
  }
}

// Bytes compare as unsigned, so 0x80, which is 128, sorts after "a", 97. When one text begins the
// other, the shorter is the lesser.
TEST_F(TextTest, CompareText) {
  const struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"a", "b", -1},   {"b", "a", 1},       {"abc", "abc", 0}, {"ab", "abc", -1},
      {"abc", "ab", 1}, {"", "", 0},         {"", "a", -1},     {"\x80", "a", 1},  // unsigned
      {"a", "A", 1},    {"abd", "abc", 1},   {"a\0"s, "a", 1},  {"\xFF", "\x7F", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(sign_of(compare_text(c.a, c.b)), c.sign);
  }
}

TEST_F(TextTest, CheckedText) {
  const Text at_limit(kMaxTextLength, 'x');
  // Comparing addresses shows that the argument itself comes back by reference, not a copy, so the
  // result lives only as long as the text passed in.
  EXPECT_EQ(&checked_text(at_limit), &at_limit);
  const ProgramEnd end = expect_end([] { checked_text(Text(kMaxTextLength + 1, 'x')); });
  EXPECT_EQ(end.kind, ProgramEnd::Kind::error);
  EXPECT_EQ(end.number, 15);
}

// Every raising place: its error number, and a location of its own in the
// text functions' range (the same place always giving the same number).
TEST_F(TextTest, ErrorsAndTheirLocations) {
  const struct {
    // The key of the location check: rows with one name must raise at one location, and rows with
    // different names at different ones. A new raising place therefore needs a new name here.
    const char* place;
    // The middle_text call with start 0 and count -1 breaks both rules but is listed under the
    // start, so the start must be checked before the count.
    std::function<void()> call;
    int number;
  } cases[] = {
      {"hex range", [] { hex_text(65536); }, 6},
      {"hex range", [] { hex_text(-65537); }, 6},
      {"hex range", [] { hex_text(std::numeric_limits<std::int32_t>::max()); }, 6},
      {"hex range", [] { hex_text(std::numeric_limits<std::int32_t>::min()); }, 6},
      {"binary range", [] { binary_text(65536); }, 6},
      {"binary range", [] { binary_text(-65537); }, 6},
      {"pattern field", [] { format_with_pattern("Item ", 1); }, 5},
      {"pattern field", [] { format_with_pattern("", 1); }, 5},
      {"pattern field", [] { format_with_pattern("_#", 1); }, 5},
      {"pattern value", [] { format_with_pattern("##", kInf); }, 5},
      {"pattern value", [] { format_with_pattern("##", kNaN); }, 5},
      {"find start", [] { find_text(0, "abc", "a"); }, 5},
      {"find start", [] { find_text(-1, "", ""); }, 5},
      {"find any start", [] { find_any_char(0, "abc", "a"); }, 5},
      {"find any start", [] { find_any_char(-5, "", ""); }, 5},
      {"blank count", [] { blank_text(-1); }, 15},
      {"blank count", [] { blank_text(static_cast<int>(kMaxTextLength) + 1); }, 15},
      {"first code", [] { first_code(""); }, 5},
      {"middle start", [] { middle_text("abc", 0, 1); }, 5},
      {"middle start", [] { middle_text("abc", 0, -1); }, 5},
      {"middle count", [] { middle_text("abc", 1, -1); }, 5},
      {"checked", [] { checked_text(Text(kMaxTextLength + 1, ' ')); }, 15},
      {"upper length", [] { upper_case(Text(kMaxTextLength + 1, 'a')); }, 15},
  };
  std::map<std::string, int> location_of_place;
  std::map<int, std::string> place_of_location;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    // An error left by an earlier row would be raised in place of this row's own.
    clear_pending_error();
    const ProgramEnd end = expect_end(c.call);
    EXPECT_EQ(end.kind, ProgramEnd::Kind::error);
    EXPECT_EQ(end.number, c.number);
    EXPECT_GE(end.location, 200);
    EXPECT_LE(end.location, 299);
    // emplace keeps an existing entry, so the second "hex range" row gets back the location stored
    // by the first, and the comparison below tests one against the other.
    const auto [it, fresh] = location_of_place.emplace(c.place, end.location);
    EXPECT_EQ(it->second, end.location) << "one place, one location";
    // The same check the other way round: a location already stored under another name shows that
    // two places share it.
    const auto [jt, unused] = place_of_location.emplace(end.location, c.place);
    EXPECT_EQ(jt->second, c.place) << "location " << end.location << " shared";
    (void)fresh;
    (void)unused;
  }
}

// Keeps the blocks that fill the address space in reach of the optimiser's
// view, so that their allocations are made.
void* volatile g_sink = nullptr;

// No memory left for a text: error 14. Run in a child whose address space is
// capped and then filled, so that the text's allocation really fails.
TEST(TextDeathTest, NoMemoryLeftForATextIsError14) {
  if (support::kSanitizedAddressSpace) {
    GTEST_SKIP() << "sanitizer build: its allocator deadlocks when a capped address space runs out";
  }
  // This style starts the child by running the test program afresh, not by carrying on from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
          // The first number in statm is the process's total size in pages. The cap is that size
          // plus 64 MiB: 2000 pages of 4096 bytes would give 8192000 + 67108864 = 75300864 bytes.
          // Without a page count the child stops with code 100.
          if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
          std::fclose(statm);
        }
        if (pages == 0) std::_Exit(100);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         (64u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(101);
        for (std::size_t chunk = 1u << 20; chunk >= 16; chunk /= 2) {
          // Takes blocks of one size until none is left, then the outer loop halves the size, from
          // 1 MiB down to 16 bytes, to fill the smaller gaps. Nothing is freed; the memory goes
          // when the child exits.
          for (;;) {
            void* block = std::malloc(chunk);
            if (block == nullptr) break;
            g_sink = block;
          }
        }
        try {
          blank_text(static_cast<int>(kMaxTextLength));
        } catch (const ProgramEnd& end) {
          // The exit code is the child's report: the error number if kind and location are right,
          // 102 for any other ProgramEnd, and 103 if blank_text returned. _Exit skips exit
          // handlers and static destructors, which might need memory that is no longer there.
          std::_Exit(end.kind == ProgramEnd::Kind::error && end.location >= 200 &&
                             end.location <= 299
                         ? end.number
                         : 102);
        }
        std::_Exit(103);
      },
      ::testing::ExitedWithCode(14), "");
}

}  // namespace
}  // namespace jupiter
