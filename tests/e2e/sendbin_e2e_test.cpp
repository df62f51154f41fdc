// sendbin in a real terminal (tmux, 80x25) against jupiter-sim: the screens
// of a pass with their colours as the operator sees them, typed through
// send-keys; the message as the simulator decoded it from the line; the
// error stop of an out-of-range command number; the break key in the flags
// entry; the terminal left as it was found.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "sendbin/sendbin.hpp"
#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

const std::string kCommandPrompt = "Command Number / Msg ID.  (decimal)   ";
const std::string kFlagsPrompt = "Flags - Disconnect Connect Logging Query Request Ack Nak  D/C/L/Q/R/A/N";
const std::string kDataPrompt = "Input data items  (decimal)    [rtn] alone  to end";

// The colours of such a row: each piece inked in its colour.
std::string ink_at(std::initializer_list<std::tuple<int, std::string, char>> pieces) {
  std::string s(kCols, '.');
  for (const auto& [col, text, color] : pieces) {
    s.replace(static_cast<std::size_t>(col - 1), text.size(), ink(text, color));
  }
  return s;
}

// Row 8 from column 5: columns 1 to 4 keep what a copy of the received line
// left there.
std::string from5(const std::string& row) { return row.substr(4); }

// The simulator starts in NMEA mode, as a receiver fresh from power-up, with
// its reports 5 s apart so that the handshake meets at most one burst of
// sentences; sendbin switches it to binary mode itself.
std::string sim_command(const std::string& log) {
  return sim_run({"--interval", "5", "--log", log}, "sendbin");
}

bool have_programs() { return have_bin("sendbin") && have_bin("jupiter-sim"); }

// Waits for "Any key to continue" at row 6 and checks the rows under it:
// copies of the received line (the simulator's answer "@@Wb OK", possibly
// after the line feed of a sentence before it) in `color`.
PaneScreen expect_any_key_wait(TmuxPane& pane, char color) {
  const PaneScreen s = pane.wait_for([](const PaneScreen& p) { return p.text(6).starts_with("Any key to continue"); });
  EXPECT_EQ(s.text(6), row_of({{1, "Any key to continue"}})) << s.dump();
  EXPECT_EQ(s.colors(6), ink_at({{1, "Any key to continue", color}}));
  EXPECT_FALSE(s.contains("Send formatted binary commands")) << "the title is gone\n" << s.dump();
  int copies = 0;
  for (int r = 7; r <= kRows; ++r) {
    if (s.text(r) == row_of({{1, "@@Wb OK"}})) {
      ++copies;
      EXPECT_EQ(s.colors(r), ink_at({{1, "@@Wb OK", color}})) << "row " << r;
    }
  }
  EXPECT_GE(copies, 1) << s.dump();
  return s;
}

// From "Any key to continue" (shown now or soon) on to the command number
// prompt: a key, then the prompt at row 8.
PaneScreen next_command_prompt(TmuxPane& pane) {
  pane.type(" ");
  return pane.wait_for([](const PaneScreen& p) { return p.text(8).find(kCommandPrompt) != std::string::npos; });
}

// sendbin run by the simulator in a fresh pane, the simulator's log in a
// temporary directory.
struct SendbinRun {
  TempDir logs;
  const std::string log = (logs / "sim.jsonl").string();
  WrappedRun run{sim_command(log)};
  TmuxPane& pane = run.pane;

  // The first pass up to its command number prompt: the "Any key to
  // continue" wait in colour 7 checked, a key typed, the prompt waited for.
  PaneScreen first_command_prompt() {
    expect_any_key_wait(pane, '7');
    return next_command_prompt(pane);
  }
};

