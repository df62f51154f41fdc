// --reconnect in a real terminal (tmux) against jupiter-sim --unplug: the
// device, named by a symbolic link as udev names a USB adapter under
// /dev/serial/by-id/, is pulled and plugged in again under the same name
// while the program runs. The program waits for it, says so on the status
// row, keeps its screen, and goes on when it is back; hexread --save holds
// exactly the bytes the simulator put on the line while the device was
// there, each once. Without --reconnect error 57 stands, also in
// jupiter-mon's JSON mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>

#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

constexpr int kTallRows = 30;
constexpr int kStatusRow = kRows + 1;

// A device path of the shape udev gives a USB serial adapter, in `dir`.
std::string by_id_device(const TempDir& dir) {
  const std::filesystem::path by_id = dir / "serial" / "by-id";
  std::filesystem::create_directories(by_id);
  return (by_id / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
}

// The monitor's count of bytes received ("Line  5544 bytes"), -1 if none.
int line_bytes(const PaneScreen& s) {
  const std::regex count("Line +([0-9]+) bytes");
  for (int row = 1; row <= kRows; ++row) {
    std::smatch m;
    const std::string text = s.text(row);
    if (std::regex_search(text, m, count)) return std::stoi(m[1]);
  }
  return -1;
}

int events_in(const std::string& log, const std::string& event) {
  return static_cast<int>(sim_log_lines(log, event).size());
}

// hexread --reconnect --save through four pulls of the device, three of them
// followed by its return: each pull comes once hexread has read all that was
// sent, so the recording must be exactly what was sent, in order, nothing
// lost and nothing twice. Esc ends it while it waits after the fourth.
TEST(ReconnectE2E, HexreadSavesEveryByteSentWhileTheDeviceWasThereThroughThreeReturns) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  TempDir dir;
  const std::string device = by_id_device(dir);
  const std::string sent = (dir / "sent.raw").string();
  const std::string saved = (dir / "rx.raw").string();
  const std::string log = (dir / "sim.json").string();
  WrappedRun run(sim_run({"--start-binary", "--interval", "0.25", "--link", device, "--unplug", "1", "--unplug-for",
                          "0.5", "--unplug-times", "4", "--sent", sent, "--log", log},
                         "hexread", {"--reconnect", "--save", saved}),
                 kCols, kTallRows);
  TmuxPane& pane = run.pane;
  const std::string showing = "hexread: showing and saving bytes; Esc or Ctrl-C ends | ";
  const std::string waiting = "hexread: waiting for the device to come back; Esc or Ctrl-C ends | ";
  for (int pull = 1; pull <= 4; ++pull) {
    SCOPED_TRACE("pull " + std::to_string(pull));
    PaneScreen s = pane.wait_for([&](const PaneScreen& p) { return p.text(kStatusRow).starts_with(waiting); });
    ASSERT_TRUE(s.text(kStatusRow).starts_with(waiting)) << s.dump();
    const std::string tail = device + " 9600 8N1";
    const std::size_t keep = static_cast<std::size_t>(kCols) - waiting.size() - 1;
    EXPECT_EQ(s.text(kStatusRow), waiting + "\u2026" + tail.substr(tail.size() - keep))
        << "the state and the keys whole, the device shortened at its start";
    EXPECT_TRUE(s.contains("FF  81")) << s.dump();
    EXPECT_FALSE(s.contains("Error")) << s.dump();
    // While it waits the screen stays as it was.
    const PaneScreen later = pane.screen();
    if (later.text(kStatusRow).starts_with(waiting)) {
      for (int row = 1; row <= kRows; ++row) EXPECT_EQ(later.text(row), s.text(row)) << "row " << row;
    }
    if (pull == 4) break;
    s = pane.wait_for([&](const PaneScreen& p) { return p.text(kStatusRow).starts_with(showing); });
    ASSERT_TRUE(s.text(kStatusRow).starts_with(showing)) << "back after the return\n" << s.dump();
  }
  pane.send_keys({"Escape"});
  const PaneScreen end = run.wait_done();
  ASSERT_TRUE(end.contains(WrappedRun::kDone)) << end.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_TRUE(end.contains("jupiter-sim: the device was pulled 4 times")) << end.dump();
  EXPECT_EQ(run.stty_before(), run.stty_after());
  EXPECT_EQ(events_in(log, "unplug"), 4);
  EXPECT_EQ(events_in(log, "replug"), 3);

  const std::string on_line = read_file(sent);
  const std::string recorded = read_file(saved);
  std::cout << "bytes sent while the device was there: " << on_line.size() << ", saved: " << recorded.size()
            << " (4 pulls, 3 returns)\n";
  RecordProperty("bytes_sent", static_cast<int>(on_line.size()));
  RecordProperty("bytes_saved", static_cast<int>(recorded.size()));
  EXPECT_GT(on_line.size(), 1000U) << "the receiver talked through every spell";
  EXPECT_EQ(recorded.size(), on_line.size());
  EXPECT_TRUE(recorded == on_line) << "every byte sent saved once, in order";
}

