// The real programs around their screen: --help and --version without a
// terminal, usage errors, the device argument and its refusals, and the line
// on standard error that gives the reason for a stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>

#include "support/bytes.hpp"
#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `command` under sh with no terminal: standard input from /dev/null,
// standard output and error into files.
Outcome run_plain(const std::string& command) {
  TempDir dir;
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  const int status =
      std::system((command + " < /dev/null > " + shell_quote(out) + " 2> " + shell_quote(err)).c_str());
  Outcome o;
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  o.out = read_file(out);
  o.err = read_file(err);
  return o;
}

struct PlainCase {
  const char* name;
  std::string command;  // after the program's path
  const char* program;
  int exit_code;
  std::string out;  // a part of standard output ("" for none at all)
  std::string err;  // a part of standard error ("" for none at all)
  friend void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }
};

class WithoutATerminal : public ::testing::TestWithParam<PlainCase> {};

// None of these needs a terminal: each is answered before one is taken, and
// so before any device is opened (a run that got that far would end with
// exit code 1 here, for want of a terminal, or 68 for the missing device).
TEST_P(WithoutATerminal, AnswerBeforeAnythingIsOpened) {
  const PlainCase& c = GetParam();
  if (!have_bin(c.program)) GTEST_SKIP() << c.program << " not built";
  const Outcome o = run_plain("COM1=/dev/jupiter-no-such-device " + shell_quote(bin(c.program)) + " " + c.command);
  EXPECT_EQ(o.exit_code, c.exit_code);
  if (c.out.empty()) {
    EXPECT_EQ(o.out, "");
  } else {
    EXPECT_THAT(o.out, ::testing::HasSubstr(c.out));
  }
  if (c.err.empty()) {
    EXPECT_EQ(o.err, "");
  } else {
    EXPECT_THAT(o.err, ::testing::HasSubstr(c.err));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WithoutATerminal,
    ::testing::Values(
        PlainCase{"HexreadHelp", "--help", "hexread", 0, "usage: hexread [-b BAUD] [--save FILE] [--reconnect] [DEVICE]\n", ""},
        PlainCase{"SendbinHelp", "--help", "sendbin", 0,
                  "usage: sendbin [-b BAUD] [--send 'ID FLAGS WORD...']... [--file FILE] [--dry-run] [--json] "
                  "[--no-switch] [--timeout SECONDS] [DEVICE]\n",
                  ""},
        PlainCase{"SetnmeaHelp", "/dev/ttyUSB0 --help", "setnmea", 0,
                  "usage: setnmea [-b BAUD] [--once [--timeout SECONDS]] [DEVICE] [NAV]\n", ""},
        // -h is --help in every program, setnmea too, whose other words are
        // its command line.
        PlainCase{"SetnmeaShortHelp", "nav -h", "setnmea", 0, "usage: setnmea [-b BAUD]", ""},
        PlainCase{"SendbinShortHelp", "-h", "sendbin", 0, "usage: sendbin", ""},
        PlainCase{"SetnmeaUnknownOption", "--once-more", "setnmea", 2, "",
                  "setnmea: unknown option '--once-more'\nusage: setnmea"},
        PlainCase{"BareDeviceName", "null", "hexread", 2, "",
                  "hexread: 'null' is no device path; did you mean /dev/null?\n"},
        PlainCase{"BaudNotALineSpeed", "-b 9601", "sendbin", 2, "", "sendbin: --baud 9601 is no line speed"},
        PlainCase{"SendbinVersion", "--version", "sendbin", 0, "sendbin 0.", ""},
        PlainCase{"HexreadVersion", "--version", "hexread", 0, "hexread 0.", ""},
        PlainCase{"SetnmeaVersion", "--version", "setnmea", 0, "setnmea 0.", ""},
        PlainCase{"SendbinBogus", "bogus", "sendbin", 2, "",
                  "sendbin: unknown argument 'bogus'\nusage: sendbin [-b BAUD] [--send 'ID FLAGS WORD...']... "
                  "[--file FILE] [--dry-run] [--json] [--no-switch] [--timeout SECONDS] [DEVICE]\n"},
        PlainCase{"HexreadBogus", "-v", "hexread", 2, "", "usage: hexread [-b BAUD] [--save FILE] [--reconnect] [DEVICE]\n"},
        PlainCase{"HexreadSaveWithoutFile", "--save", "hexread", 2, "", "--save needs a file name"},
        PlainCase{"TwoDevices", "/dev/a /dev/b", "sendbin", 2, "", "more than one device"},
        PlainCase{"MonitorHelp", "--help", "jupiter-mon", 0, "usage: jupiter-mon [-b BAUD] [--reconnect] [--json [--read FILE]] [DEVICE]\n", ""},
        PlainCase{"MonitorVersion", "--version", "jupiter-mon", 0, "jupiter-mon 0.", ""},
        PlainCase{"MonitorReadWithoutJson", "--read rx.raw", "jupiter-mon", 2, "", "--read works with --json"},
        PlainCase{"MonitorReadAndDevice", "--json --read rx.raw /dev/ttyUSB0", "jupiter-mon", 2, "",
                  "--read FILE takes no device"},
        // --json needs no terminal: it goes on to the device, whose reason
        // for the stop comes on standard error.
        PlainCase{"MonitorJsonMissingDevice", "--json", "jupiter-mon", 68, "",
                  "jupiter-mon: error 68: the serial port cannot be opened: /dev/jupiter-no-such-device: No such file"}),
    [](const ::testing::TestParamInfo<PlainCase>& p) { return std::string(p.param.name); });

// The test above runs with COM1 set; an empty COM1 is refused, not taken for
// /dev/ttyS0.
TEST(DeviceE2E, EmptyCom1IsRefusedWithExitCode1) {
  for (const char* program : {"sendbin", "hexread", "setnmea", "jupiter-mon"}) {
    if (!have_bin(program)) GTEST_SKIP() << program << " not built";
    const Outcome o = run_plain("COM1= " + shell_quote(bin(program)));
    EXPECT_EQ(o.exit_code, 1) << program;
    EXPECT_EQ(o.out, "") << program;
    EXPECT_THAT(o.err, ::testing::HasSubstr(std::string(program) + ": COM1 is set but empty")) << program;
  }
}

// A device that does not exist: the error report on the screen as before,
// exit code 68, and after the terminal is restored the reason on standard
// error with the device and the system's error text.
TEST(DeviceE2E, MissingDeviceArgumentIsError68WithTheReason) {
  if (!have_bin("hexread")) GTEST_SKIP() << "hexread not built";
  TempDir dir;
  const std::string err = (dir / "err").string();
  WrappedRun run(shell_quote(bin("hexread")) + " /nonexistent/tty 2> " + shell_quote(err));
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 68);
  EXPECT_TRUE(s.text(4).starts_with("Error 68 at pgm-ctr: ")) << s.dump();
  EXPECT_EQ(read_file(err),
            "hexread: error 68: the serial port cannot be opened: /nonexistent/tty: No such file or directory "
            "(is it plugged in? see ls /dev/serial/by-id)\n");
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

// A port in use: the reason names the process that holds its lock (this
// test, which holds it).
TEST(DeviceE2E, PortInUseNamesItsHolder) {
  if (!have_bin("hexread")) GTEST_SKIP() << "hexread not built";
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  TempDir dir;
  const std::string err = (dir / "err").string();
  WrappedRun run(shell_quote(bin("hexread")) + " " + shell_quote(slave) + " 2> " + shell_quote(err));
  const PaneScreen s = run.wait_done();
  ::close(held);
  ::close(master);
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 68);
  EXPECT_THAT(read_file(err), ::testing::MatchesRegex("hexread: error 68: the serial port cannot be opened: " + slave +
                                                      ": .* \\(in use by process " + std::to_string(::getpid()) +
                                                      " \\(test_e2e\\)\\)\n"));
}

