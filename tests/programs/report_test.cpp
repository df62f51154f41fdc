// How an end is reported: the report row on the screen, the exit code, and
// the line on standard error with its meaning and hints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "console/console.hpp"
#include "screen/ending.hpp"
#include "screen/errors.hpp"
#include "terminal/memory_terminal.hpp"
#include "program/exit_code.hpp"
#include "program/reason.hpp"
#include "program/runtime.hpp"
#include "sendbin/sendbin.hpp"
#include "support/pty_pair.hpp"

namespace jupiter {
namespace {

// Runs the report code on an in-memory terminal with a fake clock. The pending error lives outside
// the fixture, so it is cleared before and after each test; one left set would take the place of
// the error number in a later error_stop.
class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_error();
    console.clear_screen();
  }
  void TearDown() override { clear_pending_error(); }

  // Trims the trailing blanks of a row so that tests compare only the text. On a blank row
  // find_last_not_of returns npos, npos + 1 wraps to 0, and the erase leaves an empty string.
  std::string row(int r) {
    std::string s = console.screen().row_text(r);
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  Pos cursor() { return console.screen().cursor; }

  // The order of these members matters: the terminal takes the clock's address and the console is
  // built on both, so the clock must be constructed first and destroyed last.
  FakeClock clock;
  MemoryTerminal terminal{&clock};
  Console console{terminal, clock};
};

TEST_F(ErrorReportTest, StartsOnAFreshRowInLightGrey) {
  struct Case {
    Pos from;
    int report_row;
  };
  // The report goes to the next row even from column 1, where no line is left unfinished: from row
  // 10 it lands on row 11 either way. From the bottom row the screen scrolls, so the report is on
  // row 25 and the old text has moved up to row 24.
  for (const Case& c : {Case{{10, 1}, 11}, Case{{10, 40}, 11}, Case{{25, 40}, 25}}) {
    console.clear_screen();
    // A colour other than 7, so that the attribute check below proves that the report sets its own
    // colour.
    console.set_color(13);
    console.move_cursor(c.from.row, 1);
    console.write_text("kept");
    console.move_cursor(c.from.row, c.from.col);
    write_error_report(console, ProgramEnd{ProgramEnd::Kind::error, 6, 350});
    EXPECT_EQ(row(c.report_row), "Error 6 at pgm-ctr: 350");
    EXPECT_EQ(console.screen().at(c.report_row, 1).attr, 7);
    EXPECT_EQ(row(c.report_row - 1), "kept");
    // The report has 23 characters and no line end after it, so the cursor stays at column 24 of
    // the same row.
    EXPECT_EQ(cursor(), (Pos{c.report_row, 24}));
  }
  console.clear_screen();
  // Location 0 drops the "at pgm-ctr" part. The screen was just cleared, yet the report still
  // leaves row 1 empty and starts on row 2.
  write_error_report(console, ProgramEnd{ProgramEnd::Kind::error, 68, 0});
  EXPECT_EQ(row(2), "Error 68");
}

TEST_F(ErrorReportTest, IgnoresABreakRequest) {
  // The break is already waiting when the report is written; the row must still come out whole and
  // the call must return normally.
  terminal.push_break();
  console.move_cursor(4, 70);
  write_error_report(console, ProgramEnd{ProgramEnd::Kind::error, 6, 350});
  EXPECT_EQ(row(5), "Error 6 at pgm-ctr: 350");
}

TEST_F(ErrorReportTest, OnlyAnErrorStopWritesOne) {
  // An OS error is passed with each kind, to show that the kind alone decides and that an errno
  // value does not bring up a report.
  for (const auto kind : {ProgramEnd::Kind::normal, ProgramEnd::Kind::break_request, ProgramEnd::Kind::output_failed}) {
    write_error_report(console, ProgramEnd{kind, 0, 0, EIO});
  }
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(row(r), "") << "row " << r;
}

TEST(ExitCode, OfEveryKindOfEnd) {
  EXPECT_EQ(exit_code(ProgramEnd{ProgramEnd::Kind::normal, 0, 0, 0}), kExitNormal);
  EXPECT_EQ(exit_code(ProgramEnd{ProgramEnd::Kind::break_request, 0, 0, 0}), kExitNormal);
  EXPECT_EQ(exit_code(ProgramEnd{ProgramEnd::Kind::output_failed, 0, 0, ENOSPC}), kExitSaveFailed);
  // An error stop exits with its own number, which is why the table's numbers and the other exit
  // codes share one number space.
  for (const ErrorInfo& info : kErrorTable) {
    EXPECT_EQ(exit_code(ProgramEnd{ProgramEnd::Kind::error, number_of(info.number), 1, 0}), number_of(info.number));
  }
  // A script end carries its exit code in the number field and passes it through unchanged.
  EXPECT_EQ(exit_code(ProgramEnd{ProgramEnd::Kind::script, kExitNak, 0, 0}), kExitNak);
  // The codes that are no error number stay clear of every error number,
  // and of each other.
  const int codes[] = {kExitNormal,      kExitRefused, kExitUsage,    kExitInternal, kExitSaveFailed,
                       kExitNotSwitched, kExitNak,     kExitNoAnswer, kExitBadLine,  kExitNoInput};
  // A count of 1 rules out two names with the same value. A new exit code has to be added to the
  // list above to get this check.
  for (const int code : codes) {
    EXPECT_FALSE(error_info(code).has_value()) << code;
    EXPECT_EQ(std::count(std::begin(codes), std::end(codes), code), 1) << code;
  }
}

TEST(ErrorTable, EveryNumberOnceInRisingOrderWithAMeaning) {
  int previous = 0;
  for (const ErrorInfo& info : kErrorTable) {
    // Strictly greater, so a duplicate fails as well as a wrong order; starting from 0 also
    // demands that the first number is positive.
    EXPECT_GT(number_of(info.number), previous);
    previous = number_of(info.number);
    EXPECT_FALSE(info.meaning.empty()) << previous;
  }
  // 7 is a gap in the table. The UnknownNumber case below relies on it to get a line without a
  // meaning.
  EXPECT_FALSE(error_info(7).has_value());
  EXPECT_EQ(error_info(69)->meaning, "receive buffer overflow: bytes were lost");
}

// error_stop keeps the OS error for the report; a pending error that takes
// the stop's place drops it, as it belongs to the replaced number.
TEST(ErrorStop, KeepsTheOsErrorUnlessAPendingErrorWins) {
  clear_pending_error();
  try {
    error_stop(ErrorNumber::no_port, kLinkOpen, ENOENT);
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, ProgramEnd::Kind::error);
    EXPECT_EQ(end.number, 68);
    EXPECT_EQ(end.location, kLinkOpen);
    EXPECT_EQ(end.os_error, ENOENT);
  }
  // The pending number 6 replaces 68, but the location stays that of the stop. ENOENT explained
  // the 68, so it must not be reported with the 6.
  set_pending_error(6);
  try {
    error_stop(ErrorNumber::no_port, kLinkOpen, ENOENT);
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.number, 6);
    EXPECT_EQ(end.location, kLinkOpen);
    EXPECT_EQ(end.os_error, 0);
  }
  // The stop has used up the pending error, so the next stop reports its own number again.
  EXPECT_EQ(pending_error(), 0);
}