// jupiter-mon --reconnect: the status says it waits, and once the device is
// back the frames go on coming; q ends it.
TEST(ReconnectE2E, MonitorWaitsForTheDeviceAndGoesOnWhenItIsBack) {
  if (!have_bin("jupiter-mon") || !have_bin("jupiter-sim")) GTEST_SKIP() << "jupiter-mon or jupiter-sim not built";
  TempDir dir;
  const std::string device = by_id_device(dir);
  const std::string log = (dir / "sim.json").string();
  WrappedRun run(sim_run({"--start-binary", "--link", device, "--unplug", "1.5", "--unplug-for", "0.5",
                          "--unplug-times", "1", "--log", log},
                         "jupiter-mon", {"--reconnect"}),
                 kCols, kTallRows);
  TmuxPane& pane = run.pane;
  const std::string waiting = "jupiter-mon: waiting for the device to come back; q, Esc or Ctrl-C ends | ";
  PaneScreen s = pane.wait_for([&](const PaneScreen& p) { return p.text(kStatusRow).starts_with(waiting); });
  ASSERT_TRUE(s.text(kStatusRow).starts_with(waiting)) << s.dump();
  const int before = line_bytes(s);
  EXPECT_GT(before, 0) << "the screen keeps what it showed\n" << s.dump();
  s = pane.wait_for([&](const PaneScreen& p) {
    return p.text(kStatusRow).starts_with("jupiter-mon: showing frames; ") && line_bytes(p) > before + 100;
  });
  ASSERT_TRUE(s.text(kStatusRow).starts_with("jupiter-mon: showing frames; ")) << s.dump();
  EXPECT_GT(line_bytes(s), before + 100) << "bytes come again once the device is back\n" << s.dump();
  EXPECT_EQ(events_in(log, "replug"), 1);
  pane.send_keys({"q"});
  const PaneScreen end = run.wait_done();
  ASSERT_TRUE(end.contains(WrappedRun::kDone)) << end.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

// Without --reconnect a device that goes away ends hexread and jupiter-mon
// with error 57, also jupiter-mon's JSON mode: the report on the screen (none
// in the script mode), the reason on standard error, the error number as the
// exit code.
TEST(ReconnectE2E, WithoutReconnectAPulledDeviceIsError57) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    bool screen;  // draws a screen, with the error report on it
  };
  for (const Case& c : {Case{"hexread", {}, true}, Case{"jupiter-mon", {}, true},
                        Case{"jupiter-mon", {"--json"}, false}}) {
    const std::string program = c.program;
    SCOPED_TRACE(program + (c.screen ? "" : " --json"));
    if (!have_bin(program) || !have_bin("jupiter-sim")) GTEST_SKIP() << program << " or jupiter-sim not built";
    TempDir dir;
    const std::string device = by_id_device(dir);
    WrappedRun run(sim_run({"--start-binary", "--link", device, "--unplug", "1"}, program, c.args) +
                   (c.screen ? "" : " > /dev/null"));
    const PaneScreen s = run.wait_done();
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
    EXPECT_EQ(run.exit_code(), 57);
    EXPECT_EQ(s.contains("Error 57 at pgm-ctr: "), c.screen) << s.dump();
    EXPECT_TRUE(s.contains(program + ": error 57: line error on the serial port: ")) << s.dump();
    // (In the script mode the simulator's summary goes to /dev/null too.)
    if (c.screen) {
      EXPECT_TRUE(s.contains("jupiter-sim: the device was pulled 1 time")) << s.dump();
    }
    EXPECT_EQ(run.stty_before(), run.stty_after());
  }
}

}  // namespace
}  // namespace jupiter::e2e
