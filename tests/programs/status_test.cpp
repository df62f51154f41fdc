// The status line: its text, built only when what the program says changes,
// a handshake's attempt counter followed frame by frame, and what the
// programs say at their steps, read from the MemoryTerminal under a
// StatusTerminal.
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

// A terminal that only counts what it is given: the status texts handed to
// it, in order.
class StatusRecorder final : public Terminal {
 public:
  std::vector<std::string> statuses;
  int frames = 0;
  Pos initial_cursor() override { return {1, 1}; }
  void present(const Screen&, bool) override { ++frames; }
  void bell() override {}
  void set_status(std::string_view text) override { statuses.emplace_back(text); }
  std::optional<Text> take_key() override { return std::nullopt; }
  void discard_keys() override {}
  bool break_requested() override { return false; }
  bool end_requested() override { return false; }
  void wait(std::span<const int>, std::optional<Nanos>) override {}
  std::optional<Nanos> quiet_for() override { return quiet; }
  std::optional<Nanos> quiet;
};

TEST(StatusTerminal, SaysWhatAndWhichKeysThenTheDeviceAndLine) {
  StatusRecorder inner;
  StatusTerminal status(inner, "hexread", "/dev/ttyUSB0");
  status.show("showing received bytes", "Esc or Ctrl-C ends");
  EXPECT_EQ(status.text(), "hexread: showing received bytes; Esc or Ctrl-C ends | /dev/ttyUSB0 9600 8N1");
  EXPECT_THAT(inner.statuses, ::testing::ElementsAre(status.text()));
  StatusTerminal slow(inner, "setnmea", "/dev/ttyUSB1", 4800);
  slow.show("showing NMEA", "Esc or Ctrl-C ends");
  EXPECT_EQ(slow.text(), "setnmea: showing NMEA; Esc or Ctrl-C ends | /dev/ttyUSB1 4800 8N1");
}

