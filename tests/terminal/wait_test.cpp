// TtyTerminal's wait: blocks in ppoll on the keyboard, the serial device,
// the signal self-pipe and the time-out, and spends no CPU doing it; draws a
// pending frame when its time has come.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <thread>

#include "transforms/device_intake.hpp"
#include "transforms/cp437.hpp"
#include "rig.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Nanos cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

TEST(TtyWait, TimeOutPassesWithoutSpinning) {
  Rig rig;
  const auto start = Clock::now();
  const Nanos cpu0 = cpu_time();
  wait_input(*rig.term, 400ms);
  const Nanos cpu = cpu_time() - cpu0;
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_LT(cpu, 40ms) << "the wait used the processor";
}

TEST(TtyWait, WaitingKeysDoNotEndAWait) {
  Rig rig;
  rig.host.type("q");
  wait_input(*rig.term, 10s);  // returns on the key's arrival
  const auto start = Clock::now();
  wait_input(*rig.term, 300ms);
  EXPECT_GE(Clock::now() - start, 300ms) << "a key already read ended the wait";
  EXPECT_EQ(rig.term->take_key(), Text("q"));
}

TEST(TtyWait, EndsWhenAKeyArrives) {
  Rig rig;
  std::thread typist([&] {
    std::this_thread::sleep_for(50ms);  // let the wait begin; the test holds either way
    rig.host.type("x");
  });
  const auto start = Clock::now();
  std::optional<Text> key;
  while (!key && Clock::now() - start < 20s) {
    wait_input(*rig.term, 30s);
    key = rig.term->take_key();
  }
  typist.join();
  EXPECT_EQ(key, Text("x"));
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST(TtyWait, EndsWhenTheDeviceHasBytesAndMovesThemIntoItsRing) {
  Rig rig;
  int p[2];
  ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
  DeviceIntake device(p[0]);
  rig.term->attach(&device);
  ASSERT_EQ(::write(p[1], "w", 1), 1);
  const auto start = Clock::now();
  rig.term->wait(rig.term->now() + 30s);
  EXPECT_LT(Clock::now() - start, 20s);
  EXPECT_EQ(device.ring().count(), 1);
  EXPECT_EQ(device.ring().take(), std::optional<std::uint8_t>('w'));
  rig.term->attach(nullptr);
  ::close(p[0]);
  ::close(p[1]);
}

TEST(TtyWait, EachEndSignalSetsTheEndRequestAndEndsTheWait) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    Rig rig;
    EXPECT_FALSE(rig.term->end_requested());
    std::thread sender([sig] { ::kill(::getpid(), sig); });
    sender.join();
    const auto start = Clock::now();
    bool ended = false;
    while (!ended && Clock::now() - start < 20s) ended = wait_input(*rig.term, 30s);
    EXPECT_TRUE(ended) << "the wait ends the program";
    EXPECT_TRUE(rig.term->end_requested());
    EXPECT_LT(Clock::now() - start, 20s);
    // Once asked, every wait ends the program at once.
    const auto again = Clock::now();
    EXPECT_TRUE(wait_input(*rig.term, 30s));
    EXPECT_LT(Clock::now() - again, 20s);
    EXPECT_FALSE(rig.term->break_requested()) << "a signal is not the break request";
  }
}

TEST(TtyWait, SignalHandlersAreGivenBackAtTheEnd) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    Rig rig;
    struct sigaction during {};
    ::sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(TtyWait, OnlyOneTerminalAtATimeAndNotOnAPlainFile) {
  Rig rig;
  EXPECT_EQ(TtyTerminal::open(rig.host.slave(), rig.host.slave()), nullptr);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  rig.term.reset();
  EXPECT_EQ(TtyTerminal::open(p[0], p[1]), nullptr);
  ::close(p[0]);
  ::close(p[1]);
}

// --- frame pacing -----------------------------------------------------------

