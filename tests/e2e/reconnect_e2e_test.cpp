// A device that goes away while a program runs, in a real terminal (tmux)
// against jupiter-sim --unplug: the device, named by a symbolic link as udev
// names a USB adapter under /dev/serial/by-id/, is pulled out while the
// program reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

// A device path of the shape udev gives a USB serial adapter, in `dir`.
std::string by_id_device(const TempDir& dir) {
  const std::filesystem::path by_id = dir / "serial" / "by-id";
  std::filesystem::create_directories(by_id);
  return (by_id / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
}

// A device that goes away ends hexread and jupiter-mon with error 57, also
// jupiter-mon's JSON mode: the report on the screen (none in the script
// mode), the reason on standard error, the error number as the exit code.
TEST(ReconnectE2E, APulledDeviceIsError57) {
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
