// The status line: its text, built only when what the program says changes,
// a handshake's attempts counted as they are made, and what the programs say
// at their steps, read from the MemoryTerminal.
#include "program/status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "hexread/hexread.hpp"
#include "sendbin/sendbin.hpp"
#include "setnmea/setnmea.hpp"
#include "support/watchdog.hpp"

namespace jupiter::testing {
namespace {

// A loop that only records the status texts handed to it, in order, on a
// fake clock.
class StatusRecorder final : public EventLoop {
 public:
  std::vector<std::string> statuses;
  FakeClock clock;
  Pos initial_cursor() override { return {1, 1}; }
  void present(const Screen&, bool) override {}
  void bell() override {}
  void show_status(std::string_view text) override { statuses.emplace_back(text); }
  // Lets the loop's time pass as a wait would.
  void pass(Nanos d) {
    clock.advance(d);
    wait(now());
  }
  std::optional<Text> take_key() override { return std::nullopt; }
  void discard_keys() override {}
  bool break_requested() override { return false; }
  bool end_requested() override { return false; }
  Nanos now() override { return clock.now(); }

 protected:
  void block(Block&) override {}
};

TEST(Status, SaysWhatAndWhichKeysThenTheDeviceAndLine) {
  StatusRecorder loop;
  Status status(loop, "hexread", "/dev/ttyUSB0");
  status.show("showing received bytes", "Esc or Ctrl-C ends");
  EXPECT_EQ(status.text(), "hexread: showing received bytes; Esc or Ctrl-C ends | /dev/ttyUSB0 9600 8N1");
  EXPECT_THAT(loop.statuses, ::testing::ElementsAre(status.text()));
  Status slow(loop, "setnmea", "/dev/ttyUSB1", 4800);
  slow.show("showing NMEA", "Esc or Ctrl-C ends");
  EXPECT_EQ(slow.text(), "setnmea: showing NMEA; Esc or Ctrl-C ends | /dev/ttyUSB1 4800 8N1");
}

// A hunt with no answer for ten seconds says so, with the attempts so far,
// until the program says something else.
TEST(Status, AHuntWithNoAnswerForTenSecondsSaysSo) {
  StatusRecorder loop;
  Status status(loop, "sendbin", "/dev/ttyS0");
  status.show_count("switching to binary, attempt", 1, "Ctrl-C ends");
  // A hunt stuck in one attempt (a read that never ends): the loop changes
  // the text when the time has come.
  loop.pass(Status::kNoAnswerAfter - std::chrono::milliseconds(1));
  EXPECT_EQ(loop.statuses.back(), "sendbin: switching to binary, attempt 1; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  loop.pass(std::chrono::milliseconds(1));
  EXPECT_EQ(loop.statuses.back(), "sendbin: no answer from /dev/ttyS0 after 1 attempt; Ctrl-C ends | /dev/ttyS0 9600 8N1");

  status.show_count("switching to binary, attempt", 1, "Ctrl-C ends");
  loop.clock.advance(Status::kNoAnswerAfter - std::chrono::milliseconds(1));
  status.count(32);
  EXPECT_EQ(status.text(), "sendbin: switching to binary, attempt 32; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  loop.clock.advance(std::chrono::milliseconds(1));
  status.count(33);
  EXPECT_EQ(status.text(), "sendbin: no answer from /dev/ttyS0 after 33 attempts; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  const std::size_t texts = loop.statuses.size();
  status.count(33);
  EXPECT_EQ(loop.statuses.size(), texts) << "the same text again";
  status.count(34);
  EXPECT_EQ(status.text(), "sendbin: no answer from /dev/ttyS0 after 34 attempts; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  // The next hunt starts its own ten seconds.
  status.show_count("switching to NMEA, attempt", 34, "Ctrl-C ends");
  EXPECT_EQ(status.text(), "sendbin: switching to NMEA, attempt 34; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  status.show("showing NMEA", "Esc or Ctrl-C ends");
  loop.clock.advance(Status::kNoAnswerAfter);
  status.count(35);
  EXPECT_EQ(status.text(), "sendbin: showing NMEA; Esc or Ctrl-C ends | /dev/ttyS0 9600 8N1")
      << "a count after the hunt changes nothing";
}

TEST(Status, SaysNothingNewForTheSameText) {
  StatusRecorder loop;
  Status status(loop, "sendbin", "/dev/ttyS0");
  for (int i = 0; i < 3; ++i) status.show("waiting for any key", "Ctrl-C ends");
  status.show("command number", "0 or empty ends, Ctrl-C ends");
  EXPECT_EQ(loop.statuses.size(), 2U);
}

TEST(Status, FollowsTheCountOnlyWhenItMoves) {
  StatusRecorder loop;
  Status status(loop, "setnmea", "/dev/ttyS0");
  status.show_count("switching to binary, attempt", 0, "Ctrl-C ends");
  status.count(1);
  status.count(1);
  status.count(2);
  EXPECT_THAT(loop.statuses, ::testing::ElementsAre("setnmea: switching to binary, attempt 0; Ctrl-C ends | /dev/ttyS0 9600 8N1",
                                                    "setnmea: switching to binary, attempt 1; Ctrl-C ends | /dev/ttyS0 9600 8N1",
                                                    "setnmea: switching to binary, attempt 2; Ctrl-C ends | /dev/ttyS0 9600 8N1"));
  // A plain text ends the following.
  status.show("binary mode set, waiting", "Ctrl-C ends");
  status.count(3);
  EXPECT_EQ(loop.statuses.back(), "setnmea: binary mode set, waiting; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  EXPECT_EQ(loop.statuses.size(), 4U);
}

// A program run with its status line on the MemoryTerminal, on a pty line
// and the fake clock.
class StatusRun {
 public:
  StatusRun(const std::string& device, std::string_view program, std::string command_line = {})
      : memory_(&clock_),
        status_(memory_, program, device),
        console_(memory_, clock_),
        runtime_(console_, device, std::move(command_line)) {
    runtime_.status = &status_;
  }
  MemoryTerminal& terminal() { return memory_; }
  int statuses_set() const { return memory_.statuses_set(); }
  Runtime& runtime() { return runtime_; }
  const Screen& screen() const { return console_.screen(); }
  Nanos now() { return clock_.now(); }
  int run(const Program& program) {
    support::Watchdog watchdog(kPatience, [this] { memory_.request_end(); });
    return run_program(runtime_, program);
  }

 private:
  FakeClock clock_;
  MemoryTerminal memory_;
  Status status_;
  Console console_;
  Runtime runtime_;
};

TEST(ProgramStatus, HexreadShowsReceivedBytesAndEsc) {
  for (const bool save : {false, true}) {
    PtyLine line;
    StatusRun run(line.slave_path(), "hexread");
    line.attach(run.runtime());
    if (save) run.runtime().save_path = "/dev/null";
    std::string seen;
    run.terminal().set_idle_hook([&] {
      seen = run.terminal().status();
      run.terminal().push_key("\x1b");
    });
    EXPECT_EQ(run.run(hexread), 0);
    EXPECT_EQ(seen, std::string("hexread: ") + (save ? "showing and saving bytes" : "showing received bytes") +
                        "; Esc or Ctrl-C ends | " + line.slave_path() + " 9600 8N1");
  }
}

// hexread says what it does once, however many bytes it shows.
TEST(ProgramStatus, HexreadSetsItsTextOnceNotPerArrival) {
  PtyLine line;
  StatusRun run(line.slave_path(), "hexread");
  line.attach(run.runtime());
  int arrivals = 0;
  run.terminal().set_idle_hook([&] {
    if (++arrivals <= 200) {
      line.send(std::string(50, '\x55'));
      return;
    }
    run.terminal().push_key("\x1b");
  });
  EXPECT_EQ(run.run(hexread), 0);
  EXPECT_GT(arrivals, 200);
  EXPECT_EQ(run.statuses_set(), 1);
}

// While the handshake runs, the status line counts its attempts with the
// numbers on the screen; at "Any key to continue" it asks for a key.
TEST(ProgramStatus, SendbinCountsTheAttemptsThenWantsAKey) {
  PtyLine line;
  ReceiverScript script;
  script.answer_on = 3;
  ScriptedReceiver receiver(line, script);
  StatusRun run(line.slave_path(), "sendbin");
  line.attach(run.runtime());
  const std::string head = "sendbin: ";
  const std::string tail = " | " + line.slave_path() + " 9600 8N1";
  std::vector<std::string> attempts_seen;
  std::string at_any_key;
  run.terminal().set_idle_hook([&] {
    receiver.serve(run.now());
    const std::string status = run.terminal().status();
    if (status.starts_with(head + "switching to binary, attempt ")) {
      if (attempts_seen.empty() || attempts_seen.back() != status) attempts_seen.push_back(status);
      return;
    }
    if (row_text(run.screen(), 6).starts_with("Any key to continue") && at_any_key.empty()) {
      at_any_key = status;
      run.terminal().type(" 0\r");
    }
  });
  EXPECT_EQ(run.run(sendbin), 0);
  EXPECT_THAT(attempts_seen, ::testing::ElementsAre(head + "switching to binary, attempt 1; Ctrl-C ends" + tail,
                                                    head + "switching to binary, attempt 2; Ctrl-C ends" + tail,
                                                    head + "switching to binary, attempt 3; Ctrl-C ends" + tail));
  EXPECT_EQ(at_any_key, head + "waiting for any key; Ctrl-C ends" + tail);
  EXPECT_EQ(run.terminal().status(), head + "command number; 0 or empty ends, Ctrl-C ends" + tail);
}

// A typed message whose header checksum the receiver's firmware would reject
// (0x81FF + 30721 + 0 + 0x0600 is 0 modulo 65536): the status line warns
// while it is sent, and the words go out exactly as typed.
TEST(ProgramStatus, SendbinWarnsOfAChecksumTheFirmwareRejectsAndSendsItAsTyped) {
  PtyLine line;
  ScriptedReceiver receiver(line, ReceiverScript{});
  StatusRun run(line.slave_path(), "sendbin");
  line.attach(run.runtime());
  const std::string head = "sendbin: ";
  const std::string tail = " | " + line.slave_path() + " 9600 8N1";
  std::string while_sending;
  bool typed = false;
  run.terminal().set_idle_hook([&] {
    receiver.serve(run.now());
    const std::string status = run.terminal().status();
    if (!typed && row_text(run.screen(), 6).starts_with("Any key to continue")) {
      typed = true;
      run.terminal().type(" 30721\rRA\r\r");
    } else if (status.starts_with(head + "sending") && while_sending.empty()) {
      while_sending = status;
      run.terminal().type(" 0\r");
    }
  });
  EXPECT_EQ(run.run(sendbin), 0);
  EXPECT_EQ(while_sending, head + "sending; the receiver may reject header checksum 0; Ctrl-C ends" + tail);
  EXPECT_EQ(row_text(run.screen(), 20).substr(0, 21), "81FF 7801 0 600 0    ");
  receiver.collect(run.now());
  EXPECT_NE(receiver.wire().find(Message{30721, 0x0600, {}}.bytes()), std::string::npos)
      << "the message as typed, identifier 0 and checksum 0";
}

}  // namespace
}  // namespace jupiter::testing