TEST(SendbinE2E, SendsTheTypedMessageAndEndsOnCommandNumberZero) {
  if (!have_programs()) GTEST_SKIP() << "sendbin or jupiter-sim not built";
  SendbinRun sendbin;
  TmuxPane& pane = sendbin.pane;
  WrappedRun& run = sendbin.run;
  const std::string& log = sendbin.log;

  // The start screen stands only while the handshake waits: if it is caught,
  // the title is bright white at row 5, column 15, the attempt numbers too.
  // The title is the first frame, alone; the first attempt's number follows
  // and stands for its 0.3 s.
  const PaneScreen start = pane.wait_for([](const PaneScreen& p) {
    return p.text(5).find("Send formatted") != std::string::npos || p.text(6).starts_with("Any key");
  });
  if (start.text(5).find("Send formatted") != std::string::npos) {
    const std::string title = "Send formatted binary commands to Jupiter GPS Rx";
    EXPECT_EQ(start.text(5), row_of({{15, title}})) << start.dump();
    EXPECT_EQ(start.colors(5), ink_at({{15, title, 'F'}}));
    const PaneScreen attempt = pane.wait_for([](const PaneScreen& p) { return p.text(6).starts_with(" 1 "); });
    ASSERT_TRUE(attempt.text(6).starts_with(" 1 ")) << attempt.dump();
    EXPECT_EQ(attempt.text(5), row_of({{15, title}})) << attempt.dump();
    EXPECT_EQ(attempt.colors(6).substr(0, 3), ".F.");
  }

  // First pass: colour 7.
  PaneScreen s = sendbin.first_command_prompt();
  EXPECT_EQ(s.text(6), row_of({})) << "\"Any key to continue\" blanked\n" << s.dump();
  EXPECT_EQ(from5(s.text(8)), from5(row_of({{5, kCommandPrompt}}))) << s.dump();
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{8, 43}));

  pane.type("1331");
  pane.send_keys({"Enter"});
  s = pane.wait_for([](const PaneScreen& p) { return p.text(11).find("[rtn] to end") != std::string::npos; });
  EXPECT_EQ(from5(s.text(8)), from5(row_of({{5, kCommandPrompt}, {43, "1331"}, {59, " 1331 "}}))) << s.dump();
  EXPECT_EQ(from5(s.colors(8)), from5(ink_at({{5, kCommandPrompt, '7'}, {43, "1331", '7'}, {59, " 1331 ", 'E'}})));
  EXPECT_EQ(s.text(10), row_of({{5, kFlagsPrompt}}));
  EXPECT_EQ(s.colors(10), ink_at({{5, kFlagsPrompt, '7'}}));
  EXPECT_EQ(s.text(11), row_of({{10, "[rtn] to end    "}}));
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{11, 26}));

  // A lower-case r counts as R and is echoed in upper case, in yellow; x is
  // ignored.
  pane.type("xr");
  s = pane.wait_for([](const PaneScreen& p) { return p.text(11).substr(25, 1) == "R"; });
  EXPECT_EQ(s.text(11), row_of({{10, "[rtn] to end    "}, {26, "R"}})) << s.dump();
  EXPECT_EQ(s.colors(11), ink_at({{10, "[rtn] to end    ", '7'}, {26, "R", 'E'}}));

  pane.send_keys({"Enter"});
  s = pane.wait_for([](const PaneScreen& p) { return p.text(13).find("Item  1 ") != std::string::npos; });
  EXPECT_EQ(s.text(11), row_of({{10, "[rtn] to end    "}, {26, "R"}, {60, "10000000000"}})) << s.dump();
  EXPECT_EQ(s.colors(11), ink_at({{10, "[rtn] to end    ", '7'}, {26, "R", 'E'}, {60, "10000000000", 'E'}}));
  EXPECT_EQ(s.text(13), row_of({{5, kDataPrompt}, {60, "Item  1 "}}));
  EXPECT_EQ(s.colors(13), ink_at({{5, kDataPrompt, '7'}, {60, "Item  1 ", '7'}}));
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{13, 68}));

  for (const char* item : {"0", "0", "1"}) {
    pane.type(item);
    pane.send_keys({"Enter"});
  }
  s = pane.wait_for([](const PaneScreen& p) { return p.text(13).find("Item  4 ") != std::string::npos; });
  EXPECT_EQ(s.text(13), row_of({{5, kDataPrompt}, {60, "Item  4 "}})) << s.dump();

  // Enter alone ends the items: the words at row 20 in light magenta, " Data "
  // at row 21 in light green; then the second pass, in colour 12.
  pane.send_keys({"Enter"});
  s = expect_any_key_wait(pane, 'C');
  const std::string words = "81FF 533 3 400 74CB    0 0 1 FFFF";
  EXPECT_EQ(s.text(20), row_of({{1, words}})) << s.dump();
  EXPECT_EQ(s.colors(20), ink_at({{1, words, 'D'}}));
  EXPECT_EQ(s.text(21), row_of({{1, " Data "}}));
  EXPECT_EQ(s.colors(21), ink_at({{1, " Data ", 'A'}}));

  // Command number 0 ends the run; the simulator's summary follows on the
  // rows after the program's cursor.
  next_command_prompt(pane);
  pane.type("0");
  pane.send_keys({"Enter"});
  s = run.wait_done();
  EXPECT_EQ(run.exit_code(), 0) << s.dump();
  EXPECT_EQ(run.stty_after(), run.stty_before()) << "terminal settings restored";
  EXPECT_TRUE(s.contains("jupiter-sim: received on")) << s.dump();

  // On the line: the mode-switch attempts, then the one message, decoded by
  // the simulator with both checksums good.
  const std::vector<std::string> switches = sim_log_lines(log, "mode_switch");
  EXPECT_GE(switches.size(), 1U);
  for (const std::string& line : switches) {
    EXPECT_NE(line.find("\"hex\":\"40 40 57 62 01 34 0D 0A\""), std::string::npos) << line;
  }
  EXPECT_TRUE(sim_log_lines(log, "garbage").empty()) << read_file(log);
  const std::vector<std::string> messages = sim_log_lines(log, "message");
  ASSERT_EQ(messages.size(), 1U) << read_file(log);
  const std::string& m = messages[0];
  for (const char* field : {"\"id\":1331,", "\"n\":3,", "\"flags\":1024,", "\"sequence\":0,", "\"header\":\"OK\"",
                            "\"data\":[0,0,1]", "\"data_check\":\"OK\"",
                            "\"hex\":\"FF 81 33 05 03 00 00 04 CB 74 00 00 00 00 01 00 FF FF\""}) {
    EXPECT_NE(m.find(field), std::string::npos) << field << " in " << m;
  }
}