// setnmea on a device named as an argument, whose name holds "Nav": the
// device is opened and left out of the NAV search, so the program goes on
// to NMEA; the word nav after it still takes the NAV path.
TEST(DeviceE2E, SetnmeaDeviceNameIsNoNavWord) {
  if (!have_bin("setnmea") || !have_bin("jupiter-sim")) GTEST_SKIP() << "setnmea or jupiter-sim not built";
  struct Case {
    const char* words;
    const char* last_text;
  };
  for (const Case& c : {Case{"", " Set to NMEA"}, Case{" nav", "Set to Native Binary format "}}) {
    TempDir dir;
    const std::string link = (dir / "usb-Navman_GPS-if00").string();
    // The simulator's pty gets a by-id-like name, and setnmea is given it.
    const std::string program = "ln -s \"$COM1\" " + shell_quote(link) + " && COM1= exec " + shell_quote(bin("setnmea")) +
                                " " + shell_quote(link) + c.words;
    WrappedRun run(shell_quote(bin("jupiter-sim")) + " --interval 5 run sh -c " + shell_quote(program));
    const PaneScreen s = run.pane.wait_for([&](const PaneScreen& p) { return p.contains(c.last_text); });
    ASSERT_TRUE(s.contains(c.last_text)) << c.words << "\n" << s.dump();
    if (std::string(c.words).empty()) {
      run.pane.send_keys({"Escape"});
      run.pane.wait_for([](const PaneScreen& p) { return p.contains(WrappedRun::kDone); });
    }
    const PaneScreen done = run.wait_done();
    ASSERT_TRUE(done.contains(WrappedRun::kDone)) << done.dump();
    EXPECT_EQ(run.exit_code(), 0) << c.words;
  }
}

