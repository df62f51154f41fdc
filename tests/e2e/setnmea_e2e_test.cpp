// setnmea in a real terminal (tmux, 80x25) against jupiter-sim: the texts,
// attempt numbers and colours on the visible screen, the received NMEA lines
// each after an empty row, Esc taken after the next line, the NAV path; the
// simulator's log shows what went out on the line; the terminal is left as
// it was found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

struct SimLog {
  int mode_switches = 0;
  int selects_ok = 0;  // message 1331 with both checksums OK and data 0 0 1
  int other_received = 0;
};

SimLog read_log(const std::string& path) {
  SimLog log;
  for (const std::string& line : sim_log_lines(path, "mode_switch")) {
    ++(line.find("\"hex\":\"40 40 57 62 01 34 0D 0A\"") != std::string::npos ? log.mode_switches
                                                                               : log.other_received);
  }
  for (const std::string& line : sim_log_lines(path, "message")) {
    const bool select = line.find("\"id\":1331") != std::string::npos &&
                        line.find("\"header\":\"OK\"") != std::string::npos &&
                        line.find("\"data_check\":\"OK\"") != std::string::npos &&
                        line.find("\"data\":[0,0,1]") != std::string::npos &&
                        line.find("\"flags\":0,") != std::string::npos;
    ++(select ? log.selects_ok : log.other_received);
  }
  log.other_received += static_cast<int>(sim_log_lines(path, "garbage").size());
  return log;
}

// Number of attempt items (" 1 ", " 2 ", ...) that open `text`, which must be
// 1, 2, ... in order; -1 if they are not.
int attempts_before(const std::string& text, const std::string& after) {
  const std::size_t at = text.find(after);
  if (at == std::string::npos) return -1;
  std::istringstream words(text.substr(0, at));
  int n = 0;
  for (std::string w; words >> w;) {
    if (w != std::to_string(n + 1)) return -1;
    ++n;
  }
  return n;
}

// The simulator starts in its binary protocol with nothing periodic and
// sends at 600 bytes a second, so that nothing overflows the program's
// 256-byte receive buffer while it waits between attempts: the answer to the
// NMEA select (five sentences, RMC at once and the others spread over the
// interval) arrives slower than the program takes it. Reports come every
// 2 s, so that after the last sentence of one report the line is quiet for
// 0.4 s, time enough for the test to see it and press a key.
std::string sim_command(const std::string& log, const std::vector<std::string>& args) {
  return sim_run({"--start-binary", "--quiet-binary", "--rate", "600", "--interval", "2", "--log", log}, "setnmea",
                 args);
}

// Rows from the inherited cursor (row 1): two line ends, the title, the
// setting text, an empty row, the first run's attempts and " Set to NAV
// Format" in yellow. Returns the number of attempts.
int expect_announcement(const PaneScreen& s) {
  EXPECT_EQ(s.text(1), full_row("")) << s.dump();
  EXPECT_EQ(s.text(2), full_row(""));
  EXPECT_EQ(s.text(3), full_row("Set Jupiter GPS module to NMEA Data format"));
  EXPECT_EQ(s.colors(3), ink(s.text(3), '7'));
  EXPECT_EQ(s.colors(4), ink(s.text(4), '7'));
  EXPECT_EQ(s.text(4), full_row("Setting GPS Module ..."));
  EXPECT_EQ(s.text(5), full_row(""));
  const std::string r6 = s.text(6);
  const int attempts = attempts_before(r6, " Set to NAV Format");
  EXPECT_GE(attempts, 1) << s.dump();
  const std::size_t at = r6.find(" Set to NAV Format");
  if (at != std::string::npos) {
    const std::string colors = s.colors(6);
    for (std::size_t i = 0; i < at; ++i) {
      if (r6[i] != ' ') {
        EXPECT_EQ(colors[i], '7') << "attempt numbers in colour 7";
      }
    }
    for (std::size_t i = at + 1; i < at + 18; ++i) {
      if (r6[i] != ' ') {
        EXPECT_EQ(colors[i], 'E') << "success text in colour 14 at column " << i + 1;
      }
    }
    EXPECT_EQ(r6.find_last_not_of(' ') + 1, at + 18) << "nothing after the success text";
  }
  return attempts;
}

