// Keys typed on a real pty to the key texts TtyTerminal hands out: the path
// from the descriptor through the decoder and the wait. The decoder's own
// tables and timing are tested directly (tests/console/key_decoder_test.cpp).
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include <thread>
#include <vector>

#include "rig.hpp"
#include "support/key_tables.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;
using support::key;
using support::scan;

// Keys until `n` have come (or none for a while); ends with what is there.
std::vector<Text> collect(TtyTerminal& term, std::size_t n, Nanos patience = 10s) {
  std::vector<Text> got;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    if (auto k = term.take_key()) {
      got.push_back(*k);
    } else {
      wait_input(term, 100ms);
    }
  }
  return got;
}

// Waits until the terminal has read what was typed (wait() returns on input).
void let_read(TtyTerminal& term) { wait_input(term, 5s); }

// Escape sequences are never cut short by time here: the lone-Esc time-out
// has a test of its own.
TtyTerminalOptions patient() { return options_with(3s, 200ms, 20ms); }

TEST(TtyKeys, EveryKnownSequenceTypedOnThePtyGivesItsKeyText) {
  std::vector<support::KeyCase> cases = support::common_keys();
  for (const auto& tk : support::terminal_keys()) {
    for (const auto& c : tk.cases) cases.push_back(c);
  }
  Rig rig(RigSetup{}.with(patient()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.host.type(c.bytes + "z");
    std::vector<Text> want = c.keys;
    want.push_back("z");
    EXPECT_EQ(collect(*rig.term, want.size()), want);
    EXPECT_EQ(rig.term->take_key(), std::nullopt);
  }
  EXPECT_FALSE(rig.term->break_requested());
}

TEST(TtyKeys, SequenceSplitAcrossReadsIsAssembled) {
  Rig rig(RigSetup{}.with(patient()));
  rig.host.type("a\x1b[1");
  let_read(*rig.term);
  EXPECT_EQ(collect(*rig.term, 1, 1s), std::vector<Text>{"a"});
  EXPECT_EQ(rig.term->take_key(), std::nullopt) << "a part of a sequence was taken for a key";
  rig.host.type("5~\xc3");
  let_read(*rig.term);
  rig.host.type("\xa9");
  EXPECT_EQ(collect(*rig.term, 2), (std::vector<Text>{scan(63), key(0x82)}));
}

TEST(TtyKeys, HostileSequencesAreDroppedAndTheProgramReadsOn) {
  Rig rig(RigSetup{}.with(patient()));
  rig.host.type("\x1b[ A\x9b A\x1b[>A\x1b[;2u" "z");
  EXPECT_EQ(collect(*rig.term, 1), std::vector<Text>{"z"});
  EXPECT_EQ(rig.term->take_key(), std::nullopt);
}

TEST(TtyKeys, LoneEscEndsTheWaitOnceItsTimeIsUp) {
  constexpr Nanos kEscapeWait = 300ms;
  Rig rig(RigSetup{}.with(options_with(kEscapeWait, 200ms, 20ms)));
  const auto typed = std::chrono::steady_clock::now();
  rig.host.type("\x1b");
  let_read(*rig.term);
  EXPECT_EQ(rig.term->take_key(), std::nullopt) << "Esc handed out before its time was up";
  // The wait ends by itself when the time is up, not before.
  wait_input(*rig.term, std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - typed, kEscapeWait);
  EXPECT_EQ(rig.term->take_key(), key(27));
  rig.host.type("x");
  EXPECT_EQ(collect(*rig.term, 1), std::vector<Text>{"x"}) << "what is typed later stays separate";
}

TEST(TtyKeys, LateCursorReportSplitAcrossReadsIsNoKey) {
  // The terminal does not answer within the start-up wait; its report comes
  // later, in two writes.
  Rig rig(RigSetup{}.silent().with(options_with(100ms, 50ms, 20ms)));
  rig.host.type("\x1b[12;");
  let_read(*rig.term);
  EXPECT_EQ(rig.term->take_key(), std::nullopt);
  rig.host.type("40R");
  let_read(*rig.term);
  rig.host.type("z");
  EXPECT_EQ(collect(*rig.term, 1), std::vector<Text>{"z"});
  EXPECT_EQ(rig.term->take_key(), std::nullopt);
}

// What the shell would read from the terminal after the program: the input
// waiting on it, up to a marker typed now.
std::string left_for_the_shell(PtyHost& host) {
  termios t{};
  ::tcgetattr(host.slave(), &t);
  ::cfmakeraw(&t);  // a line the canonical mode holds back is counted too
  ::tcsetattr(host.slave(), TCSANOW, &t);
  host.type("|");
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.find('|') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{host.slave(), POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char buf[64];
    const ssize_t n = ::read(host.slave(), buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A cursor report still owed when the program ends is taken by the end,
// not left in the terminal's input for the shell, whether it came just
// before the end or comes while the end waits for it.
TEST(TtyKeys, ACursorReportOwedAtTheEndIsNotLeftForTheShell) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "it comes while the end waits" : "it came just before the end");
    TtyTerminalOptions o = options_with(100ms, 20ms, 20ms);
    o.owed_report_wait = 20s;  // the end waits only until the report comes
    Rig rig(RigSetup{}.silent().with(o));
    std::thread late;
    if (during) {
      // Once the end has written its last bytes, the report comes.
      late = std::thread([&] {
        rig.host.wait_for_raw("\x1b[r", 20s);
        rig.host.type("\x1b[3;9R");
      });
    } else {
      rig.host.type("\x1b[3;9R");
    }
    rig.term->finish(Screen{});
    if (late.joinable()) late.join();
    EXPECT_EQ(left_for_the_shell(rig.host), "|");
  }
}

TEST(TtyKeys, CtrlCIsTheBreakRequestNeverAKey) {
  Rig rig(RigSetup{}.with(patient()));
  EXPECT_FALSE(rig.term->break_requested());
  rig.host.type("a\x03" "b");
  let_read(*rig.term);
  EXPECT_TRUE(rig.term->break_requested()) << "seen before the keys ahead of it are taken";
  EXPECT_EQ(collect(*rig.term, 2), (std::vector<Text>{"a", "b"}));
  EXPECT_EQ(rig.term->take_key(), std::nullopt) << "Ctrl-C is no key";
  EXPECT_TRUE(rig.term->break_requested()) << "the request stays";
  EXPECT_FALSE(rig.term->end_requested());

  rig.host.type("xyz");
  let_read(*rig.term);
  rig.term->discard_keys();
  EXPECT_EQ(rig.term->take_key(), std::nullopt);
  EXPECT_TRUE(rig.term->break_requested());
}

TEST(TtyKeys, DiscardDropsAHeldPartialSequenceToo) {
  Rig rig(RigSetup{}.with(patient()));
  rig.host.type("q\x1b[");
  let_read(*rig.term);
  rig.term->discard_keys();
  rig.host.type("A");
  EXPECT_EQ(collect(*rig.term, 1), std::vector<Text>{"A"});
}

}  // namespace
}  // namespace jupiter::test
