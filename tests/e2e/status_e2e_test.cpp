// The line around the 25x80 screen: the status line below it on a taller
// terminal, the terminal's title on one of 25 rows, and the note on
// standard error when a smaller terminal could not show all of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

constexpr int kStatusRow = kRows + 1;

// The status line of a run on a pty the simulator made: program, what is
// going on, the keys, then the device and the line settings.
::testing::Matcher<std::string> status_line(const std::string& program, const std::string& doing,
                                            const std::string& keys, const std::string& baud = "9600") {
  return ::testing::MatchesRegex(program + ": " + doing + "; " + keys + " \\| /dev/pts/[0-9]+ " + baud + " 8N1 *");
}

TEST(StatusE2E, SendbinSaysWhichDeviceAndThatAKeyIsWanted) {
  if (!have_bin("sendbin") || !have_bin("jupiter-sim")) GTEST_SKIP() << "sendbin or jupiter-sim not built";
  WrappedRun run(shell_quote(bin("jupiter-sim")) + " --interval 5 run " + shell_quote(bin("sendbin")), kCols, 30);
  TmuxPane& pane = run.pane;

  PaneScreen s = pane.wait_for([](const PaneScreen& p) { return p.text(6).starts_with("Any key to continue"); });
  ASSERT_TRUE(s.text(6).starts_with("Any key to continue")) << s.dump();
  s = pane.wait_for([](const PaneScreen& p) { return p.text(kStatusRow).find("waiting for any key") != std::string::npos; });
  EXPECT_THAT(s.text(kStatusRow), status_line("sendbin", "waiting for any key", "Ctrl-C ends"))
      << s.dump();
  EXPECT_EQ(s.colors(kStatusRow).find_first_not_of("7."), std::string::npos) << "the terminal's default colours";

  pane.type(" ");
  s = pane.wait_for([](const PaneScreen& p) { return p.text(kStatusRow).find("command number") != std::string::npos; });
  EXPECT_THAT(s.text(kStatusRow),
              status_line("sendbin", "command number", "0 or empty ends, Ctrl-C ends"))
      << s.dump();

  pane.type("0");
  pane.send_keys({"Enter"});
  s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_FALSE(s.contains("9600 8N1")) << "the status line is cleared at the end\n" << s.dump();
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

// On 80x25 the title carries the status: the device and Ctrl-C while a
// receiver that never answers is hunted, "no answer" after ten seconds, and
// the title the terminal had before once the program ends.
TEST(StatusE2E, SendbinOnTwentyFiveRowsPutsTheStatusInTheTitle) {
  if (!have_bin("sendbin") || !have_bin("jupiter-sim")) GTEST_SKIP() << "sendbin or jupiter-sim not built";
  WrappedRun run("printf '\\033]2;before the run\\007'; " + shell_quote(bin("jupiter-sim")) + " --never-answer run " +
                 shell_quote(bin("sendbin")));
  TmuxPane& pane = run.pane;
  const std::regex hunting("sendbin: switching to binary, attempt [0-9]+; Ctrl-C ends \\| /dev/pts/[0-9]+ 9600 8N1");
  std::string title = pane.wait_for_title([&](const std::string& t) { return std::regex_match(t, hunting); });
  EXPECT_TRUE(std::regex_match(title, hunting)) << title;
  const std::regex no_answer("sendbin: no answer from (/dev/pts/[0-9]+) after ([0-9]+) attempts; Ctrl-C ends \\| "
                             "(/dev/pts/[0-9]+) 9600 8N1");
  title = pane.wait_for_title([&](const std::string& t) { return std::regex_match(t, no_answer); });
  std::smatch m;
  ASSERT_TRUE(std::regex_match(title, m, no_answer)) << title;
  EXPECT_EQ(m[1], m[3]);
  // Attempts come every 5 ticks (0.27 s) and more: some 30 in ten seconds.
  EXPECT_GE(std::stoi(m[2]), 20) << title;
  EXPECT_LE(std::stoi(m[2]), 40) << title;
  // The screen stays as it was: attempt numbers, no message.
  const PaneScreen during = pane.screen();
  EXPECT_TRUE(during.contains(" 1  2  3 ")) << during.dump();
  EXPECT_FALSE(during.contains("no answer")) << during.dump();
  pane.send_keys({"C-c"});
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(pane.title(), "before the run");
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

// A device named by a long /dev/serial/by-id/ name (here a symbolic link
// of that shape to the simulator's pty): on a taller terminal the status
// row keeps the program, its state and its keys whole, and the device is
// shortened from its start with an ellipsis, so that its end and the line
// settings stay; on 25 rows the title holds it all.
TEST(StatusE2E, ALongByIdDeviceIsShortenedAndTheStateAndKeysStay) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  TempDir dir;
  const std::filesystem::path by_id = dir / "serial" / "by-id";
  std::filesystem::create_directories(by_id);
  const std::string device = (by_id / "usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0").string();
  const std::string head = "hexread: showing received bytes; Esc or Ctrl-C ends | ";
  const std::string tail = device + " 9600 8N1";
  for (const int rows : {30, kRows}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    WrappedRun run(sim_run({"--start-binary", "--link", device}, "hexread"), kCols, rows);
    TmuxPane& pane = run.pane;
    PaneScreen s = pane.wait_for_text("FF  81");
    ASSERT_TRUE(s.contains("FF  81")) << s.dump();
    if (rows > kRows) {
      // What fits of the device: the columns the head and the ellipsis leave.
      const std::size_t keep = static_cast<std::size_t>(kCols) - head.size() - 1;
      ASSERT_GT(tail.size(), keep) << "the name is too long for the row";
      const std::string expected = head + "\u2026" + tail.substr(tail.size() - keep);
      s = pane.wait_for([&](const PaneScreen& p) { return p.text(kStatusRow).starts_with(head); });
      EXPECT_EQ(s.text(kStatusRow), expected) << s.dump();
    } else {
      const std::string title = pane.wait_for_title([&](const std::string& t) { return t.starts_with(head); });
      EXPECT_EQ(title, head + tail) << "the title holds the whole status";
    }
    pane.send_keys({"Escape"});
    s = run.wait_done();
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.stty_before(), run.stty_after());
  }
}

