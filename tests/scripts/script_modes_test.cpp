// setnmea --once and sendbin --send/--file/--dry-run as a user's script runs
// them: /bin/sh, the programs under jupiter-sim, standard input from
// /dev/null or a pipe, standard output and error into files, and no
// terminal anywhere. Each exit code of the script modes, the answers
// matched by identifier among the receiver's periodic output, the checksum
// move, a bad file line, the 0x1A mend end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace jupiter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ShellRun {
  int code = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

std::string read_all(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string temp(const std::string& stem) {
  static int counter = 0;
  return "/tmp/jupiter-script-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + stem;
}

// Runs `script` with /bin/sh in the build's bin directory, where the
// programs are ./sendbin, ./setnmea and ./jupiter-sim, with standard input
// on /dev/null unless the script pipes one in.
ShellRun sh(const std::string& script) {
  const std::string out = temp("out");
  const std::string err = temp("err");
  const std::string command = "cd '" JUPITER_BIN_DIR "' && /bin/sh -c '" + script + "' >" + out + " 2>" + err +
                              " </dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  ShellRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_all(out);
  r.err = read_all(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return r;
}

std::string describe(const ShellRun& r) { return "stdout:\n" + r.out + "stderr:\n" + r.err; }

TEST(ScriptModes, EveryExitCodeFromAShellScript) {
  const std::string file = temp("commands");
  {
    std::ofstream f(file);
    f << "# restart, then back to NMEA\n\n1303 RA 0 0\n1331 RQ 0 0 1 # no answer asked\nbogus line\n";
  }
  const struct {
    const char* what;
    std::string script;
    int code;
    std::vector<std::string> in_out;
    std::vector<std::string> in_err;
  } cases[] = {
      {"setnmea --once", "./jupiter-sim run ./setnmea --once", 0, {},
       {"switched to binary after ", "switched to NMEA after ", "NMEA proven: $GPRMC,"}},
      {"setnmea --once nav", "./jupiter-sim run ./setnmea --once nav", 0, {},
       {"switched to binary after ", "binary proven: message "}},
      {"no answer: the timeout, and the step it was in", "./jupiter-sim --never-answer run ./setnmea --once --timeout 2",
       10, {}, {"no proof within 2 s: hunted for the binary answer"}},
      {"sendbin ACK", "./jupiter-sim run ./sendbin --send \"1331 RA 0 0 1\"", 0,
       {"81FF 533 3 600 72CB    0 0 1 FFFF  ACK after ", "answered message ID 1331 with ACK, identifier 0"},
       {"switched to binary after "}},
      {"sendbin NAK for an unknown ID", "./jupiter-sim run ./sendbin --send \"1234 RN 1\"", 11,
       {"NAK after ", "answered message ID 1234 with NAK, identifier 0 (unknown message ID)"},
       {"the receiver answered NAK"}},
      {"sendbin NAK for a wrong word count", "./jupiter-sim run ./sendbin --send \"1303 RA 0\"", 11,
       {"NAK after ", "(1 data words, not 2)"}, {}},
      {"sendbin no answer: the receiver went to NMEA after 1331",
       "./jupiter-sim run ./sendbin --send \"1331 RA 0 0 1\" --send \"1303 RA 0 0\" --send \"1303 RA 0 0\" --timeout 1",
       12, {"ACK after ", "81FF 517 2 601 72E7    0 0 0  no answer within 1."}, {"no answer within 1.000 s; the rest is not sent"}},
      {"sendbin R with N alone: silence is accepted", "./jupiter-sim run ./sendbin --send \"1303 RN 0 0\" --timeout 1", 0,
       {"no answer within 1.", "(no NAK: accepted)"}, {}},
      {"a bad line in a file: its number, nothing sent", "./jupiter-sim run ./sendbin --file " + file, 13,
       {"received on", "  nothing\n"}, {":5: ID 'bogus'", "nothing was sent"}},
      {"a file that cannot be read", "./sendbin --file /nonexistent/commands", 66, {},
       {"cannot read /nonexistent/commands"}},
      {"sendbin cannot switch", "./jupiter-sim --never-answer run ./sendbin --send \"1303 RA 0 0\" --timeout 1", 10, {},
       {"no switch within 1.000 s: hunted for the binary answer"}},
      {"a usage error stays 2", "./sendbin --dry-run", 2, {}, {"--dry-run needs --send or --file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ShellRun r = sh(c.script);
    EXPECT_EQ(r.code, c.code) << describe(r);
    for (const std::string& part : c.in_out) EXPECT_THAT(r.out, HasSubstr(part)) << describe(r);
    for (const std::string& part : c.in_err) EXPECT_THAT(r.err, HasSubstr(part)) << describe(r);
  }
  ::unlink(file.c_str());
}

TEST(ScriptModes, TheTimeoutBoundsTheRun) {
  // The run waited its timeout, no more than a few seconds beyond.
  const ShellRun r = sh("./jupiter-sim --never-answer run ./setnmea --once --timeout 2");
  EXPECT_EQ(r.code, 10) << describe(r);
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_LT(r.seconds, 15.0);
  std::printf("setnmea --once --timeout 2 against a receiver that never answers: %.2f s\n", r.seconds);
}

TEST(ScriptModes, AnEndSignalIsNoProof) {
  // SIGTERM while the switch is unproven: 128 + 15, and a line that says so.
  const ShellRun r = sh(
      "e=/tmp/jupiter-script-test-$$.err; ./jupiter-sim --never-answer run ./setnmea --once --timeout 60 2>$e & p=$!; "
      "until grep -q started $e 2>/dev/null; do sleep 0.05; done; kill -TERM $p; wait $p; c=$?; cat $e >&2; rm -f $e; "
      "exit $c");
  EXPECT_EQ(r.code, 143) << describe(r);
  EXPECT_THAT(r.err, HasSubstr("setnmea: ended by signal 15 before it was done")) << describe(r);
}

TEST(ScriptModes, AnswersAreMatchedByIdentifierWhileTheReceiverTalks) {
  // Binary mode from the start and reports five times a second: 1108,
  // 1000 and 1002 keep coming while each answer is awaited. Each request
  // carries the next identifier; each answer is the one with it.
  const std::string log = temp("log");
  const ShellRun r = sh("./jupiter-sim --start-binary --interval 0.2 --log " + log +
                        " run ./sendbin --no-switch --json --send \"1212 RA 0 10\" --send \"1214 RA 0 0 30\""
                        " --send \"1212 RAN 0 5\" --send \"1234 RA\"");
  EXPECT_EQ(r.code, 11) << describe(r);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("{")) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4U) << describe(r);
  const char* answers[] = {"ACK", "ACK", "ACK", "NAK"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_THAT(lines[i], HasSubstr("\"identifier\":" + std::to_string(i))) << lines[i];
    EXPECT_THAT(lines[i], HasSubstr(std::string("\"answer\":\"") + answers[i] + "\"")) << lines[i];
  }
  EXPECT_THAT(r.out, Not(HasSubstr("mode-switch command"))) << "--no-switch sends no handshake";
  const std::string events = read_all(log);
  for (int i = 0; i < 4; ++i) {
    EXPECT_THAT(events, HasSubstr("\"event\":\"answer\",\"id\":" + std::string(i == 1 ? "1214" : i == 3 ? "1234" : "1212") +
                                  ",\"answer\":\"" + answers[i] + "\",\"identifier\":" + std::to_string(i)));
  }
  ::unlink(log.c_str());
}

TEST(ScriptModes, ARestartIsAcknowledgedThenTheReceiverIsDeafUntilItIsReady) {
  // 1303 gets its ACK; the request right after it comes while the receiver
  // restarts and gets no answer; the simulator's summary tells the restart,
  // and the 1011 it sent when it started in binary mode.
  const ShellRun r = sh("./jupiter-sim --start-binary run ./sendbin --no-switch --send \"1303 RA 0 0\""
                        " --send \"1214 RA 0 0 30\" --timeout 1");
  EXPECT_EQ(r.code, 12) << describe(r);
  EXPECT_THAT(r.out, HasSubstr("81FF 517 2 600 72E8    0 0 0  ACK after ")) << describe(r);
  EXPECT_THAT(r.out, HasSubstr("81FF 4BE 3 601 733F    0 0 1E FFE2  no answer within 1.")) << describe(r);
  EXPECT_THAT(r.out, HasSubstr("restart (message ID 1303): silent for 3 s, then 1011")) << describe(r);
  EXPECT_THAT(r.out, HasSubstr("sent message ID 1011 (receiver ID)")) << describe(r);
}

TEST(ScriptModes, AHeaderChecksumTheFirmwareRejectsMovesToTheNextIdentifier) {
  // 0x81FF + 30721 + 0 + 0x0600 is 0 modulo 65536: with identifier 0 the
  // header checksum would be 0, which a receiver that rejects it as the
  // firmware does ignores. The script moves it to identifier 1; the
  // receiver reads the message (and NAKs the unknown ID, echoing 1).
  const ShellRun r = sh("./jupiter-sim --firmware-checksums run ./sendbin --send \"30721 RA\"");
  EXPECT_EQ(r.code, 11) << describe(r);
  EXPECT_THAT(r.err, HasSubstr("header checksum 0 would be rejected by the receiver's firmware; identifier 1 instead"))
      << describe(r);
  EXPECT_THAT(r.out, HasSubstr("81FF 7801 0 601 FFFF  NAK after")) << describe(r);
  EXPECT_THAT(r.out, HasSubstr("answered message ID 30721 with NAK, identifier 1")) << describe(r);

  // A data checksum cannot move: a warning, and the message as written.
  const ShellRun d = sh("./sendbin --dry-run --send \"1303 RA 0 0\"");
  EXPECT_EQ(d.code, 0) << describe(d);
  EXPECT_THAT(d.err, HasSubstr("data checksum 0 may be rejected by the receiver's firmware; sent all the same"));
  EXPECT_THAT(d.out, HasSubstr("81FF 517 2 600 72E8    0 0 0  bytes: FF 81 17 05 02 00 00 06 E8 72 00 00 00 00 00 00"));
}

TEST(ScriptModes, DryRunPrintsWordsAndBytesWithoutAPort) {
  const ShellRun r = sh("COM1= ./sendbin --dry-run --send \"1331 R 0 0 1\" --send \"7 Q\"");
  EXPECT_EQ(r.code, 0) << describe(r);
  EXPECT_EQ(r.out,
            "81FF 533 3 400 74CB    0 0 1 FFFF  bytes: FF 81 33 05 03 00 00 04 CB 74 00 00 00 00 01 00 FF FF\n"
            "81FF 7 0 801 75F9  bytes: FF 81 07 00 00 00 01 08 F9 75\n");
  const ShellRun j = sh("printf \"1331 R 0 0 1\\n\" | ./sendbin --dry-run --json --file -");
  EXPECT_EQ(j.code, 0) << describe(j);
  EXPECT_EQ(j.out,
            "{\"id\":1331,\"flags\":\"R\",\"identifier\":0,\"words\":[\"81FF\",\"533\",\"3\",\"400\",\"74CB\",\"0\",\"0\","
            "\"1\",\"FFFF\"],\"hex\":\"FF 81 33 05 03 00 00 04 CB 74 00 00 00 00 01 00 FF FF\"}\n");
}

TEST(ScriptModes, ALineOpenedBy1ADoesNotStopAHandshake) {
  // --sub-line: every answer and sentence begins with 0x0D 0x1A. Both
  // handshakes take that line for chatter and go on. Three lines a sentence
  // make the NMEA hunt, one line an attempt, slow: room for a loaded machine.
  for (const char* args : {"--once nav --timeout 120", "--once --timeout 120"}) {
    const ShellRun r = sh(std::string("./jupiter-sim --sub-line run ./setnmea ") + args);
    EXPECT_EQ(r.code, 0) << args << "\n" << describe(r);
    EXPECT_THAT(r.err, HasSubstr("proven")) << describe(r);
  }
}

}  // namespace
}  // namespace jupiter
