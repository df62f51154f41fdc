// sendbin run whole, in-process: its screens compared row by row (text and
// colours) and its wire bytes byte by byte, against a scripted receiver on a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/little_endian.hpp"
#include "link/message_line.hpp"
#include "sendbin/sendbin.hpp"
#include "sendbin_fixture.hpp"

namespace jupiter::sendbin_testing {
namespace {

const std::string kTitle = "Send formatted binary commands to Jupiter GPS Rx";
const std::string kCommandPrompt = "Command Number / Msg ID.  (decimal)   ";
const std::string kFlagsPrompt = "Flags - Disconnect Connect Logging Query Request Ack Nak  D/C/L/Q/R/A/N";
const std::string kFlagsEnd = "[rtn] to end    ";
const std::string kDataPrompt = "Input data items  (decimal)    [rtn] alone  to end";
const std::string kBlankRow(80, ' ');

// Two-byte keys: 0 and the scan code.
Text scan(int code) { return Text{'\0', static_cast<char>(code)}; }
const Text kPgDn = scan(81);
const Text kIns = scan(82);
const Text kF1 = scan(59);
const Text kF7 = scan(65);
const Text kF9 = scan(67);
const Text kF10 = scan(68);
const Text kAltC = scan(46);

struct ExpectedRow {
  int row;
  std::string text;
  std::string colors;
};

void expect_rows(const Screen& s, const std::vector<ExpectedRow>& rows, const std::string& where) {
  for (const ExpectedRow& r : rows) {
    EXPECT_EQ(s.row_text(r.row), r.text) << where << ", row " << r.row;
    EXPECT_EQ(cells_colors(s, r.row, 1, 80), r.colors) << where << ", colours of row " << r.row;
  }
}

// Every row of the screen; rows not named are blank in colour `blank`.
void expect_screen(const Screen& s, std::vector<ExpectedRow> rows, char blank, const std::string& where) {
  std::vector<ExpectedRow> all;
  for (int r = 1; r <= kRows; ++r) {
    ExpectedRow e{r, kBlankRow, repeat(blank, 80)};
    for (const ExpectedRow& x : rows) {
      if (x.row == r) e = x;
    }
    all.push_back(e);
  }
  expect_rows(s, all, where);
}

// ---------------------------------------------------------------------------
// Start: title, attempt numbers, " Set to NAV Format".

struct StartCase {
  const char* name;
  int answer_on;
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class SendbinStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SendbinStart, TitleAttemptNumbersAndNavFormat) {
  ReceiverScript script;
  script.answer_on = GetParam().answer_on;
  SendbinHarness h(script);
  const int code = h.run([](Runtime& rt) {
    SendbinRun run(rt);
    run.start();
  });
  EXPECT_EQ(code, 0);

  // Every attempt is shown as a number item in colour 15.
  const int attempts = h.receiver().attempts();
  EXPECT_EQ(attempts, GetParam().answer_on);
  std::string numbers;
  for (int i = 1; i <= attempts; ++i) numbers += " " + std::to_string(i) + " ";
  const std::string row6 = numbers + " Set to NAV Format";
  const std::vector<ExpectedRow> rows = {
      {5, row_of({{15, kTitle}}), colors_of('7', {{15, repeat('F', 48)}})},
      {6, row_of({{1, row6}}),
       colors_of('7', {{1, repeat('F', static_cast<int>(numbers.size()))},
                       {static_cast<int>(numbers.size()) + 1, repeat('A', 18)}})},
  };
  expect_screen(h.screen(), rows, '7', "after the start");
  EXPECT_EQ(h.screen().cursor, (Pos{7, 1}));
  EXPECT_EQ(h.console().color(), 7);

  // Nine bytes per attempt and nothing else.
  std::string wire;
  for (int i = 0; i < attempts; ++i) wire += attempt_bytes();
  EXPECT_EQ(hex(h.receiver().wire()), hex(wire));
}

INSTANTIATE_TEST_SUITE_P(Answers, SendbinStart,
                         ::testing::Values(StartCase{"first_attempt", 1}, StartCase{"third_attempt", 3}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---------------------------------------------------------------------------
// Passes: the worked examples and the entry rules, one run of seven passes.

struct PassCase {
  const char* what;
  PassKeys keys;
  std::string typed;      // the command number line as echoed at row 8, column 43
  std::string number;     // the number item at row 8, column 59
  std::string echo;       // the accepted flag keys at row 11, column 26
  std::string binary;     // the flags word at row 11, column 60
  std::string label;      // the last item label at row 13, column 60
  std::string display;    // row 20 as it reads after the pass (trailing blanks cut)
  std::string bytes;      // the message on the wire
};

PassKeys with_end(PassKeys p, const Text& last_item) {
  // Replace the final empty item line by `last_item` and Enter.
  p.keys.pop_back();
  p.type(last_item + "\r");
  return p;
}

std::vector<PassCase> example_passes() {
  return {
      {"command 7, Q, sequence 0, no data", PassKeys::message("7", {"Q"}, {}), "7", " 7 ", "Q", "100000000000",
       "Item  1 ", "81FF 7 0 800 75FA", "FF 81 07 00 00 00 00 08 FA 75"},
      {"three data words of 30000, sequence 1", PassKeys::message("5", {}, {"30000", "30000", "30000"}), "5", " 5 ",
       "", "1", "Item  4 ", "81FF 5 3 1 7DF8    7530 7530 7530 A070",
       "FF 81 05 00 03 00 01 00 F8 7D 30 75 30 75 30 75 70 A0"},
      {"leading blanks and letters after the number; D twice; item fields; blank line ends",
       with_end(PassKeys::message("  12abc", {"d", "D"}, {"abc", "7,8", "\"12\"", "-1"}), "   "), "  12abc", " 12 ",
       "DD", "1000000000000010", "Item  5 ", "81FF C 4 8002 FDEF    0 7 C FFFF FFEE0",
       "FF 81 0C 00 04 00 02 80 EF FD 00 00 07 00 0C 00 FF FF EE FF"},
      {"2.5 rounds to 2; lower-case letters; a comma first ends the items",
       with_end(PassKeys::message("2.5", {"d", "c", "l", "q", "r", "a", "n"}, {}), ",5"), "2.5", " 2 ", "DCLQRAN",
       "1110111100000011", "Item  1 ", "81FF 2 0 EF03 8EFC    0 7 C FFFF FFEE0", "FF 81 02 00 00 00 03 EF FC 8E"},
      {"1.5 rounds to 2; two-byte keys count for their scan-code character; '.', x, Esc, F1 ignored",
       PassKeys::message("1.5", {kPgDn, kIns, kF7, kF9, kF10, kAltC, ".", "x", "\x1b", kF1}, {}), "1.5", " 2 ",
       kPgDn + kIns + kF7 + kF9 + kF10 + kAltC, "1101111000000100", "Item  1 ",
       "81FF 2 0 DE04 9FFB    0 7 C FFFF FFEE0", "FF 81 02 00 00 00 04 DE FB 9F"},
      {"&H533 with R, sequence 5, items 0 0 1", PassKeys::message("&H533", {"R"}, {"0", "0", "1"}), "&H533",
       " 1331 ", "R", "10000000101", "Item  4 ", "81FF 533 3 405 74C6    0 0 1 FFFFFFEE0",
       "FF 81 33 05 03 00 05 04 C6 74 00 00 00 00 01 00 FF FF"},
  };
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(SendbinPasses, ExamplesAndEntryRulesScreenByScreen) {
  SendbinHarness h;
  const std::vector<PassCase> cases = example_passes();
  for (const PassCase& c : cases) h.add_pass(c.keys);
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  EXPECT_FALSE(h.ran_out_of_input());
  ASSERT_EQ(h.passes_seen(), cases.size());

  std::string wire;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PassCase& c = cases[i];
    const Screen& s = h.after_pass(i + 1);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cells_text(s, 8, 43, static_cast<int>(c.typed.size())), c.typed);
    EXPECT_EQ(trimmed(cells_text(s, 8, 59, 22)), trimmed(c.number));
    const int number_cells = static_cast<int>(c.number.size());
    EXPECT_EQ(cells_colors(s, 8, 59, number_cells), repeat('E', number_cells));
    EXPECT_EQ(s.row_text(11), row_of({{10, kFlagsEnd}, {26, c.echo}, {60, c.binary}}));
    EXPECT_EQ(cells_colors(s, 11, 26, static_cast<int>(c.echo.size())), repeat('E', static_cast<int>(c.echo.size())));
    EXPECT_EQ(cells_colors(s, 11, 60, static_cast<int>(c.binary.size())),
              repeat('E', static_cast<int>(c.binary.size())));
    EXPECT_EQ(cells_text(s, 13, 60, 8), c.label);
    EXPECT_EQ(trimmed(s.row_text(20)), c.display);
    EXPECT_EQ(cells_colors(s, 20, 1, static_cast<int>(c.display.size())),
              repeat('D', static_cast<int>(c.display.size())));
    wire += c.bytes + " ";
  }
  wire.pop_back();
  EXPECT_EQ(hex(h.message_bytes()), wire);

  // The first pass, whole: the title and the handshake are gone, one copy of
  // the received line (the key was already waiting), colour 7 throughout.
  expect_screen(h.after_pass(1),
                {
                    {7, row_of({{1, "@@"}}), repeat('7', 80)},
                    {8, row_of({{5, kCommandPrompt}, {43, "7"}, {59, " 7 "}}), colors_of('7', {{59, "EEE"}})},
                    {10, row_of({{5, kFlagsPrompt}}), repeat('7', 80)},
                    {11, row_of({{10, kFlagsEnd}, {26, "Q"}, {60, "100000000000"}}),
                     colors_of('7', {{26, "E"}, {60, repeat('E', 12)}})},
                    {13, row_of({{5, kDataPrompt}, {60, "Item  1 "}}), repeat('7', 80)},
                    {20, row_of({{1, "81FF 7 0 800 75FA    "}}), colors_of('7', {{1, repeat('D', 21)}})},
                },
                '7', "first pass");
  EXPECT_EQ(h.after_pass(1).cursor, (Pos{21, 1}));

  // The second pass begins in colour 12, which the sending step left set:
  // the blanked rows 2 to 13 and the copy are light red, the entry texts
  // grey; the data words are marked by " Data " in colour 10 at row 21.
  expect_screen(h.after_pass(2),
                {
                    {2, kBlankRow, repeat('C', 80)},
                    {3, kBlankRow, repeat('C', 80)},
                    {4, kBlankRow, repeat('C', 80)},
                    {5, kBlankRow, repeat('C', 80)},
                    {6, kBlankRow, repeat('C', 80)},
                    {7, row_of({{1, "@@"}}), repeat('C', 80)},
                    {8, row_of({{5, kCommandPrompt}, {43, "5"}, {59, " 5 "}}),
                     colors_of('C', {{5, repeat('7', 39)}, {59, "EEE"}})},
                    {9, kBlankRow, repeat('C', 80)},
                    {10, row_of({{5, kFlagsPrompt}}), repeat('7', 80)},
                    {11, row_of({{10, kFlagsEnd}, {60, "1"}}), colors_of('7', {{60, "E"}})},
                    {12, kBlankRow, repeat('C', 80)},
                    {13, row_of({{5, kDataPrompt}, {60, "Item  4 "}}),
                     colors_of('C', {{5, repeat('7', 50)}, {60, repeat('7', 20)}})},
                    {20, row_of({{1, "81FF 5 3 1 7DF8    7530 7530 7530 A070"}}),
                     colors_of('7', {{1, repeat('D', 38)}})},
                    {21, row_of({{1, " Data "}}), colors_of('7', {{1, "AAAAAA"}})},
                },
                '7', "second pass");
  EXPECT_EQ(h.after_pass(2).cursor, (Pos{21, 7}));

  // Command number 0: nothing at row 8, column 59, the screen kept, the
  // cursor handed back at row 24, column 1.
  const Screen& end = h.screen();
  EXPECT_EQ(end.row_text(8), row_of({{5, kCommandPrompt}, {43, "0"}}));
  EXPECT_EQ(trimmed(end.row_text(20)), cases.back().display);
  EXPECT_EQ(end.row_text(21), row_of({{1, " Data "}}));
  EXPECT_EQ(end.row_text(11), kBlankRow);
  EXPECT_EQ(end.cursor, (Pos{24, 1}));
}

TEST(SendbinPasses, AScriptLineShowsTheWordsRowTwentyShowsForTheSameTypedMessage) {
  // The same messages typed pass by pass and written as script lines: the
  // script's words (sendbin --dry-run, and each line of --send) are the
  // words of row 20, with the same sequence numbers.
  const struct {
    PassKeys keys;
    const char* line;
  } cases[] = {
      {PassKeys::message("1331", {"R"}, {"0", "0", "1"}), "1331 R 0 0 1"},
      {PassKeys::message("7", {"q"}, {}), "7 Q"},
      {PassKeys::message("-600", {"D"}, {}), "-600 D"},
      {PassKeys::message("5", {}, {"30000", "30000", "30000"}), "5 - 30000 30000 30000"},
      {PassKeys::message("1303", {"R", "A", "N"}, {"-1", "32767"}), "0x517 RAN 0xFFFF 32767"},
  };
  SendbinHarness h;
  for (const auto& c : cases) h.add_pass(c.keys);
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    const ParsedLine parsed = parse_message_line(cases[i].line);
    ASSERT_TRUE(parsed.message.has_value()) << parsed.problem;
    const SteeredMessage steered = steer_header_checksum(*parsed.message, static_cast<int>(i));
    EXPECT_FALSE(steered.moved);
    // Row 20 is not blanked between passes: an earlier, longer line's tail
    // stays behind the new words.
    const std::string words = message_row_text(steered.message);
    EXPECT_EQ(h.after_pass(i + 1).row_text(20).substr(0, words.size()), words);
  }
  EXPECT_EQ(trimmed(message_row_text(Message{1331, 0x0400, {0, 0, 1}})), "81FF 533 3 400 74CB    0 0 1 FFFF");
}

TEST(SendbinPasses, NegativeCommandNumberAndDFlag) {
  SendbinHarness h;
  h.add_pass(PassKeys::message("-600", {"D"}, {}));
  h.add_pass(PassKeys::command_only("-0"));
  EXPECT_EQ(h.run(sendbin), 0);
  ASSERT_EQ(h.passes_seen(), 1U);
  const Screen& s = h.after_pass(1);
  EXPECT_EQ(s.row_text(8), row_of({{5, kCommandPrompt}, {43, "-600"}, {59, "-600 "}}));
  EXPECT_EQ(s.row_text(11), row_of({{10, kFlagsEnd}, {26, "D"}, {60, "1000000000000000"}}));
  EXPECT_EQ(s.row_text(20), row_of({{1, "81FF FDA8 0 8000 59    "}}));
  EXPECT_EQ(hex(h.message_bytes()), "FF 81 A8 FD 00 00 00 80 59 00");
}

// N = 0 after a pass with data: ten bytes, no " Data " written, row 21 and
// the tail of row 20 keep what the earlier pass wrote.
TEST(SendbinPasses, NoDataWordsSendsTenBytesAndWritesNoDataLabel) {
  SendbinHarness h;
  h.add_pass(PassKeys::message("1331", {"R"}, {"0", "0", "1"}));
  h.add_pass(PassKeys::message("7", {}, {}));
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  ASSERT_EQ(h.passes_seen(), 2U);
  const Screen& s = h.after_pass(2);
  EXPECT_EQ(s.row_text(20), row_of({{1, "81FF 7 0 1 7DF9        0 0 1 FFFF"}}));
  EXPECT_EQ(s.row_text(21), row_of({{1, " Data "}}));
  EXPECT_EQ(s.cursor, (Pos{21, 1}));
  const std::string second = h.message_bytes().substr(18);
  EXPECT_EQ(hex(second), "FF 81 07 00 00 00 01 00 F9 7D");
}

// Eleven data words of four digits with a message ID, flags word and header
// checksum of four digits fill row 20 exactly; the data checksum goes to
// row 21, column 1, where " Data " is then written over it.
TEST(SendbinPasses, FullLengthDisplayLinePutsDataChecksumUnderDataLabel) {
  const std::vector<Text> items = {"4369",   "8738",   "13107",  "17476",  "21845", "26214",
                                   "30583", "-30584", "-26215", "-21846", "-17477"};
  const std::string row20 = "81FF 1234 B 8000 EBC2    1111 2222 3333 4444 5555 6666 7777 8888 9999 AAAA BBBB ";
  ASSERT_EQ(row20.size(), 80U);

  // The entry and display steps alone: the checksum as shown.
  {
    SendbinHarness h;
    PassKeys keys = PassKeys::message("4660", {"D"}, items);
    keys.keys.erase(keys.keys.begin());  // no "Any key to continue" wait here
    h.add_pass(keys);
    EXPECT_EQ(h.run([](Runtime& rt) {
      SendbinRun run(rt);
      run.start();
      run.read_command_number();
      run.read_flags(run.sequence());
      run.read_data_words();
      run.show_message_words();
    }),
              0);
    const Screen& s = h.screen();
    EXPECT_EQ(s.row_text(20), row20);
    EXPECT_EQ(cells_colors(s, 20, 1, 80), repeat('D', 80));
    EXPECT_EQ(s.row_text(21), row_of({{1, "999E"}}));
    EXPECT_EQ(cells_colors(s, 21, 1, 4), "DDDD");
    EXPECT_EQ(s.cursor, (Pos{22, 1}));
    EXPECT_EQ(h.message_bytes(), "");
  }
  // The whole pass: " Data " over the checksum, and 34 bytes on the wire.
  {
    SendbinHarness h;
    h.add_pass(PassKeys::message("4660", {"D"}, items));
    h.add_pass(PassKeys::command_only("0"));
    EXPECT_EQ(h.run(sendbin), 0);
    ASSERT_EQ(h.passes_seen(), 1U);
    const Screen& s = h.after_pass(1);
    EXPECT_EQ(s.row_text(20), row20);
    EXPECT_EQ(s.row_text(21), row_of({{1, " Data "}}));
    EXPECT_EQ(cells_colors(s, 21, 1, 7), "AAAAAA7");
    EXPECT_EQ(cells_text(s, 13, 60, 8), "Item 12 ");
    EXPECT_EQ(hex(h.message_bytes()),
              "FF 81 34 12 0B 00 00 80 C2 EB 11 11 22 22 33 33 44 44 55 55 66 66 77 77 88 88 99 99 AA AA BB BB 9E 99");
  }
}

// ---------------------------------------------------------------------------
// Ends at the first command number.

struct EndCase {
  const char* name;
  Text line;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class SendbinFirstCommandEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SendbinFirstCommandEnds, NothingSentCursorAtRow24) {
  SendbinHarness h;
  h.add_pass(PassKeys::command_only(GetParam().line));
  EXPECT_EQ(h.run(sendbin), 0);
  EXPECT_FALSE(h.ran_out_of_input());
  EXPECT_EQ(h.passes_seen(), 0U);
  EXPECT_EQ(h.message_bytes(), "");
  const Screen& s = h.screen();
  EXPECT_EQ(s.row_text(8), row_of({{5, kCommandPrompt}, {43, GetParam().line}}));
  for (int row : {10, 11, 13, 20, 21}) EXPECT_EQ(s.row_text(row), kBlankRow) << "row " << row;
  EXPECT_EQ(s.cursor, (Pos{24, 1}));
}

INSTANTIATE_TEST_SUITE_P(Lines, SendbinFirstCommandEnds,
                         ::testing::Values(EndCase{"zero", "0"}, EndCase{"minus_zero", "-0"},
                                           EndCase{"not_a_number", "abc"}, EndCase{"empty", ""},
                                           EndCase{"blanks", "   "}, EndCase{"rounds_to_zero", "0.4"}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---------------------------------------------------------------------------
// Error stops during entry: nothing of that message goes out.

// The report row of error `number` at `location`.
std::string report_of(ErrorNumber number, int location) {
  return "Error " + std::to_string(number_of(number)) + " at pgm-ctr: " + std::to_string(location);
}

struct ErrorCase {
  const char* name;
  PassKeys failing;
  int report_row;
  std::string report;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class SendbinEntryErrors : public ::testing::TestWithParam<ErrorCase> {};

std::vector<Text> eleven_items() {
  std::vector<Text> v;
  for (int i = 1; i <= 11; ++i) v.push_back(std::to_string(i));
  return v;
}

TEST_P(SendbinEntryErrors, ErrorReportAndNothingOfTheMessageSent) {
  SendbinHarness h;
  h.add_pass(PassKeys::message("7", {"Q"}, {}));  // sequence 0, sent whole
  h.add_pass(GetParam().failing);
  const int code = h.run(sendbin);
  const std::string& report = GetParam().report;
  EXPECT_EQ(code, report.starts_with("Error 9") ? 9 : 6);
  const Screen& s = h.screen();
  EXPECT_EQ(s.row_text(GetParam().report_row), row_of({{1, report}}));
  EXPECT_EQ(cells_colors(s, GetParam().report_row, 1, static_cast<int>(report.size())),
            repeat('7', static_cast<int>(report.size())));
  EXPECT_EQ(hex(h.message_bytes()), "FF 81 07 00 00 00 00 08 FA 75");
  if (GetParam().report_row == 10) {
    EXPECT_EQ(cells_text(s, 8, 59, 22), std::string(22, ' ')) << "no number item for a failed command number";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SendbinEntryErrors,
    ::testing::Values(
        ErrorCase{"command_40000", PassKeys::command_only("40000"), 10, report_of(ErrorNumber::overflow, kSendbinCommandNumberConverted)},
        ErrorCase{"command_32767_5", PassKeys::command_only("32767.5"), 10, report_of(ErrorNumber::overflow, kSendbinCommandNumberConverted)},
        ErrorCase{"data_item_40000", PassKeys::message("3", {}, {"1", "40000"}), 15, report_of(ErrorNumber::overflow, kSendbinDataItemConverted)},
        ErrorCase{"data_item_minus_32768_6", PassKeys::message("3", {}, {"-32768.6"}), 15,
                  report_of(ErrorNumber::overflow, kSendbinDataItemConverted)},
        ErrorCase{"twelfth_item", with_end(PassKeys::message("3", {}, eleven_items()), "5"), 15,
                  report_of(ErrorNumber::index_out_of_range, kSendbinDataSlotIndex)},
        ErrorCase{"twelfth_item_not_a_number", with_end(PassKeys::message("3", {}, eleven_items()), "abc"), 15,
                  report_of(ErrorNumber::index_out_of_range, kSendbinDataSlotIndex)},
        ErrorCase{"twelfth_item_out_of_range", with_end(PassKeys::message("3", {}, eleven_items()), "40000"), 15,
                  report_of(ErrorNumber::overflow, kSendbinDataItemConverted)}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(SendbinPasses, ElevenItemsThenEmptyTwelfthSendsAll) {
  SendbinHarness h;
  std::vector<Text> items = eleven_items();
  items.back() = "-32768";
  h.add_pass(PassKeys::message("3", {}, items));
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  ASSERT_EQ(h.passes_seen(), 1U);
  const Screen& s = h.after_pass(1);
  // Enter at once: no flag bits, sequence number 0, shown as "0".
  EXPECT_EQ(s.row_text(11), row_of({{10, kFlagsEnd}, {60, "0"}}));
  EXPECT_EQ(cells_text(s, 13, 60, 8), "Item 12 ");
  EXPECT_EQ(trimmed(s.row_text(20)), "81FF 3 B 0 7DF3    1 2 3 4 5 6 7 8 9 A 8000 7FC9");
  EXPECT_EQ(hex(h.message_bytes()),
            "FF 81 03 00 0B 00 00 00 F3 7D 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 00 80 C9 7F");
}

// ---------------------------------------------------------------------------
// The sequence counter wraps modulo 64.

TEST(SendbinSequence, SixtyFifthMessageRepeatsTheFirstFlagsWord) {
  SendbinHarness h;
  const std::vector<Text> all_flags = {"D", "C", "L", "Q", "R", "A", "N"};
  for (int i = 0; i < 65; ++i) h.add_pass(PassKeys::message("9", all_flags, {}));
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  ASSERT_EQ(h.passes_seen(), 65U);

  const std::string wire = h.message_bytes();
  ASSERT_EQ(wire.size(), 650U);
  for (int k = 0; k < 65; ++k) {
    const std::string m = wire.substr(static_cast<std::size_t>(k) * 10, 10);
    SCOPED_TRACE("message " + std::to_string(k + 1));
    EXPECT_EQ(static_cast<unsigned char>(m[6]), k % 64) << "sequence number";
    EXPECT_EQ(static_cast<unsigned char>(m[7]), 0xEF) << "flag bits";
    unsigned sum = 0;
    for (std::uint16_t w : words_of(m)) sum += w;
    EXPECT_EQ(sum % 65536U, 0U) << "header checksum";
  }
  EXPECT_EQ(hex(wire.substr(0, 10)), "FF 81 09 00 00 00 00 EF F8 8E");
  EXPECT_EQ(hex(wire.substr(630, 10)), "FF 81 09 00 00 00 3F EF B9 8E");
  EXPECT_EQ(wire.substr(640, 10), wire.substr(0, 10));
  EXPECT_EQ(cells_text(h.after_pass(64), 11, 60, 16), "1110111100111111");
  EXPECT_EQ(cells_text(h.after_pass(65), 11, 60, 16), "1110111100000000");
  EXPECT_EQ(trimmed(h.after_pass(64).row_text(20)), "81FF 9 0 EF3F 8EB9");
}

// ---------------------------------------------------------------------------
// "Any key to continue".

TEST(SendbinAnyKey, CopiesFillAndScrollTheScreenOncePerTick) {
  SendbinHarness h;
  PassKeys first = PassKeys::message("7", {"Q"}, {});
  first.any_key_after = 20;
  PassKeys second = PassKeys::message("7", {"Q"}, {});
  second.any_key_after = 2;
  h.add_pass(first);
  h.add_pass(second);
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  EXPECT_FALSE(h.ran_out_of_input());
  ASSERT_EQ(h.passes_seen(), 2U);

  // First pass, colour 7: 21 copies from row 7 on have filled the screen
  // and scrolled it by three rows, taking "Any key to continue" up with it.
  const Screen& s1 = h.at_key_press(1);
  EXPECT_EQ(s1.row_text(3), row_of({{1, "Any key to continue"}}));
  EXPECT_EQ(cells_colors(s1, 3, 1, 19), repeat('7', 19));
  for (int r = 4; r <= 24; ++r) {
    EXPECT_EQ(s1.row_text(r), row_of({{1, "@@"}})) << "row " << r;
    EXPECT_EQ(cells_colors(s1, r, 1, 2), "77");
  }
  EXPECT_EQ(s1.cursor, (Pos{25, 1}));

  // One copy per tick: the 21 rounds of the first wait fall on consecutive
  // ticks, and the three of the second wait too.
  const auto& rounds = h.any_key_rounds();
  ASSERT_EQ(rounds.size(), 24U);
  for (std::size_t i = 1; i < rounds.size(); ++i) {
    if (i == 21) continue;  // the second wait, a pass later
    EXPECT_EQ(tick_index(rounds[i]) - tick_index(rounds[i - 1]), 1) << "round " << i + 1;
  }

  // Second pass, colour 12: three copies under "Any key to continue".
  const Screen& s2 = h.at_key_press(2);
  EXPECT_EQ(s2.row_text(6), row_of({{1, "Any key to continue"}}));
  EXPECT_EQ(cells_colors(s2, 6, 1, 80), repeat('C', 80));
  for (int r = 7; r <= 9; ++r) {
    EXPECT_EQ(s2.row_text(r), row_of({{1, "@@"}})) << "row " << r;
    EXPECT_EQ(cells_colors(s2, r, 1, 80), repeat('C', 80));
  }
  EXPECT_EQ(s2.cursor, (Pos{10, 1}));
  EXPECT_EQ(hex(h.message_bytes()), "FF 81 07 00 00 00 00 08 FA 75 FF 81 07 00 00 00 01 08 F9 75");
}

// A screen full of copies: one more copy would leave it as it is, so none
// is written, and the wait goes on for the key alone, waking once a second
// (to take in and drop what the receiver sends) instead of every tick.
TEST(SendbinAnyKey, AScreenFullOfCopiesIsLeftAsItIs) {
  SendbinHarness h;
  PassKeys first = PassKeys::message("7", {"Q"}, {});
  first.any_key_quiet_waits = 5;
  h.add_pass(first);
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  EXPECT_FALSE(h.ran_out_of_input());

  const Screen& s = h.at_key_press(1);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(s.row_text(r), row_of({{1, "@@"}})) << "row " << r;
  EXPECT_EQ(s.cursor, (Pos{25, 1}));
  // Rows 7 to 25 take 19 copies, the last of them scrolling, and five more
  // scroll rows 2 to 6 away; the 25th is the one that changed nothing. They
  // fall on consecutive ticks; the five quiet waits after them a second
  // apart.
  const auto& rounds = h.any_key_rounds();
  ASSERT_EQ(rounds.size(), 25U);
  for (std::size_t i = 1; i < rounds.size(); ++i) {
    EXPECT_EQ(tick_index(rounds[i]) - tick_index(rounds[i - 1]), 1) << "round " << i + 1;
  }
  EXPECT_GE(h.key_press_time(1) - rounds.back(), std::chrono::seconds(4));
  EXPECT_EQ(hex(h.message_bytes()), "FF 81 07 00 00 00 00 08 FA 75");
}

// The handshake ended on a line that began with the line feed of the line
// before: each copy is a line end, then the text. Once the first message is
// out the receiver talks on, past the 256-byte receive ring; sendbin never
// reads the link after the handshake, so nothing reports the overflow and
// the next message goes out undisturbed.
TEST(SendbinAnyKey, ReceivedLineWithLeadingLineFeedAndChatterAfterwards) {
  ReceiverScript script;
  script.answer_on = 2;
  script.before_answer = "no\r\n";
  script.answer = "xx@@yy\r\n";
  for (int i = 0; i < 40; ++i) script.after_message += "$GPRMC,chatter\r\n";
  SendbinHarness h(script);
  PassKeys first = PassKeys::message("7", {"Q"}, {});
  first.any_key_after = 1;
  h.add_pass(first);
  h.add_pass(PassKeys::message("7", {"Q"}, {}));
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  EXPECT_FALSE(h.ran_out_of_input());
  ASSERT_EQ(h.passes_seen(), 2U);

  const Screen& wait = h.at_key_press(1);
  EXPECT_EQ(wait.row_text(6), row_of({{1, "Any key to continue"}}));
  EXPECT_EQ(wait.row_text(7), kBlankRow);
  EXPECT_EQ(wait.row_text(8), row_of({{1, "xx@@yy"}}));
  EXPECT_EQ(wait.row_text(9), kBlankRow);
  EXPECT_EQ(wait.row_text(10), row_of({{1, "xx@@yy"}}));
  EXPECT_EQ(wait.cursor, (Pos{11, 1}));

  // The receive ring filled up and stayed full: nothing took bytes out.
  EXPECT_EQ(h.waiting_after_pass(2), 256);

  for (std::size_t k : {1U, 2U}) {
    const Screen& s = h.after_pass(k);
    EXPECT_EQ(s.row_text(8), row_of({{1, "xx@@"}, {5, kCommandPrompt}, {43, "7"}, {59, " 7 "}})) << "pass " << k;
  }
  EXPECT_EQ(hex(h.message_bytes()), "FF 81 07 00 00 00 00 08 FA 75 FF 81 07 00 00 00 01 08 F9 75");
}

// ---------------------------------------------------------------------------
// The break key ends a run at once wherever it waits for the operator.

struct BreakCase {
  const char* name;
  PassKeys keys;
  friend void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }
};

class SendbinBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(SendbinBreak, EndsWithoutMessageOrBytes) {
  SendbinHarness h;
  h.add_pass(GetParam().keys);
  EXPECT_EQ(h.run(sendbin), 0);
  EXPECT_FALSE(h.ran_out_of_input());
  EXPECT_EQ(h.message_bytes(), "");
  EXPECT_FALSE(screen_contains(h.screen(), "Error"));
}

PassKeys break_pass(std::vector<Text> keys, int after = 0) {
  PassKeys p;
  p.keys = std::move(keys);
  p.keys.push_back(kBreakKey);
  p.any_key_after = after;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SendbinBreak,
    ::testing::Values(BreakCase{"any_key_wait", break_pass({}, 2)},
                      BreakCase{"command_number", break_pass({" ", "1", "2"})},
                      BreakCase{"flags_wait", break_pass({" ", "7", "\r", "Q"})},
                      BreakCase{"data_item", break_pass({" ", "7", "\r", "Q", "\r", "1"})}),
    [](const auto& tp) { return std::string(tp.param.name); });

// ---------------------------------------------------------------------------
// Waiting for a flag key blocks: over half a second of waiting the process
// (the program, the link, the fixture) uses next to no CPU time.

TEST(SendbinFlags, WaitingForAFlagKeyUsesNoCpu) {
  SendbinHarness h;
  PassKeys p;
  p.keys = {" ", "7", "\r"};
  p.later_keys = {"Q", "\r", "\r"};
  p.later_after = std::chrono::milliseconds(500);
  h.add_pass(p);
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  ASSERT_EQ(h.passes_seen(), 1U);
  EXPECT_GE(h.idle_wall(), std::chrono::milliseconds(500));
  EXPECT_LT(h.idle_cpu(), std::chrono::milliseconds(50)) << "CPU time while waiting for a flag key";
  EXPECT_EQ(cells_text(h.after_pass(1), 11, 26, 1), "Q");
  EXPECT_EQ(hex(h.message_bytes()), "FF 81 07 00 00 00 00 08 FA 75");
}

// ---------------------------------------------------------------------------
// Pacing: ten one-tick waits after each message.

// On the fake clock: the second message goes out exactly ten tick boundaries
// after the first (its keys wait queued through the pause, so nothing else
// takes time).
TEST(SendbinPacing, TenTicksBetweenMessages) {
  SendbinHarness h;
  h.add_pass(PassKeys::message("7", {"Q"}, {}));
  h.add_pass(PassKeys::message("7", {"Q"}, {}));
  h.add_pass(PassKeys::command_only("0"));
  EXPECT_EQ(h.run(sendbin), 0);
  ASSERT_EQ(h.message_bytes().size(), 20U);
  EXPECT_EQ(h.message_byte_time(9), h.message_byte_time(0)) << "one message goes out without a wait";
  EXPECT_EQ(tick_index(h.message_byte_time(10)) - tick_index(h.message_byte_time(9)), 10);
}

// On the steady clock: the pause between two messages lasts nine to ten
// ticks of 54.9 ms of real time. The run ends as soon as the second message
// is out.
TEST(SendbinPacing, PauseOfAboutTenTicksOfRealTime) {
  SendbinHarness h({}, TimeSource::steady);
  h.add_pass(PassKeys::message("7", {"Q"}, {}));
  h.add_pass(PassKeys::message("7", {"Q"}, {}));
  h.end_in_pause_after(2);
  EXPECT_EQ(h.run(sendbin), 0);
  ASSERT_EQ(h.message_bytes().size(), 20U);
  const Nanos gap = h.message_byte_time(10) - h.message_byte_time(9);
  EXPECT_GE(gap, std::chrono::milliseconds(494));
  EXPECT_LT(gap, std::chrono::seconds(5)) << "a pause far longer than ten ticks";
}

}  // namespace
}  // namespace jupiter::sendbin_testing