// A receiver whose every answer and sentence begins a line with 0x1A: both
// handshakes take such lines for chatter and reach NMEA, and the first such
// line among the sentences shown stops the program with error 62.
TEST(SetnmeaE2E, ALineOpenedBy1AIsChatterInTheHandshakesAndError62AmongTheSentences) {
  if (!have_bin("setnmea") || !have_bin("jupiter-sim")) GTEST_SKIP() << "setnmea or jupiter-sim not built";
  // Sentences 1 s apart (five in 5 s) and no binary reports: the hunts,
  // one line an attempt, keep up with three lines a sentence.
  WrappedRun run(sim_run({"--sub-line", "--quiet-binary", "--interval", "5"}, "setnmea", {}));
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_TRUE(s.contains(" Set to NMEA")) << s.dump();
  EXPECT_TRUE(s.contains("Error 62 at pgm-ctr: 312")) << s.dump();
  EXPECT_EQ(run.exit_code(), 62);
}

// The NMEA path: switch to binary, then to NMEA, then the lines the
// receiver sends, each after an empty row; Esc pressed while no line comes
// is taken after the next line.
TEST(SetnmeaE2E, SwitchesToNmeaShowsTheLinesAndEndsOnEscAfterTheNextLine) {
  if (!have_bin("setnmea") || !have_bin("jupiter-sim")) GTEST_SKIP() << "setnmea or jupiter-sim not built";
  TempDir logs;
  const std::string log = (logs / "sim.jsonl").string();
  WrappedRun run(sim_command(log, {}));

  // The answer to the NMEA select: RMC (taken by the handshake), then GGA,
  // GSA and two GSV lines, shown on rows 10, 12, 14 and 16.
  const PaneScreen shown = run.pane.wait_for(
      [](const PaneScreen& s) { return s.text(16).starts_with("$GPGSV") && s.text(18) == full_row(""); });
  ASSERT_TRUE(shown.text(16).starts_with("$GPGSV")) << shown.dump();
  run.pane.send_keys({"Escape"});
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);

  const int switches = expect_announcement(s);
  const std::string r7 = s.text(7);
  const int selects = attempts_before(r7, " Set to NMEA");
  EXPECT_GE(selects, 1) << "the second run counts from 1 again\n" << s.dump();
  const std::size_t at = r7.find(" Set to NMEA");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(s.colors(7).substr(at), ink(r7.substr(at), 'E'));
  EXPECT_EQ(s.colors(7).substr(0, at), ink(r7.substr(0, at), '7'));
  EXPECT_EQ(s.text(8), full_row(""));

  // The rest of the answer to the NMEA select (GGA, GSA and two GSV; its RMC
  // ended the handshake), each line after an empty row, in colour 7.
  const std::regex sentence(R"(\$GP[A-Z]{3},[^ ]*\*[0-9A-F]{2} *)");
  int last_before_esc = 0;
  for (int r = 9; r <= kRows; ++r) {
    if (shown.text(r).starts_with("$GP")) last_before_esc = r;
  }
  const char* burst[] = {"$GPGGA", "$GPGSA", "$GPGSV", "$GPGSV"};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.text(10 + 2 * i).starts_with(burst[i])) << s.dump();
  // Esc was pressed with the line of row `last_before_esc` the last one shown:
  // exactly one more line is shown, then the program ends and the
  // simulator's summary follows on the next row.
  ASSERT_GE(last_before_esc, 16) << shown.dump();
  for (int r = 10; r <= last_before_esc + 2; r += 2) {
    EXPECT_EQ(s.text(r - 1), full_row("")) << "the LF before each line gives an empty row\n" << s.dump();
    EXPECT_TRUE(std::regex_match(s.text(r), sentence)) << "row " << r << ": " << s.text(r);
    EXPECT_EQ(s.colors(r), ink(s.text(r), '7')) << "lines in colour 7";
  }
  EXPECT_TRUE(s.text(last_before_esc + 3).starts_with("jupiter-sim: received on"))
      << "Esc is taken after the one line that came after it\n" << s.dump();

  const SimLog sim = read_log(log);
  EXPECT_EQ(sim.mode_switches, switches) << "one mode-switch command per attempt shown";
  EXPECT_EQ(sim.selects_ok, selects) << "one good NMEA-select message per attempt shown";
  EXPECT_EQ(sim.other_received, 0);

  EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
}