// One way to end and the exact line expected for it; an empty line means that there is nothing to
// say. The holder is set only where another process is known to have the port locked.
struct ReasonCase {
  const char* name;
  ProgramEnd end;
  std::optional<PortLockHolder> holder;
  std::string line;
  friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }
};

class StopReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(StopReason, IsOneLine) {
  const ReasonCase& c = GetParam();
  // Both paths are given in every case, so the expected lines also show which ends name them:
  // errors 57, 68 and 69 name the device, a failed save names the file, and errors 6, 7 and 9 name
  // neither.
  const StopContext context{"hexread", "/dev/ttyUSB0", "/tmp/rx.bin", c.holder};
  EXPECT_EQ(stop_reason(c.end, context), c.line);
}

constexpr auto kError = ProgramEnd::Kind::error;

// A full line is the program, the error number, its meaning, the device, the system's text for the
// OS error and a hint in brackets. OS error 0 leaves out the system's text, as LineError shows
// against DeviceGoneWhileSending. For error 68 the hint depends on the OS error or the step that
// failed. EAGAIN and EWOULDBLOCK are the same number on Linux, yet a failed save words it as a
// reader that takes no more bytes, while a locked port keeps the system's text.
INSTANTIATE_TEST_SUITE_P(
    Ends, StopReason,
    ::testing::Values(
        ReasonCase{"NormalEnd", {ProgramEnd::Kind::normal, 0, 0, 0}, {}, ""},
        ReasonCase{"BreakRequest", {ProgramEnd::Kind::break_request, 0, 0, 0}, {}, ""},
        ReasonCase{"Overflow", {kError, 6, kSendbinCommandNumberConverted, 0}, {},
                   "hexread: error 6: overflow (a typed number outside -32768..32767, or no answer from the receiver "
                   "in 32767 attempts: check its power, cable and line speed)"},
        ReasonCase{"IndexOutOfRange", {kError, 9, kSendbinDataSlotIndex, 0}, {},
                   "hexread: error 9: index out of range (a message holds at most eleven data items; an empty item "
                   "sends it)"},
        ReasonCase{"UnknownNumber", {kError, 7, 1, 0}, {}, "hexread: error 7"},
        ReasonCase{"NoSuchDevice", {kError, 68, kLinkOpen, ENOENT}, {},
                   "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: No such file or directory "
                   "(is it plugged in? see ls /dev/serial/by-id)"},
        ReasonCase{"NoPermission", {kError, 68, kLinkOpen, EACCES}, {},
                   "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: Permission denied "
                   "(join the dialout group (sudo adduser $USER dialout) and log in again)"},
        ReasonCase{"InUseByAKnownProcess", {kError, 68, kLinkLocked, EWOULDBLOCK}, PortLockHolder{4242, "minicom"},
                   "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: "
                   "Resource temporarily unavailable (in use by process 4242 (minicom))"},
        ReasonCase{"InUseExclusively", {kError, 68, kLinkOpen, EBUSY}, {},
                   "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: "
                   "Device or resource busy (in use by another program)"},
        ReasonCase{"NotASerialDevice", {kError, 68, kLinkNotTty, ENOTTY}, {},
                   "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: "
                   "Inappropriate ioctl for device (this is not a serial device)"},
        ReasonCase{"ADirectory", {kError, 68, kLinkOpen, EISDIR}, {},
                   "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: "
                   "Is a directory (this is not a serial device)"},
        ReasonCase{"SettingsRefused", {kError, 68, kLinkSettings, EINVAL}, {},
                   "hexread: error 68: the serial port cannot be opened: /dev/ttyUSB0: Invalid argument "
                   "(the device does not take 9600 8N1)"},
        ReasonCase{"LineError", {kError, 57, kLinkPending, 0}, {},
                   "hexread: error 57: line error on the serial port: /dev/ttyUSB0 "
                   "(overrun or framing errors on the line, or the device went away)"},
        ReasonCase{"DeviceGoneWhileSending", {kError, 57, kLinkWrite, EIO}, {},
                   "hexread: error 57: line error on the serial port: /dev/ttyUSB0: Input/output error "
                   "(overrun or framing errors on the line, or the device went away)"},
        ReasonCase{"ReceiveOverflow", {kError, 69, kLinkPending, 0}, {},
                   "hexread: error 69: receive buffer overflow: bytes were lost: /dev/ttyUSB0 "
                   "(the program fell behind the receiver)"},
        ReasonCase{"SaveFailed", {ProgramEnd::Kind::output_failed, 0, 0, ENOSPC}, {},
                   "hexread: cannot write /tmp/rx.bin: No space left on device"},
        ReasonCase{"SaveReaderStopped", {ProgramEnd::Kind::output_failed, 0, 0, EAGAIN}, {},
                   "hexread: cannot write /tmp/rx.bin: its reader takes no more bytes; received bytes were not saved"},
        ReasonCase{"SaveReaderGone", {ProgramEnd::Kind::output_failed, 0, 0, EPIPE}, {},
                   "hexread: cannot write /tmp/rx.bin: Broken pipe (its reader went away)"}),
    [](const ::testing::TestParamInfo<ReasonCase>& p) { return std::string(p.param.name); });

