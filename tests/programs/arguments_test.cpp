// The command line of the programs: the device argument, --help, --version,
// --save, setnmea's words, usage errors; and the choice of the device.
#include "program/arguments.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "hexread/hexread.hpp"
#include "monitor/monitor.hpp"
#include "sendbin/sendbin.hpp"
#include "setnmea/setnmea.hpp"
#include "support/pty_pair.hpp"

namespace jupiter {
namespace {

using Action = Arguments::Action;

struct ArgsCase {
  const char* name;
  const ProgramInfo* info;
  std::vector<std::string> args;
  Action action;
  std::string device;
  std::string command_line;
  std::string save_path;
  std::string problem;  // a part of it, for usage errors
  int baud = 9600;
  bool reconnect = false;
  friend void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }
};

class ParseArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArguments, GiveTheActionAndTheirParts) {
  const ArgsCase& c = GetParam();
  // /dev/null is a device in /dev on every machine; ttyUSB0 stands for one.
  const Arguments a = parse_arguments(*c.info, c.args,
                                      [](std::string_view w) { return w == "ttyUSB0" || is_dev_name(w); });
  EXPECT_EQ(a.action, c.action);
  if (c.action == Action::usage_error) {
    EXPECT_THAT(a.problem, ::testing::HasSubstr(c.problem));
    return;
  }
  EXPECT_EQ(a.device, c.device);
  EXPECT_EQ(a.command_line, c.command_line);
  EXPECT_EQ(a.save_path, c.save_path);
  EXPECT_EQ(a.baud, c.baud);
  EXPECT_EQ(a.reconnect, c.reconnect);
}