// hexread --save: the file holds exactly the bytes the screen shows, raw and
// in order, from the first byte the simulator sent: the sync word of its
// first message.
TEST(SaveE2E, FileHoldsTheBytesShown) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  TempDir dir;
  const std::string file = (dir / "rx.bin").string();
  // One report in binary mode, then quiet for 30 s: nothing scrolls away.
  WrappedRun run(sim_run({"--start-binary", "--interval", "30"}, "hexread", {"--save", file}));
  PaneScreen s = run.pane.wait_for([](const PaneScreen& p) { return p.text(4).find_first_not_of(' ') != std::string::npos; });
  // Let the report end: the screen stops changing.
  for (std::string before; before != s.dump();) {
    before = s.dump();
    std::this_thread::sleep_for(300ms);
    s = run.pane.screen();
  }
  run.pane.send_keys({"Escape"});
  s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  std::string shown;
  // The rows of items, in light blue; the simulator's summary follows them.
  for (int row = 3; row <= kRows && s.colors(row).find('9') != std::string::npos; ++row) {
    std::istringstream words(s.text(row));
    for (std::string w; words >> w;) shown.push_back(static_cast<char>(std::stoi(w, nullptr, 16)));
  }
  const std::string saved = read_file(file);
  EXPECT_GT(saved.size(), 20U);
  EXPECT_EQ(saved, shown);
  EXPECT_EQ(saved.substr(0, 2), "\xFF\x81") << support::hex(saved.substr(0, 8));
}

// A save file that cannot be written: exit code 74 and the reason, with the
// terminal restored.
TEST(SaveE2E, WriteFailureEndsWithExitCode74) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  TempDir dir;
  const std::string err = (dir / "err").string();
  WrappedRun run(sim_run({"--start-binary"}, "hexread", {"--save", "/dev/full"}) + " 2> " + shell_quote(err));
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 74);
  EXPECT_THAT(read_file(err), ::testing::HasSubstr("hexread: cannot write /dev/full: No space left on device\n"));
  EXPECT_FALSE(s.contains("Error")) << s.dump();
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

// The program's own terminal as the device is refused before it is taken.
TEST(DeviceE2E, OwnTerminalIsRefused) {
  if (!have_bin("hexread")) GTEST_SKIP() << "hexread not built";
  WrappedRun run(shell_quote(bin("hexread")) + " \"$(tty)\"");
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 1);
  EXPECT_TRUE(s.text(1).starts_with("hexread: /dev/pts/")) << s.dump();
  EXPECT_TRUE(s.contains("is the terminal this program runs on")) << s.dump();
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

}  // namespace
}  // namespace jupiter::e2e