TEST(LockHolder, IsReadFromProcLocks) {
  // Each entry gives the process, then the device as major:minor in hexadecimal and the inode in
  // decimal. The "->" entry is a process still waiting for lock 2, so 1234 is the holder and not
  // 999. Lock 3 has the same inode 5 on another device, so the inode alone does not identify the
  // file.
  constexpr std::string_view kLocks =
      "1: POSIX  ADVISORY  WRITE 700 00:1a:77 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 1234 00:1b:5 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 999 00:1b:5 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 4321 fd:01:5 0 EOF\n";
  EXPECT_EQ(lock_holder_in(kLocks, 0, 0x1b, 5)->pid, 1234);
  EXPECT_EQ(lock_holder_in(kLocks, 0xfd, 1, 5)->pid, 4321);
  EXPECT_EQ(lock_holder_in(kLocks, 0, 0x1a, 77)->pid, 700);
  EXPECT_FALSE(lock_holder_in(kLocks, 0, 0x1b, 6).has_value());
  // Lines that are malformed, empty or cut short are passed over without a match.
  EXPECT_FALSE(lock_holder_in("garbage\n\n1: FLOCK\n", 0, 0x1b, 5).has_value());
}

// A port whose lock another holder has: opening it is error 68 at the lock
// step with the OS error kept, and /proc/locks names the holder (this test).
TEST(LockHolder, OfAPortInUseIsFoundAndNamed) {
  support::PtyPair pty;
  const int holder = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, not to the process, so the second open by
  // this same process is refused just as one from another program would be. LOCK_NB makes a
  // failure show at once instead of hanging the test.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  FakeClock clock;
  MemoryTerminal terminal{&clock};
  Console console{terminal, clock};
  Runtime runtime(console, pty.slave_path());
  // run_program turns the stop into the exit code and leaves its details in runtime.end, which the
  // checks below read.
  EXPECT_EQ(run_program(runtime, [](Runtime& rt) { rt.open_link(); }), 68);
  EXPECT_EQ(runtime.end.location, kLinkLocked);
  EXPECT_TRUE(is_port_in_use(runtime.end.os_error)) << runtime.end.os_error;

  const auto found = port_lock_holder(pty.slave_path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, ::getpid());
  // This is the name of the running test executable; renaming that target means changing it here
  // and in the line expected below.
  EXPECT_EQ(found->command, "test_programs");
  EXPECT_THAT(stop_reason(runtime.end, {"hexread", pty.slave_path(), "", found}),
              ::testing::EndsWith("(in use by process " + std::to_string(::getpid()) + " (test_programs))"));

  ::close(holder);
  // Finding no holder now also shows that the refused open left no lock of its own, as runtime
  // still exists here.
  EXPECT_FALSE(port_lock_holder(pty.slave_path()).has_value()) << "the lock went with its descriptor";
}

}  // namespace
}  // namespace jupiter