const ProgramInfo* const kSendbin = &kSendbinInfo;
const ProgramInfo* const kHexread = &kHexreadInfo;
const ProgramInfo* const kSetnmea = &kSetnmeaInfo;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArguments,
    ::testing::Values(
        ArgsCase{"SendbinNothing", kSendbin, {}, Action::run, "", "", "", ""},
        ArgsCase{"SendbinDevice", kSendbin, {"/dev/ttyUSB0"}, Action::run, "/dev/ttyUSB0", "", "", ""},
        ArgsCase{"RelativeDevice", kHexread, {"./tty"}, Action::run, "./tty", "", "", ""},
        ArgsCase{"SendbinBogus", kSendbin, {"bogus"}, Action::usage_error, "", "", "", "unknown argument 'bogus'"},
        ArgsCase{"SendbinUnknownOption", kSendbin, {"-x"}, Action::usage_error, "", "", "", "'-x'"},
        ArgsCase{"SendbinNoSave", kSendbin, {"--save", "f"}, Action::usage_error, "", "", "", "'--save'"},
        ArgsCase{"TwoDevices", kHexread, {"/dev/a", "/dev/b"}, Action::usage_error, "", "", "", "more than one device"},
        ArgsCase{"HelpBeforeAnything", kHexread, {"/dev/ttyUSB0", "--help"}, Action::help, "", "", "", ""},
        ArgsCase{"HelpDespiteABadArgument", kSendbin, {"--help", "bogus"}, Action::help, "", "", "", ""},
        ArgsCase{"VersionAfterABadArgument", kSendbin, {"bogus", "--version"}, Action::version, "", "", "", ""},
        ArgsCase{"Version", kSendbin, {"--version"}, Action::version, "", "", "", ""},
        ArgsCase{"SetnmeaHelp", kSetnmea, {"--help"}, Action::help, "", "", "", ""},
        ArgsCase{"Save", kHexread, {"--save", "rx.bin"}, Action::run, "", "", "rx.bin", ""},
        ArgsCase{"SaveWithEquals", kHexread, {"--save=rx.bin", "/dev/ttyACM0"}, Action::run, "/dev/ttyACM0", "",
                 "rx.bin", ""},
        // The file after --save is the file, even with a '/' in it.
        ArgsCase{"SavePathIsNoDevice", kHexread, {"/dev/ttyUSB1", "--save", "/tmp/rx.bin"}, Action::run,
                 "/dev/ttyUSB1", "", "/tmp/rx.bin", ""},
        ArgsCase{"SaveWithoutFile", kHexread, {"--save"}, Action::usage_error, "", "", "", "--save needs a file"},
        ArgsCase{"SaveEmptyFile", kHexread, {"--save="}, Action::usage_error, "", "", "", "--save needs a file"},
        ArgsCase{"SaveTwice", kHexread, {"--save", "a", "--save", "b"}, Action::usage_error, "", "", "", "twice"},
        ArgsCase{"SetnmeaWords", kSetnmea, {"set", "nav"}, Action::run, "", "set nav", "", ""},
        // A device whose name holds "nav" is no NAV word.
        ArgsCase{"SetnmeaDeviceOutOfTheSearch", kSetnmea, {"/dev/serial/by-id/usb-Navman_GPS-if00"}, Action::run,
                 "/dev/serial/by-id/usb-Navman_GPS-if00", "", "", ""},
        ArgsCase{"SetnmeaDeviceAndNav", kSetnmea, {"NAV", "/dev/ttyUSB0", "now"}, Action::run, "/dev/ttyUSB0",
                 "NAV now", "", ""},
        ArgsCase{"SetnmeaLeadingBlanksRemoved", kSetnmea, {"  ", "N A V"}, Action::run, "", "N A V", "", ""},
        ArgsCase{"SetnmeaUnknownOption", kSetnmea, {"--unavailable"}, Action::usage_error, "", "", "", "'--unavailable'"},
        ArgsCase{"SetnmeaNoSave", kSetnmea, {"--save", "x"}, Action::usage_error, "", "", "", "'--save'"},
        ArgsCase{"SetnmeaShortHelp", kSetnmea, {"nav", "-h"}, Action::help, "", "", "", ""},
        ArgsCase{"ShortHelp", kSendbin, {"-h"}, Action::help, "", "", "", ""},
        // After "--" every argument is a device or a word.
        ArgsCase{"SetnmeaWordsAfterTheOptionsEnd", kSetnmea, {"--", "-h", "nav"}, Action::run, "", "-h nav", "", ""},
        ArgsCase{"BareDeviceName", kHexread, {"ttyUSB0"}, Action::usage_error, "", "", "", "did you mean /dev/ttyUSB0?"},
        ArgsCase{"SetnmeaBareDeviceName", kSetnmea, {"null", "nav"}, Action::usage_error, "", "", "",
                 "did you mean /dev/null?"},
        ArgsCase{"Baud", kSetnmea, {"--baud", "4800"}, Action::run, "", "", "", "", 4800},
        ArgsCase{"BaudShort", kSendbin, {"-b", "115200", "/dev/ttyS1"}, Action::run, "/dev/ttyS1", "", "", "", 115200},
        ArgsCase{"BaudJoined", kHexread, {"-b300"}, Action::run, "", "", "", "", 300},
        ArgsCase{"BaudWithEquals", kHexread, {"--baud=1800"}, Action::run, "", "", "", "", 1800},
        ArgsCase{"BaudNotALineSpeed", kHexread, {"--baud", "9601"}, Action::usage_error, "", "", "",
                 "9601 is no line speed; one of 300 600 1200 1800 2400 4800 9600 19200 38400 57600 115200"},
        ArgsCase{"BaudNotANumber", kSendbin, {"-b", "fast"}, Action::usage_error, "", "", "", "fast is no line speed"},
        ArgsCase{"BaudWithoutSpeed", kSetnmea, {"--baud"}, Action::usage_error, "", "", "", "--baud needs a speed"},
        ArgsCase{"BaudTwice", kHexread, {"-b", "4800", "-b", "9600"}, Action::usage_error, "", "", "", "twice"},
        ArgsCase{"SendbinNoReconnect", kSendbin, {"--reconnect"}, Action::usage_error, "", "", "", "'--reconnect'"},
        ArgsCase{"SetnmeaNoReconnect", kSetnmea, {"--reconnect"}, Action::usage_error, "", "", "", "'--reconnect'"},
        ArgsCase{"HexreadReconnect", kHexread, {"--reconnect", "--save", "rx.raw", "/dev/serial/by-id/usb-x"},
                 Action::run, "/dev/serial/by-id/usb-x", "", "rx.raw", "", 9600, true}),
    [](const ::testing::TestParamInfo<ArgsCase>& p) { return std::string(p.param.name); });

