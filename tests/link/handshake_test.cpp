// send_until_marker against a scripted receiver on a pty
// (support::ScriptedReceiver). Time comes from a fake clock, so the 0.3 s
// waits cost nothing; the scripted receiver answers from the console's idle
// hook, which runs whenever the handshake waits, so
// every answer lands at a known step.
#include "program/handshake.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pty_fixture.hpp"
#include "support/scripted_receiver.hpp"

namespace jupiter {
namespace {

using testing::end_of;
using testing::hex;
using testing::is_error;
using testing::ScriptEnded;

const std::string kAttemptBytes("\x40\x40\x57\x62\x01\x34\x0D\x0A\x0D", 9);

struct ClockHolder {
  FakeClock clock;
};

class HandshakeTest : protected ClockHolder, public testing::PtyTest {
 protected:
  HandshakeTest() : PtyTest(&clock) {}

  void SetUp() override {
    open_link();
    listen();
  }

  // A receiver that answers attempt n (1 for the first) with `reply(n)`, at
  // the first wait after that attempt's bytes went out; without `reply` it
  // only listens. Its wire starts empty.
  void listen(std::function<std::string(int attempt)> reply = {}) {
    receiver_.emplace(master_line_, std::vector<std::string>{kAttemptBytes},
                      [reply = std::move(reply)](std::size_t, int before) {
                        return reply ? reply(before + 1) : std::string{};
                      });
    terminal_.set_idle_hook([this] { receiver_->serve(); });
  }
  // A receiver that answers the attempts named in `replies` only.
  void answer_after(std::map<int, std::string> replies) {
    listen([replies = std::move(replies)](int attempt) {
      const auto it = replies.find(attempt);
      return it == replies.end() ? std::string{} : it->second;
    });
  }

  // Everything the link sent so far.
  std::string wire() {
    receiver_->collect();
    return receiver_->wire();
  }

  std::optional<ProgramEnd> run(std::string_view bytes, std::string_view marker) {
    return end_of([&] { send_until_marker(console_, *link_, bytes, marker, attempts_, line_); });
  }