// The NAV path: after the switch to binary an empty row and the binary text
// in yellow; the program ends by itself, and the colour it ends in does not
// leak into what the shell writes next.
TEST(SetnmeaE2E, NavArgumentStopsInBinaryAndRestoresTheTerminal) {
  if (!have_bin("setnmea") || !have_bin("jupiter-sim")) GTEST_SKIP() << "setnmea or jupiter-sim not built";
  TempDir logs;
  const std::string log = (logs / "sim.jsonl").string();
  WrappedRun run(sim_command(log, {"Nav"}));
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  const int switches = expect_announcement(s);
  EXPECT_EQ(s.text(7), full_row("")) << "the NAV path's empty row";
  EXPECT_EQ(s.text(8), full_row("Set to Native Binary format"));
  EXPECT_EQ(s.colors(8), ink(s.text(8), 'E')) << "the binary text in colour 14";
  EXPECT_TRUE(s.text(9).starts_with("jupiter-sim: received on")) << s.dump();
  const int summary = 9;
  EXPECT_EQ(s.at(summary, 1).fg, -1) << "colour 14 leaked past the end";
  const SimLog sim = read_log(log);
  EXPECT_EQ(sim.mode_switches, switches);
  EXPECT_EQ(sim.selects_ok, 0) << "no NMEA select on the NAV path";
  EXPECT_EQ(sim.other_received, 0);
  EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
}


// A receiver at 4800 baud: setnmea at 4800 reaches NMEA, and the simulator
// read that speed from the pty; at 9600 neither side understands the other,
// the hunt gets no answer and the status (the title, at 25 rows) says so
// after ten seconds, while the screen goes on counting.
TEST(SetnmeaE2E, ReachesNmeaAtTheReceiversSpeedAndNotAtAnother) {
  if (!have_bin("setnmea") || !have_bin("jupiter-sim")) GTEST_SKIP() << "setnmea or jupiter-sim not built";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool reaches;
  };
  for (const Case& c : {Case{"matching", {"--baud", "4800"}, true}, Case{"mismatched", {}, false}}) {
    SCOPED_TRACE(c.what);
    TempDir logs;
    const std::string log = (logs / "sim.jsonl").string();
    WrappedRun run(sim_run({"--baud", "4800", "--log", log}, "setnmea", c.args));
    if (c.reaches) {
      const PaneScreen s = run.pane.wait_for([](const PaneScreen& p) { return p.contains("$GPRMC,"); });
      EXPECT_TRUE(s.contains(" Set to NMEA")) << s.dump();
      EXPECT_TRUE(s.contains("$GPRMC,")) << s.dump();
      EXPECT_THAT(run.pane.title(), ::testing::HasSubstr("4800 8N1"));
    } else {
      const std::string title = run.pane.wait_for_title(
          [](const std::string& t) { return t.find("no answer from /dev/pts/") != std::string::npos; });
      EXPECT_THAT(title, ::testing::MatchesRegex("setnmea: no answer from /dev/pts/[0-9]+ after [0-9]+ attempts?; "
                                                 "Ctrl-C ends \\| /dev/pts/[0-9]+ 9600 8N1"));
      const PaneScreen s = run.pane.screen();
      EXPECT_FALSE(s.contains("Set to NAV Format")) << s.dump();
    }
    run.pane.send_keys({"C-c"});
    const PaneScreen end = run.wait_done();
    ASSERT_TRUE(end.contains(WrappedRun::kDone)) << end.dump();
    EXPECT_EQ(run.exit_code(), 0);
    const std::vector<std::string> speeds = sim_log_lines(log, "line_speed");
    // The program's speed as the simulator read it (at the end the port's
    // close gives the pty back its own 4800).
    EXPECT_THAT(speeds, ::testing::Contains(::testing::HasSubstr(c.reaches ? "\"program\":4800,\"receiver\":4800"
                                                                           : "\"program\":9600,\"receiver\":4800")));
    if (c.reaches) {
      EXPECT_THAT(speeds, ::testing::Each(::testing::Not(::testing::HasSubstr("\"program\":9600"))));
    }
    if (c.reaches) {
      EXPECT_GE(read_log(log).mode_switches, 1);
    } else {
      EXPECT_EQ(read_log(log).mode_switches, 0) << "a mode switch heard at the wrong speed";
    }
  }
}

}  // namespace
}  // namespace jupiter::e2e