// jupiter-mon's --json and --read FILE: the file after --read is the file,
// even with a '/' in it; --read needs --json and takes no device; the other
// programs take neither.
TEST(ParseArguments, MonitorJsonAndRead) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool json;
    std::string read, device, problem;
  };
  const Row rows[] = {
      {"screen on a device", {"/dev/ttyUSB0"}, false, "", "/dev/ttyUSB0", ""},
      {"JSON on a device", {"--json", "/dev/ttyUSB0"}, true, "", "/dev/ttyUSB0", ""},
      {"a recording", {"--json", "--read", "/tmp/rx.raw"}, true, "/tmp/rx.raw", "", ""},
      {"a recording, with =", {"--read=rx.raw", "--json"}, true, "rx.raw", "", ""},
      {"--read alone", {"--read", "rx.raw"}, false, "", "", "--read works with --json"},
      {"--read and a device", {"--json", "--read", "rx.raw", "/dev/ttyUSB0"}, true, "", "", "takes no device"},
      {"--read without a file", {"--json", "--read"}, true, "", "", "--read needs a file name"},
      {"--read twice", {"--json", "--read=a", "--read=b"}, true, "", "", "--read given twice"},
  };
  for (const Row& r : rows) {
    const Arguments a = parse_arguments(kMonitorInfo, r.args);
    if (!r.problem.empty()) {
      EXPECT_EQ(a.action, Action::usage_error) << r.what;
      EXPECT_THAT(a.problem, ::testing::HasSubstr(r.problem)) << r.what;
      continue;
    }
    EXPECT_EQ(a.action, Action::run) << r.what;
    EXPECT_EQ(a.json, r.json) << r.what;
    EXPECT_EQ(a.read_path, r.read) << r.what;
    EXPECT_EQ(a.device, r.device) << r.what;
  }
  EXPECT_EQ(parse_arguments(kHexreadInfo, {"--json"}).action, Action::usage_error);
  EXPECT_EQ(parse_arguments(kSendbinInfo, {"--read", "x"}).action, Action::usage_error);
  EXPECT_THAT(help_text(kMonitorInfo), ::testing::HasSubstr("--read FILE"));
}

TEST(UsageLine, NamesWhatEachProgramTakes) {
  EXPECT_EQ(usage_line(kSendbinInfo),
            "usage: sendbin [-b BAUD] [--send 'ID FLAGS WORD...']... [--file FILE] [--dry-run] [--json] [--no-switch] "
            "[--timeout SECONDS] [DEVICE]");
  EXPECT_EQ(usage_line(kHexreadInfo), "usage: hexread [-b BAUD] [--save FILE] [--reconnect] [DEVICE]");
  EXPECT_EQ(usage_line(kSetnmeaInfo), "usage: setnmea [-b BAUD] [--once [--timeout SECONDS]] [DEVICE] [NAV]");
  EXPECT_EQ(usage_line(kMonitorInfo), "usage: jupiter-mon [-b BAUD] [--reconnect] [--json [--read FILE]] [DEVICE]");
}