// The note comes when something the program wrote was out of sight: at
// 60x20 the items past column 60; at 80x24 a quiet hexread has nothing
// below row 24, and no note.
TEST(StatusE2E, HexreadOnASmallTerminalSaysPartOfTheScreenWasNotShownOnlyIfItWasNot) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  struct Case {
    const char* what;
    const char* sim_args;
    int cols, rows;
    bool note;
  };
  for (const Case& c : {Case{"items past column 60", "--start-binary --interval 30", 60, 20, true},
                        Case{"a quiet receiver at 80x24", "--start-binary --quiet-binary", 80, 24, false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string err = (dir / "err").string();
    WrappedRun run(shell_quote(bin("jupiter-sim")) + " " + c.sim_args + " run " + shell_quote(bin("hexread")) +
                       " 2> " + shell_quote(err),
                   c.cols, c.rows);
    // The title; with the items, the view follows the cursor away from it.
    const std::string shown = c.note ? "81  E8" : "Read HEX data";
    PaneScreen s = run.pane.wait_for([&](const PaneScreen& p) { return p.contains(shown); });
    ASSERT_TRUE(s.contains(shown)) << s.dump();
    run.pane.send_keys({"Escape"});
    s = run.wait_done();
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
    EXPECT_EQ(run.exit_code(), 0);
    const std::string note = "hexread: the terminal is smaller than 80x25; part of the screen was not shown\n";
    if (c.note) {
      EXPECT_THAT(read_file(err), ::testing::HasSubstr(note));
    } else {
      EXPECT_THAT(read_file(err), ::testing::Not(::testing::HasSubstr(note)));
    }
  }
}

TEST(StatusE2E, NoNoteOnAFullSizeTerminal) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  TempDir dir;
  const std::string err = (dir / "err").string();
  WrappedRun run(shell_quote(bin("jupiter-sim")) + " --start-binary run " + shell_quote(bin("hexread")) + " 2> " +
                 shell_quote(err));
  PaneScreen s = run.pane.wait_for([](const PaneScreen& p) { return p.contains("Read HEX data"); });
  run.pane.send_keys({"Escape"});
  s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_THAT(read_file(err), ::testing::Not(::testing::HasSubstr("hexread:")));
}

}  // namespace
}  // namespace jupiter::e2e
