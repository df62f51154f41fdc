// jupiter-mon in a real terminal (tmux) against jupiter-sim: the simulator's
// position and its eight tracked channels from the binary messages, n and b
// switching the receiver with setnmea's handshakes and the panels going on
// from the sentences, the status line of a taller terminal, the end keys;
// and the JSON modes as a script runs them: a recording to its end, the
// device until its reader goes away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "support/capture.hpp"
#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

using ::testing::HasSubstr;

bool have_programs() { return have_bin("jupiter-mon") && have_bin("jupiter-sim"); }

bool shows_binary_fix(const PaneScreen& s) {
  // 52.0853 N 5.1261 E, wandering in the sixth decimal.
  return s.contains("receiver sends binary") && s.contains("Fix (1000)") && s.contains("Latitude   52.0853") &&
         s.contains("Longitude   5.1261") && s.contains("Channels (1002)  8 tracked");
}

bool shows_nmea_fix(const PaneScreen& s) {
  return s.contains("receiver sends NMEA") && s.contains("Fix (RMC, GGA)") && s.contains("Latitude   52.0853") &&
         s.contains("Channels (GSV, GSA)  8 tracked") && s.contains("PRN 13  42");
}

TEST(MonitorE2E, ShowsTheSimulatorThenSwitchesToNmeaAndBack) {
  if (!have_programs()) GTEST_SKIP() << "jupiter-mon or jupiter-sim not built";
  TempDir logs;
  const std::string log = (logs / "sim.jsonl").string();
  // One row more than the screen: the status line.
  WrappedRun run(sim_run({"--start-binary", "--log", log}, "jupiter-mon"), kCols, kRows + 1);
  const auto start = std::chrono::steady_clock::now();
  const PaneScreen binary = run.pane.wait_for(shows_binary_fix);
  const auto shown_after = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(shows_binary_fix(binary)) << binary.dump();
  RecordProperty("position_shown_after_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shown_after).count()));
  EXPECT_THAT(binary.text(26), HasSubstr("jupiter-mon: showing frames; q, Esc or Ctrl-C ends | /dev/pts/"));
  EXPECT_THAT(binary.text(26), HasSubstr(" 9600 8N1"));
  EXPECT_THAT(binary.text(20), HasSubstr(" OK"));
  EXPECT_EQ(binary.text(25).substr(0, 33), "n NMEA  b binary  p pause  q quit");
  // The bars in light blue, the checksum verdicts in light green.
  const int channel_row = binary.find_row(" 1  PRN  5");
  ASSERT_GT(channel_row, 0) << binary.dump();
  EXPECT_NE(binary.colors(channel_row).find('9'), std::string::npos) << binary.dump();

  run.pane.type("n");
  const PaneScreen nmea = run.pane.wait_for(shows_nmea_fix);
  ASSERT_TRUE(shows_nmea_fix(nmea)) << nmea.dump();
  EXPECT_FALSE(nmea.contains("STALE")) << nmea.dump();

  run.pane.type("b");
  const PaneScreen back = run.pane.wait_for(shows_binary_fix);
  ASSERT_TRUE(shows_binary_fix(back)) << back.dump();

  run.pane.type("q");
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
  // What the simulator received: the handshakes of setnmea, each attempt a
  // command and a line end, the NMEA-select message between.
  EXPECT_GE(sim_log_lines(log, "mode_switch").size(), 2U);
  bool select = false;
  for (const std::string& line : sim_log_lines(log, "message")) select = select || line.find("1331") != std::string::npos;
  EXPECT_TRUE(select) << "no NMEA-select message";
}

// Esc and Ctrl-C end it too, while the receiver talks, with exit code 0 and
// the terminal restored.
TEST(MonitorE2E, EscAndCtrlCEndIt) {
  if (!have_programs()) GTEST_SKIP() << "jupiter-mon or jupiter-sim not built";
  for (const char* key : {"Escape", "C-c"}) {
    WrappedRun run(sim_run({"--start-binary"}, "jupiter-mon"));
    const PaneScreen before = run.pane.wait_for(shows_binary_fix);
    ASSERT_TRUE(shows_binary_fix(before)) << key << "\n" << before.dump();
    run.pane.send_keys({key});
    const PaneScreen s = run.wait_done();
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << key << "\n" << s.dump();
    EXPECT_EQ(run.exit_code(), 0) << key;
    EXPECT_FALSE(s.contains("at pgm-ctr")) << key << "\n" << s.dump();
    EXPECT_EQ(run.stty_before(), run.stty_after()) << key << ": terminal settings not restored";
  }
}

std::string run_with_status(const std::string& command) { return run_command("(" + command + ") 2>&1; echo rc=$?"); }

TEST(MonitorE2E, JsonReadOfTheCapture) {
  if (!have_bin("jupiter-mon")) GTEST_SKIP() << "jupiter-mon not built";
  if (::access(testing::capture_path().c_str(), R_OK) != 0) GTEST_SKIP() << "no capture at " << testing::capture_path();
  const std::string out =
      run_with_status(shell_quote(bin("jupiter-mon")) + " --json --read " + shell_quote(testing::capture_path()));
  std::istringstream lines(out);
  int binary = 0, good = 0;
  std::string first_1000, last;
  for (std::string line; std::getline(lines, line);) {
    last = line;
    if (line.find("{\"class\":\"binary\"") != 0) continue;
    ++binary;
    good += line.find("\"header\":\"OK\",\"data\":\"OK\"") != std::string::npos;
    if (first_1000.empty() && line.find("\"id\":1000,") != std::string::npos) first_1000 = line;
  }
  EXPECT_EQ(binary, 63);
  EXPECT_EQ(good, 63);
  EXPECT_THAT(first_1000, HasSubstr("\"utc\":\"2005-06-13T20:42:19Z\""));
  EXPECT_THAT(first_1000, HasSubstr("\"latitude\":52.06262"));
  EXPECT_THAT(first_1000, HasSubstr("\"longitude\":5.13853"));
  EXPECT_THAT(first_1000, HasSubstr("\"used\":8,"));
  EXPECT_EQ(last, "rc=0");

  const std::string missing = run_with_status(shell_quote(bin("jupiter-mon")) + " --json --read /nonexistent/rx.raw");
  EXPECT_THAT(missing, HasSubstr("jupiter-mon: "));
  EXPECT_THAT(missing, HasSubstr("rc=66"));
  const std::string usage = run_with_status(shell_quote(bin("jupiter-mon")) + " --read rx.raw");
  EXPECT_THAT(usage, HasSubstr("--read works with --json"));
  EXPECT_THAT(usage, HasSubstr("rc=2"));
}

// --json on the simulator's device, read by a pipe that closes after three
// lines: jupiter-mon ends quietly with exit code 0, nothing on stderr, no
// terminal needed (standard input and output are no terminal here).
TEST(MonitorE2E, JsonFromTheDeviceEndsQuietlyWhenItsReaderGoes) {
  if (!have_programs()) GTEST_SKIP() << "jupiter-mon or jupiter-sim not built";
  TempDir dir;
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  const std::string status = (dir / "status").string();
  const std::string script = shell_quote(bin("jupiter-mon")) + " --json 2> " + shell_quote(err) +
                             " < /dev/null | head -n 3 > " + shell_quote(out) + "; echo ${PIPESTATUS[0]} > " +
                             shell_quote(status);
  run_command(shell_quote(bin("jupiter-sim")) + " --start-binary run bash -c " + shell_quote(script) +
              " > /dev/null 2>&1");
  const std::string lines = read_file(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  EXPECT_THAT(lines, HasSubstr("{\"class\":\"binary\""));
  EXPECT_THAT(lines, HasSubstr("\"received\":\""));
  EXPECT_EQ(read_file(status), "0\n");
  EXPECT_EQ(read_file(err), "");
}

}  // namespace
}  // namespace jupiter::e2e