TEST(ScriptArguments, OptionsOfTheScriptModes) {
  using Kind = MessageSource::Kind;
  struct Case {
    const char* what;
    const ProgramInfo* info;
    std::vector<std::string> args;
    std::string problem;  // a part of it; "" for a run
    bool once = false;
    std::vector<std::pair<Kind, std::string>> sources = {};
    bool dry_run = false;
    bool json = false;
    bool no_switch = false;
    double timeout = Arguments::kDefaultTimeout;
    std::string command_line = "";
  };
  const Case cases[] = {
      {"setnmea --once", kSetnmea, {"--once"}, "", true},
      {"setnmea --once nav, timeout", kSetnmea, {"--once", "nav", "--timeout", "3"}, "", true, {}, false, false, false,
       3, "nav"},
      {"--timeout=0.5", kSetnmea, {"--once", "--timeout=0.5"}, "", true, {}, false, false, false, 0.5},
      {"--timeout without --once", kSetnmea, {"--timeout", "3"}, "--timeout needs --once"},
      {"--timeout 0", kSetnmea, {"--once", "--timeout", "0"}, "--timeout takes seconds"},
      {"--timeout empty", kSetnmea, {"--once", "--timeout="}, "--timeout takes seconds"},
      {"--timeout -1", kSetnmea, {"--once", "--timeout", "-1"}, "--timeout takes seconds"},
      {"--timeout abc", kSetnmea, {"--once", "--timeout", "abc"}, "--timeout takes seconds"},
      {"--timeout too long", kSetnmea, {"--once", "--timeout", "86401"}, "--timeout takes seconds"},
      {"--timeout with no value", kSetnmea, {"--once", "--timeout"}, "--timeout needs a value"},
      {"sendbin --send twice and a file, in order", kSendbin,
       {"--send", "1331 RA 0 0 1", "--file", "cmds.txt", "--send=7 Q"}, "", false,
       {{Kind::text, "1331 RA 0 0 1"}, {Kind::file, "cmds.txt"}, {Kind::text, "7 Q"}}},
      {"sendbin from standard input, dry run, JSON", kSendbin, {"--file", "-", "--dry-run", "--json"}, "", false,
       {{Kind::file, "-"}}, true, true},
      {"sendbin --no-switch and a timeout", kSendbin, {"--send", "7 Q", "--no-switch", "--timeout", "2"}, "", false,
       {{Kind::text, "7 Q"}}, false, false, true, 2},
      {"--dry-run alone", kSendbin, {"--dry-run"}, "--dry-run needs --send or --file"},
      {"--json alone", kSendbin, {"--json"}, "--json needs --send or --file"},
      {"--no-switch alone", kSendbin, {"--no-switch"}, "--no-switch needs --send or --file"},
      {"--timeout alone", kSendbin, {"--timeout", "1"}, "--timeout needs --send or --file"},
      {"--send without a message", kSendbin, {"--send"}, "--send needs a value"},
      {"--file without a name", kSendbin, {"--file="}, "--file needs a file name"},
      {"sendbin has no --once", kSendbin, {"--once"}, "unknown option '--once'"},
      {"hexread has no --send", kHexread, {"--send", "7 Q"}, "unknown option '--send'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Arguments a = parse_arguments(*c.info, c.args);
    if (!c.problem.empty()) {
      EXPECT_EQ(a.action, Action::usage_error);
      EXPECT_THAT(a.problem, ::testing::HasSubstr(c.problem));
      continue;
    }
    ASSERT_EQ(a.action, Action::run) << a.problem;
    EXPECT_EQ(a.once, c.once);
    std::vector<std::pair<Kind, std::string>> sources;
    for (const MessageSource& m : a.sources) sources.emplace_back(m.kind, m.value);
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(a.dry_run, c.dry_run);
    EXPECT_EQ(a.json, c.json);
    EXPECT_EQ(a.no_switch, c.no_switch);
    EXPECT_EQ(a.timeout, c.timeout);
    EXPECT_EQ(a.command_line, c.command_line);
    EXPECT_EQ(a.script(), c.once || !c.sources.empty());
  }
}

TEST(HelpText, OpensWithTheUsageLineAndNamesTheOptions) {
  const std::string help = help_text(kHexreadInfo);
  EXPECT_TRUE(help.starts_with(usage_line(kHexreadInfo) + "\n"));
  for (const char* part : {"DEVICE", "COM1", "/dev/ttyS0", "--save FILE", "-h, --help", "--version", "Esc",
                           "-b, --baud N", "4800"}) {
    EXPECT_THAT(help, ::testing::HasSubstr(part));
  }
  EXPECT_THAT(help_text(kSendbinInfo), ::testing::Not(::testing::HasSubstr("--save")));
  EXPECT_TRUE(version_text(kSetnmeaInfo).starts_with("setnmea "));
  EXPECT_TRUE(version_text(kSetnmeaInfo).ends_with("\n"));
}

struct DeviceCase {
  const char* name;
  std::string argument;
  std::optional<std::string> com1;
  std::string path;  // "" for a refusal
  friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
};

class ChooseDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ChooseDevice, ArgumentThenCom1ThenTtyS0) {
  const DeviceCase& c = GetParam();
  std::optional<std::string_view> com1;
  if (c.com1) com1 = *c.com1;
  const DeviceChoice choice = choose_device(c.argument, com1);
  EXPECT_EQ(choice.path, c.path);
  if (c.path.empty()) {
    EXPECT_THAT(choice.refusal, ::testing::HasSubstr("COM1 is set but empty"));
  } else {
    EXPECT_EQ(choice.refusal, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ChooseDevice,
    ::testing::Values(DeviceCase{"Default", "", std::nullopt, "/dev/ttyS0"},
                      DeviceCase{"Com1", "", "/dev/ttyUSB0", "/dev/ttyUSB0"},
                      DeviceCase{"ArgumentBeforeCom1", "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyACM0"},
                      DeviceCase{"ArgumentBeforeAnEmptyCom1", "/dev/ttyACM0", "", "/dev/ttyACM0"},
                      DeviceCase{"EmptyCom1Refused", "", "", ""}),
    [](const ::testing::TestParamInfo<ChooseDevice::ParamType>& p) { return std::string(p.param.name); });

// A pty slave is no own terminal, until it stands on standard error; the
// controlling terminal (/dev/tty) always is one.
TEST(OwnTerminal, IsTheControllingTerminalOrAStandardDescriptor) {
  support::PtyPair pty;
  EXPECT_FALSE(is_own_terminal(pty.slave_path()));
  EXPECT_FALSE(is_own_terminal("/dev/jupiter-no-such-device"));
  EXPECT_FALSE(is_own_terminal("/dev/null"));
  EXPECT_TRUE(is_own_terminal("/dev/tty"));

  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(pty.slave(), STDERR_FILENO), STDERR_FILENO);
  const bool on_stderr = is_own_terminal(pty.slave_path());
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_TRUE(on_stderr);
}

// A save file that is a terminal is refused: a pty, the controlling
// terminal, /dev/stdout while standard output is one; files, /dev/null and
// FIFOs are not terminals (a FIFO without a reader is not waited for).
TEST(TerminalFile, IsAnyTerminalButNoOtherFile) {
  support::PtyPair pty;
  EXPECT_TRUE(is_terminal_file(pty.slave_path()));
  EXPECT_TRUE(is_terminal_file("/dev/tty"));
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/jupiter-terminal-file-test";
  const std::string fifo = dir + "/jupiter-terminal-file-fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  for (const std::string& not_one : {file, fifo, std::string("/dev/null"), std::string("/dev/jupiter-no-such-file"),
                                     dir + "/jupiter-not-there-yet"}) {
    EXPECT_FALSE(is_terminal_file(not_one)) << not_one;
  }
  ::unlink(file.c_str());
  ::unlink(fifo.c_str());

  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(pty.slave(), STDOUT_FILENO), STDOUT_FILENO);
  const bool stdout_is = is_terminal_file("/dev/stdout");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_TRUE(stdout_is) << "/dev/stdout on a terminal";
}

}  // namespace
}  // namespace jupiter
