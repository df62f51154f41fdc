// The line around the 25x80 screen: the status line below it on a taller
// terminal, and the note on standard error when a smaller terminal could
// not show all of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

constexpr int kStatusRow = kRows + 1;

// The status line of a run on a pty the simulator made: program, device,
// line settings, what is going on, the keys.
::testing::Matcher<std::string> status_line(const std::string& program, const std::string& doing,
                                            const std::string& keys) {
  return ::testing::MatchesRegex(program + " /dev/pts/[0-9]+ 9600 8N1: " + doing + "; " + keys + " *");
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
  EXPECT_FALSE(s.contains("9600 8N1:")) << "the status line is cleared at the end\n" << s.dump();
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

TEST(StatusE2E, HexreadOnASmallTerminalSaysPartOfTheScreenWasNotShown) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  TempDir dir;
  const std::string err = (dir / "err").string();
  // A receiver that stays quiet, so the title stays in the part shown.
  WrappedRun run(shell_quote(bin("jupiter-sim")) + " --start-binary --quiet-binary run " + shell_quote(bin("hexread")) +
                     " 2> " + shell_quote(err),
                 60, 20);
  PaneScreen s = run.pane.wait_for([](const PaneScreen& p) { return p.contains("Read HEX data"); });
  ASSERT_TRUE(s.contains("Read HEX data")) << s.dump();
  run.pane.send_keys({"Escape"});
  s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_THAT(read_file(err), ::testing::HasSubstr(
                                  "hexread: the terminal is smaller than 80x25; part of the screen was not shown\n"));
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