// 40000 is no 16-bit value: error 6 at the check point after the command
// number's conversion, before anything of the message is shown or sent.
TEST(SendbinE2E, CommandNumberOutOfRangeStopsWithError6) {
  if (!have_programs()) GTEST_SKIP() << "sendbin or jupiter-sim not built";
  SendbinRun sendbin;
  WrappedRun& run = sendbin.run;
  const std::string& log = sendbin.log;
  sendbin.first_command_prompt();
  run.pane.type("40000");
  run.pane.send_keys({"Enter"});
  const PaneScreen s = run.wait_done();
  EXPECT_EQ(run.exit_code(), 6) << s.dump();
  const std::string report = "Error 6 at pgm-ctr: " + std::to_string(kSendbinCommandNumberConverted);
  const int r = s.find_row(report);
  ASSERT_GT(r, 0) << s.dump();
  EXPECT_EQ(s.text(r), row_of({{1, report}}));
  EXPECT_EQ(s.colors(r), ink_at({{1, report, '7'}}));
  EXPECT_EQ(from5(s.text(r - 2)), from5(row_of({{5, kCommandPrompt}, {43, "40000"}}))) << "no number item\n"
                                                                                          << s.dump();
  EXPECT_EQ(run.stty_after(), run.stty_before());
  EXPECT_TRUE(sim_log_lines(log, "message").empty()) << read_file(log);
}

// The break key while the flags entry waits ends the run at once, with no
// message, exit code 0, and nothing of the message on the line.
TEST(SendbinE2E, BreakKeyInTheFlagsEntryEndsAtOnce) {
  if (!have_programs()) GTEST_SKIP() << "sendbin or jupiter-sim not built";
  SendbinRun sendbin;
  WrappedRun& run = sendbin.run;
  const std::string& log = sendbin.log;
  sendbin.first_command_prompt();
  run.pane.type("7");
  run.pane.send_keys({"Enter"});
  run.pane.wait_for([](const PaneScreen& p) { return p.text(11).find("[rtn] to end") != std::string::npos; });
  run.pane.type("Q");
  run.pane.wait_for([](const PaneScreen& p) { return p.text(11).substr(25, 1) == "Q"; });
  run.pane.send_keys({"C-c"});
  const PaneScreen s = run.wait_done();
  EXPECT_EQ(run.exit_code(), 0) << s.dump();
  EXPECT_FALSE(s.contains("Error")) << s.dump();
  EXPECT_EQ(run.stty_after(), run.stty_before());
  EXPECT_TRUE(sim_log_lines(log, "message").empty()) << read_file(log);
}

}  // namespace
}  // namespace jupiter::e2e