// A hunt with no answer for ten seconds says so, with the attempts so far,
// until the program says something else.
TEST(StatusTerminal, AHuntWithNoAnswerForTenSecondsSaysSo) {
  StatusRecorder inner;
  FakeClock clock;
  StatusTerminal status(inner, "sendbin", "/dev/ttyS0", 9600, &clock);
  std::int16_t attempts = 1;
  const Screen screen;
  status.show_count("switching to binary, attempt", attempts, "Ctrl-C ends");
  attempts = 32;
  clock.advance(StatusTerminal::kNoAnswerAfter - std::chrono::milliseconds(1));
  status.present(screen, false);
  EXPECT_EQ(status.text(), "sendbin: switching to binary, attempt 32; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  attempts = 33;
  clock.advance(std::chrono::milliseconds(1));
  status.present(screen, false);
  EXPECT_EQ(status.text(), "sendbin: no answer from /dev/ttyS0 after 33 attempts; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  const std::size_t texts = inner.statuses.size();
  status.present(screen, false);
  EXPECT_EQ(inner.statuses.size(), texts) << "the same text again";
  attempts = 34;
  status.present(screen, false);
  EXPECT_EQ(status.text(), "sendbin: no answer from /dev/ttyS0 after 34 attempts; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  // The next hunt starts its own ten seconds.
  status.show_count("switching to NMEA, attempt", attempts, "Ctrl-C ends");
  status.present(screen, false);
  EXPECT_EQ(status.text(), "sendbin: switching to NMEA, attempt 34; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  status.show("showing NMEA", "Esc or Ctrl-C ends");
  clock.advance(StatusTerminal::kNoAnswerAfter);
  status.present(screen, false);
  EXPECT_EQ(status.text(), "sendbin: showing NMEA; Esc or Ctrl-C ends | /dev/ttyS0 9600 8N1");
}

TEST(StatusTerminal, PassesTheFramePacingOn) {
  // The quiet after a frame is what lets a stream of bytes share frames.
  StatusRecorder inner;
  StatusTerminal status(inner, "hexread", "/dev/ttyS0");
  EXPECT_EQ(status.quiet_for(), std::nullopt);
  inner.quiet = std::chrono::milliseconds(7);
  EXPECT_EQ(status.quiet_for(), std::chrono::milliseconds(7));
}

TEST(StatusTerminal, SaysNothingNewForTheSameText) {
  StatusRecorder inner;
  StatusTerminal status(inner, "sendbin", "/dev/ttyS0");
  const Screen screen;
  for (int i = 0; i < 3; ++i) {
    status.show("waiting for any key", "Ctrl-C ends");
    status.present(screen, false);
  }
  status.show("command number", "0 or empty ends, Ctrl-C ends");
  EXPECT_EQ(inner.statuses.size(), 2U);
  EXPECT_EQ(inner.frames, 3);
}

TEST(StatusTerminal, FollowsACounterAtEachFrameWhenItMoves) {
  StatusRecorder inner;
  StatusTerminal status(inner, "setnmea", "/dev/ttyS0");
  std::int16_t attempts = 0;
  const Screen screen;
  status.show_count("switching to binary, attempt", attempts, "Ctrl-C ends");
  attempts = 1;
  EXPECT_EQ(inner.statuses.size(), 1U) << "no new text before a frame";
  status.present(screen, true);
  status.present(screen, false);
  attempts = 2;
  status.present(screen, false);
  EXPECT_THAT(inner.statuses, ::testing::ElementsAre("setnmea: switching to binary, attempt 0; Ctrl-C ends | /dev/ttyS0 9600 8N1",
                                                     "setnmea: switching to binary, attempt 1; Ctrl-C ends | /dev/ttyS0 9600 8N1",
                                                     "setnmea: switching to binary, attempt 2; Ctrl-C ends | /dev/ttyS0 9600 8N1"));
  // A plain text ends the following.
  status.show("binary mode set, waiting", "Ctrl-C ends");
  attempts = 3;
  status.present(screen, false);
  EXPECT_EQ(inner.statuses.back(), "setnmea: binary mode set, waiting; Ctrl-C ends | /dev/ttyS0 9600 8N1");
  EXPECT_EQ(inner.statuses.size(), 4U);
}

// Passes everything to the MemoryTerminal and counts the status texts.
class CountingTerminal final : public Terminal {
 public:
  explicit CountingTerminal(MemoryTerminal& inner) : inner_(inner) {}
  int statuses = 0;
  Pos initial_cursor() override { return inner_.initial_cursor(); }
  void present(const Screen& screen, bool now) override { inner_.present(screen, now); }
  void bell() override { inner_.bell(); }
  void set_status(std::string_view text) override {
    ++statuses;
    inner_.set_status(text);
  }
  std::optional<Text> take_key() override { return inner_.take_key(); }
  void discard_keys() override { inner_.discard_keys(); }
  bool break_requested() override { return inner_.break_requested(); }
  bool end_requested() override { return inner_.end_requested(); }
  void wait(std::span<const int> fds, std::optional<Nanos> timeout) override { inner_.wait(fds, timeout); }
  std::optional<Nanos> quiet_for() override { return inner_.quiet_for(); }

 private:
  MemoryTerminal& inner_;
};

// A program run with its console drawing through a StatusTerminal over the
// MemoryTerminal, on a pty line and the fake clock.
class StatusRun {
 public:
  StatusRun(const std::string& device, std::string_view program, std::string command_line = {})
      : memory_(&clock_),
        counting_(memory_),
        status_(counting_, program, device),
        console_(status_, clock_),
        runtime_(console_, device, std::move(command_line)) {
    runtime_.status = &status_;
  }
  MemoryTerminal& terminal() { return memory_; }
  int statuses_set() const { return counting_.statuses; }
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
  CountingTerminal counting_;
  StatusTerminal status_;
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