  std::optional<support::ScriptedReceiver> receiver_;
  std::int16_t attempts_ = 0;
  Text line_;
};

TEST_F(HandshakeTest, EndsWhenTheMarkerStandsAnywhereInTheLine) {
  feed_and_settle("$PRWIZCH,xx@@yy*5A\r\n");
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(line_, "$PRWIZCH,xx@@yy*5A");
  EXPECT_EQ(hex(wire()), hex(kAttemptBytes)) << "nine bytes per attempt";
  EXPECT_EQ(link_->waiting_count(), 1) << "the LF stays for later reads";
}

struct NoMarkerCase {
  const char* what;
  std::string waiting;
  std::string marker;
  Text last_line;  // the received line when the counter overflows
};

TEST_F(HandshakeTest, LinesWithoutTheMarkerGoOnUntilTheCounterOverflows) {
  const NoMarkerCase cases[] = {
      {"a blank between the two @", "a@ @b\r", "@@", "a@ @b"},
      {"an @ at the end of one line and the start of the next", "ab@\r@cd\r", "@@", "@cd"},
      {"lower-case rmc does not match RMC", "$GPrmc,1\r", "RMC", "$GPrmc,1"},
      {"no answer at all", "", "@@", ""},
  };
  for (const NoMarkerCase& c : cases) {
    SCOPED_TRACE(c.what);
    listen();
    line_.clear();
    if (!c.waiting.empty()) feed_and_settle(c.waiting);
    attempts_ = 32764;  // three attempts to go before the overflow
    const auto end = run(kModeSwitchCommand, c.marker);
    EXPECT_TRUE(is_error(end, 6));
    if (end) {
      EXPECT_EQ(end->location, kHandshakeAttempt);
    }
    EXPECT_EQ(attempts_, 32767);
    EXPECT_EQ(line_, c.last_line);
    std::string expected;
    for (int i = 0; i < 4; ++i) expected += kAttemptBytes;
    EXPECT_EQ(wire(), expected) << "the 32768th attempt's bytes still go out";
    link_->read_bytes(link_->waiting_count());
  }
}

TEST_F(HandshakeTest, OneLinePerAttempt) {
  feed_and_settle("one\r\ntwo\r\nx@@\r");
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(attempts_, 3);
  EXPECT_EQ(line_, "\nx@@");
  EXPECT_EQ(wire().size(), 27U);
}

TEST_F(HandshakeTest, WithNothingWaitingTheOldLineIsTestedAgain) {
  line_ = "left from before: @@";
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(line_, "left from before: @@");
}

TEST_F(HandshakeTest, ALineWithBothMarkersEndsBothRuns) {
  // setnmea: the mode switch, then the NMEA-select message, the counter set
  // back to 0 between them.
  feed_and_settle("@@ and RMC\r");
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(attempts_, 1);
  attempts_ = 0;
  const std::string select("\xFF\x81\x33\x05\x03\x00\x00\x00\xCB\x78\x00\x00\x00\x00\x01\x00\xFF\xFF", 18);
  EXPECT_FALSE(run(select, "RMC").has_value());
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(hex(wire()), hex(kAttemptBytes + select + "\r"));
}

TEST_F(HandshakeTest, AttemptNumbersStandSideBySideAndEachWaitIsFiveTicks) {
  answer_after({{3, "\r\n@@\r"}});  // an empty first line, then the marker
  clock.set(tick_start(100));
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(attempts_, 4) << "attempt 3 reads the empty line, attempt 4 the marker";
  EXPECT_EQ(console_.screen().row_text(1).substr(0, 13), " 1  2  3  4  ");
  EXPECT_EQ(console_.screen().cursor, (Pos{1, 13}));
  EXPECT_EQ(clock.now(), tick_start(120)) << "four waits of five ticks";
}

TEST_F(HandshakeTest, AReadWaitsForTheRestOfTheLineWithoutANewAttempt) {
  // Half a line during the first wait; the rest only when the read waits.
  int waits_in_read = 0;
  terminal_.set_idle_hook([&] {
    receiver_->collect();
    if (fed_ == 0) {
      feed_and_settle("x@");
    } else if (link_->waiting_count() == 0 && fed_ == 2) {
      ++waits_in_read;
      feed_and_settle("@y\r");
    }
  });
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(line_, "x@@y");
  EXPECT_EQ(waits_in_read, 1);
  EXPECT_EQ(wire(), kAttemptBytes);
}

TEST_F(HandshakeTest, AttemptItemsAreTheNumberFramedByBlanks) {
  const struct {
    std::int16_t start;
    const char* item;
  } cases[] = {{0, " 1 "}, {9, " 10 "}, {32766, " 32767 "}};
  for (const auto& c : cases) {
    console_.clear_screen();
    line_ = "@@";
    attempts_ = c.start;
    EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
    const std::string item = c.item;
    EXPECT_EQ(console_.screen().row_text(1).substr(0, item.size() + 1), item + " ") << c.item;
    EXPECT_EQ(console_.screen().cursor, (Pos{1, static_cast<int>(item.size()) + 1})) << c.item;
  }
}

TEST_F(HandshakeTest, The32768thAttemptSendsItsBytesThenStopsWithError6) {
  attempts_ = 32767;
  const auto end = run(kModeSwitchCommand, "@@");
  EXPECT_TRUE(is_error(end, 6));
  EXPECT_EQ(attempts_, 32767);
  EXPECT_EQ(hex(wire()), hex(kAttemptBytes));
  EXPECT_EQ(console_.screen().cursor, (Pos{1, 1})) << "no number for the failed attempt";
}

TEST_F(HandshakeTest, BytesDroppedForWantOfRoomDoNotStopTheRun) {
  // The marker line, then more chatter than the buffer holds: 69 is
  // pending when the run reads, and the run ends at the marker all the same.
  std::string chatter;
  while (chatter.size() < 300) chatter += "$GPGSV,3,1,12*7B\r\n";
  feed_and_settle("x@@y\r" + chatter);
  ASSERT_EQ(link_->waiting_count(), 256);
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(line_, "x@@y");
  EXPECT_EQ(link_->read_line(), "$GPGSV,3,1,12*7B") << "the forgiven 69 is not reported later either";
}

TEST_F(HandshakeTest, ChatterThatOverflowsDuringTheRunIsSkippedUntilTheMarkerComes) {
  // A receiver talking faster than one line per attempt is read: the
  // backlog overflows at every attempt. From the third command on it also
  // answers each one; the run goes on and ends at an answer once one finds
  // room and reaches the front.
  std::string burst;
  while (burst.size() < 300) burst += "$GPGGA,1*5C\r";
  listen([&](int attempt) { return attempt >= 3 ? "@@\r" + burst : burst; });
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(line_, "@@");
  EXPECT_GT(attempts_, 3);
}

class HandshakeLineErrorTest : public HandshakeTest {
 protected:
  void SetUp() override {
    open_link([this] { return std::optional<std::uint64_t>(errors_); });
    listen();
  }
  std::uint64_t errors_ = 0;
};

TEST_F(HandshakeLineErrorTest, ALineErrorStillStopsTheRunWith57) {
  errors_ = 1;  // the device counts an overrun with the marker line's bytes
  feed_and_settle("@@\r");
  EXPECT_TRUE(is_error(run(kModeSwitchCommand, "@@"), 57));
  EXPECT_EQ(attempts_, 1);
}

TEST_F(HandshakeTest, ALineOpenedBy1AIsChatterWhileTheRunHunts) {
  // A receiver in binary mode puts a 0x1A after a 0x0D now and then: the
  // line it opens is read as an empty one and the run goes on hunting.
  const struct {
    const char* what;
    std::string waiting;
    int attempts;
    Text line;
  } cases[] = {
      {"0x1A, then the marker line", std::string("\x1A@@\r", 4), 2, "@@"},
      {"0x0D 0x1A 0x1A inside binary chatter", std::string("\xFF\x81\r\x1A\x1A\nx@@\r", 10), 4, "\nx@@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line_.clear();
    attempts_ = 0;
    feed_and_settle(c.waiting);
    EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
    EXPECT_EQ(attempts_, c.attempts);
    EXPECT_EQ(line_, c.line);
  }
}

TEST_F(HandshakeTest, ALineOpenedBy1AAnsweredDuringTheWaitsEndsNoRun) {
  // On the fake clock: the receiver answers during the 0.3 s waits, one
  // answer per attempt it has seen: twice a lone 0x1A, then the marker.
  std::vector<std::string> replies{std::string("\x1A", 1), std::string("\x1A", 1), "@@Wb OK\r"};
  std::size_t given = 0;
  listen([&](int attempt) {
    if (static_cast<std::size_t>(attempt) > replies.size()) return std::string{};
    ++given;
    return replies[static_cast<std::size_t>(attempt) - 1];
  });
  clock.set(tick_start(10));
  EXPECT_FALSE(run(kModeSwitchCommand, "@@").has_value());
  EXPECT_EQ(given, replies.size());
  EXPECT_GE(attempts_, 3);
  EXPECT_EQ(line_, "@@Wb OK");
  EXPECT_EQ(clock.now(), tick_start(10 + 5 * attempts_)) << "five ticks per attempt";
}

TEST_F(HandshakeTest, OutsideTheHandshakeA1AOpeningALineIsStillError62) {
  feed_and_settle(std::string("\x1A@@\r", 4));
  const auto end = end_of([&] { link_->read_line(); });
  EXPECT_TRUE(is_error(end, 62));
  if (end) {
    EXPECT_EQ(end->location, kLinkLineEof);
  }
}

}  // namespace
}  // namespace jupiter