// A screen whose cell 1,1 holds `ch`.
Screen with_corner(std::uint8_t ch) {
  Screen s;
  for (auto& row : s.cells) row.fill(Cell{' ', 7, false});
  s.at(1, 1) = Cell{ch, 7, false};
  s.cursor = {2, 1};
  return s;
}

// Of the glyphs of bytes first..last, those in `raw`.
std::vector<std::uint8_t> glyphs_in(const std::string& raw, std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> found;
  for (int b = first; b <= last; ++b) {
    if (raw.find(cp437_utf8(static_cast<std::uint8_t>(b))) != std::string::npos) found.push_back(static_cast<std::uint8_t>(b));
  }
  return found;
}

// A stream of changes, each a new glyph in one cell, with waits between
// them that end before the next frame is due: the terminal gets the first
// change at once and nothing more until a frame is due (here: an hour).
TEST(TtyPacing, AStreamCostsOneFrameAndWaitsDoNotDrawBeforeItsTime) {
  Rig rig(RigSetup{}.with(options_with(100ms, 200ms, std::chrono::hours(1))));
  const std::uint8_t first = 0xb0;
  const std::uint8_t last = 0xdf;
  for (int b = first; b <= last; ++b) {
    rig.term->present(with_corner(static_cast<std::uint8_t>(b)), false);
    wait_input(*rig.term, 1ms);
  }
  wait_input(*rig.term, 50ms);
  rig.host.sync();
  EXPECT_EQ(glyphs_in(rig.host.raw(), first, last), std::vector<std::uint8_t>{first});
  // A wait that the frame's time ends brings the terminal up to date; the
  // last state is what it shows, none in between.
  rig.term->present(with_corner(last), true);
  rig.host.sync();
  EXPECT_EQ(glyphs_in(rig.host.raw(), first, last), (std::vector<std::uint8_t>{first, last}));
}

// A change within a frame of the last one waits; a wait (with a time-out
// far beyond) ends at the frame's time. The frame then drawn holds what the
// caller changed after that wait, as a program does with the bytes the wake
// brought: they go out with this frame, not one interval later. A caller
// that only waits gets the pending frame from its next wait.
TEST(TtyPacing, AWaitEndsAtTheFramesTimeAndTheFrameHoldsWhatCameWithTheWake) {
  Rig rig(RigSetup{}.with(options_with(100ms, 200ms, 300ms)));
  rig.show(with_corner(0xb0));
  rig.term->present(with_corner(0xb1), false);
  auto start = Clock::now();
  wait_input(*rig.term, 60s);
  EXPECT_LT(Clock::now() - start, 30s) << "the wait was not cut to the frame's time";
  rig.term->present(with_corner(0xb2), false);
  rig.host.sync();
  EXPECT_EQ(rig.host.cell(1, 1).ch, cp437_codepoint(0xb2));
  EXPECT_EQ(glyphs_in(rig.host.raw(), 0xb1, 0xb2), std::vector<std::uint8_t>{0xb2});

  rig.term->present(with_corner(0xb3), false);
  start = Clock::now();
  wait_input(*rig.term, 60s);
  wait_input(*rig.term, 1ms);
  EXPECT_LT(Clock::now() - start, 30s) << "the wait was not cut to the frame's time";
  rig.host.sync();
  EXPECT_EQ(rig.host.cell(1, 1).ch, cp437_codepoint(0xb3));
}

// After a quiet period longer than a frame, a change goes out at once,
// without any wait.
TEST(TtyPacing, AChangeAfterQuietIsDrawnAtOnce) {
  Rig rig(RigSetup{}.with(options_with(100ms, 200ms, 50ms)));
  rig.show(with_corner(0xb0));
  wait_input(*rig.term, 100ms);  // the quiet period
  rig.term->present(with_corner(0xb1), false);
  rig.host.sync();
  EXPECT_EQ(rig.host.cell(1, 1).ch, cp437_codepoint(0xb1));
}

}  // namespace
}  // namespace jupiter::test
