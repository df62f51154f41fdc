// Hostile key input typed into each program in a real terminal (tmux)
// against jupiter-sim: malformed escape sequences (an intermediate byte
// before a cursor key's final, a private marker, an empty first parameter
// with the final u, the 8-bit CSI) give no key, do not end the program, and
// leave its line entry untouched; the program ends as usual afterwards.
#include <gtest/gtest.h>

#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

// The bytes as hexadecimal for tmux send-keys -H, so that tmux passes each
// one on as it stands.
const std::vector<std::string> kHostile = {
    "-H", "1b", "5b", "20", "41",                    // ESC [ SP A
    "1b", "5b", "31", "3b", "35", "20", "42",        // ESC [ 1 ; 5 SP B
    "9b", "20", "41",                                // CSI SP A (8-bit)
    "1b", "5b", "3e", "41",                          // ESC [ > A
    "1b", "5b", "3b", "32", "75",                    // ESC [ ; 2 u
};

int rows_starting(const PaneScreen& s, const std::string& prefix) {
  int n = 0;
  for (int r = 1; r <= kRows; ++r) n += s.text(r).starts_with(prefix) ? 1 : 0;
  return n;
}

// The last row below the title holding a hexread item (colour 9), or 0.
int last_item_row(const PaneScreen& s) {
  int last = 0;
  for (int r = 3; r <= kRows; ++r) {
    if (s.colors(r).find('9') != std::string::npos) last = r;
  }
  return last;
}

TEST(KeysE2E, HexreadReadsOnAfterHostileKeysAndEndsOnEsc) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  WrappedRun run(sim_run({"--start-binary", "--rate", "40"}, "hexread"));
  const PaneScreen before = run.pane.wait_for([](const PaneScreen& s) { return last_item_row(s) >= 3; });
  ASSERT_GE(last_item_row(before), 3) << before.dump();
  run.pane.send_keys(kHostile);
  // Still running: items keep coming after the hostile bytes.
  const int row = last_item_row(before);
  const PaneScreen later = run.pane.wait_for([row](const PaneScreen& s) { return last_item_row(s) > row + 1; });
  ASSERT_GT(last_item_row(later), row + 1) << later.dump();
  EXPECT_FALSE(later.contains(WrappedRun::kDone)) << later.dump();
  run.pane.send_keys({"Escape"});
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0) << s.dump();
  EXPECT_FALSE(s.contains("Error")) << s.dump();
  EXPECT_EQ(run.stty_after(), run.stty_before());
}

TEST(KeysE2E, SendbinLineEntryTakesNothingFromHostileKeys) {
  if (!have_bin("sendbin") || !have_bin("jupiter-sim")) GTEST_SKIP() << "sendbin or jupiter-sim not built";
  const std::string prompt = "Command Number / Msg ID.  (decimal)   ";
  WrappedRun run(sim_run({"--interval", "5"}, "sendbin"));
  run.pane.wait_for([](const PaneScreen& s) { return s.text(6).starts_with("Any key to continue"); });
  run.pane.type(" ");
  PaneScreen s = run.pane.wait_for([&](const PaneScreen& p) { return p.text(8).find(prompt) != std::string::npos; });
  ASSERT_NE(s.text(8).find(prompt), std::string::npos) << s.dump();
  run.pane.send_keys(kHostile);
  run.pane.type("0");
  s = run.pane.wait_for([&](const PaneScreen& p) { return p.text(8).find(prompt + "0") != std::string::npos; });
  const std::string row8 = s.text(8);
  const std::size_t at = row8.find(prompt);
  ASSERT_NE(at, std::string::npos) << s.dump();
  EXPECT_EQ(row8.substr(at + prompt.size()), "0" + std::string(kCols - at - prompt.size() - 1, ' '))
      << "the hostile bytes put something into the line\n" << s.dump();
  run.pane.send_keys({"Enter"});
  s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0) << "command number 0 ends sendbin\n" << s.dump();
  EXPECT_FALSE(s.contains("Error")) << s.dump();
  EXPECT_EQ(run.stty_after(), run.stty_before());
}

TEST(KeysE2E, SetnmeaShowsLinesOnAfterHostileKeysAndEndsOnEsc) {
  if (!have_bin("setnmea") || !have_bin("jupiter-sim")) GTEST_SKIP() << "setnmea or jupiter-sim not built";
  WrappedRun run(sim_run({"--start-binary", "--quiet-binary", "--rate", "600", "--interval", "1"}, "setnmea"));
  const PaneScreen shown = run.pane.wait_for([](const PaneScreen& s) { return s.text(16).starts_with("$GPGSV"); });
  ASSERT_TRUE(shown.text(16).starts_with("$GPGSV")) << shown.dump();
  run.pane.send_keys(kHostile);
  // Still running: the next report's lines are shown.
  const int lines = rows_starting(shown, "$GP");
  const PaneScreen later = run.pane.wait_for([lines](const PaneScreen& s) { return rows_starting(s, "$GP") > lines; });
  ASSERT_GT(rows_starting(later, "$GP"), lines) << later.dump();
  run.pane.send_keys({"Escape"});
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0) << s.dump();
  EXPECT_FALSE(s.contains("Error")) << s.dump();
  EXPECT_EQ(run.stty_after(), run.stty_before());
}

}  // namespace
}  // namespace jupiter::e2e
