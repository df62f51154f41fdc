// Frame pacing on fake time: the schedule driven the way the terminal drives
// it (present on every change, a wait cut to the frame's time between
// changes), for streams of changes at different rates.
#include <gtest/gtest.h>

#include <vector>

#include "transforms/frame_schedule.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;
using tty::FrameSchedule;

constexpr Nanos kFrame = 16ms;

struct PacedRun {
  std::vector<Nanos> draws;
  Nanos worst_delay{0};  // the longest a change waited to be drawn
};

// Changes at `changes` (ascending); present(now = false) at each, and in
// between a wait that wakes at the pending frame's time and draws it.
PacedRun simulate(const std::vector<Nanos>& changes) {
  FrameSchedule schedule(kFrame);
  PacedRun run;
  bool undrawn = false;
  Nanos oldest_undrawn{0};  // the first change since the last frame
  const auto draw = [&](Nanos t) {
    schedule.drawn(t);
    run.draws.push_back(t);
    run.worst_delay = std::max(run.worst_delay, t - oldest_undrawn);
    undrawn = false;
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Nanos t = changes[i];
    schedule.changed();
    if (!undrawn) oldest_undrawn = t;
    undrawn = true;
    if (schedule.due(t)) draw(t);
    // The wait until the next change, cut to the frame's time.
    const Nanos next = i + 1 < changes.size() ? changes[i + 1] : t + 1s;
    if (const auto at = schedule.due_at(); at && *at < next) {
      EXPECT_TRUE(schedule.due(*at));
      draw(*at);
    }
  }
  return run;
}

std::vector<Nanos> every(Nanos step, Nanos from, Nanos to) {
  std::vector<Nanos> v;
  for (Nanos t = from; t < to; t += step) v.push_back(t);
  return v;
}

TEST(FrameSchedule, AtMostOneFramePerIntervalAndNoChangeWaitsLonger) {
  struct Case {
    const char* what;
    std::vector<Nanos> changes;
    std::size_t max_draws;  // one a frame over the second, and one after it for the last changes
  };
  const Case cases[] = {
      {"a byte a millisecond for a second", every(1ms, 1s, 2s), 1000 / 16 + 2},
      {"a byte every 100 microseconds for a second", every(100us, 1s, 2s), 1000 / 16 + 2},
      {"one change a frame and a half", every(24ms, 1s, 2s), 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PacedRun run = simulate(c.changes);
    EXPECT_LE(run.draws.size(), c.max_draws);
    for (std::size_t i = 1; i < run.draws.size(); ++i) {
      EXPECT_GE(run.draws[i] - run.draws[i - 1], kFrame) << "two frames within one interval";
    }
    EXPECT_LE(run.worst_delay, kFrame) << "a change waited longer than a frame";
    EXPECT_EQ(run.draws.front(), c.changes.front()) << "the first change after quiet waited";
  }
}

TEST(FrameSchedule, AChangeAfterQuietIsDrawnAtOnce) {
  // A burst, a quiet period, then single changes far apart.
  std::vector<Nanos> changes = every(1ms, 1s, 1s + 5ms);
  for (Nanos t : {Nanos(2s), Nanos(3s), Nanos(3s + 17ms), Nanos(4s)}) changes.push_back(t);
  const PacedRun run = simulate(changes);
  const std::vector<Nanos> want = {1s, 1s + kFrame, 2s, 3s, 3s + 17ms, 4s};
  EXPECT_EQ(run.draws, want);
}

TEST(FrameSchedule, NothingPendingNothingDue) {
  FrameSchedule schedule(kFrame);
  EXPECT_FALSE(schedule.pending());
  EXPECT_FALSE(schedule.due(0s));
  EXPECT_EQ(schedule.due_at(), std::nullopt);
  schedule.changed();
  EXPECT_TRUE(schedule.due(0s));
  schedule.drawn(0s);
  EXPECT_EQ(schedule.due_at(), std::nullopt);
  schedule.changed();
  EXPECT_FALSE(schedule.due(15ms));
  EXPECT_EQ(schedule.due_at(), kFrame);
  EXPECT_TRUE(schedule.due(kFrame));
}

TEST(FrameSchedule, WhatAFrameOwesWaitsForTheNextChangeOrTheSettleTime) {
  FrameSchedule schedule(kFrame, 250ms);
  schedule.changed();
  schedule.drawn(1s);
  schedule.owe();
  EXPECT_TRUE(schedule.pending());
  EXPECT_EQ(schedule.due_at(), 1s + 250ms) << "owed alone: no frame of its own a frame later";
  EXPECT_FALSE(schedule.due(1s + kFrame));
  EXPECT_TRUE(schedule.due(1s + 250ms));
  // A change before then is drawn at its usual time, with what was owed.
  schedule.changed();
  EXPECT_EQ(schedule.due_at(), 1s + kFrame);
  EXPECT_TRUE(schedule.due(1s + kFrame));
  schedule.drawn(1s + kFrame);
  EXPECT_FALSE(schedule.pending());
  EXPECT_EQ(schedule.due_at(), std::nullopt);
  // A steady change every 55 ms (sendbin's tick) that owes each time: one
  // frame per change, none for what they owe.
  int frames = 0;
  for (Nanos t = 2s; t < 3s; t += 55ms) {
    schedule.changed();
    ASSERT_TRUE(schedule.due(t));
    schedule.drawn(t);
    ++frames;
    schedule.owe();
    ASSERT_GT(*schedule.due_at(), t + 55ms);
  }
  EXPECT_EQ(frames, 19);
  // A change that turned out to draw nothing leaves what is owed owed; the
  // frame that comes for it is the settling one.
  const Nanos last = 2s + 18 * 55ms;
  schedule.changed();
  schedule.unchanged();
  EXPECT_TRUE(schedule.pending());
  EXPECT_EQ(schedule.due_at(), last + 250ms);
  EXPECT_FALSE(schedule.settling(last + 249ms));
  EXPECT_TRUE(schedule.settling(last + 250ms));
  schedule.changed();
  EXPECT_FALSE(schedule.settling(last + 250ms)) << "a change is drawn as usual, and may owe again";
  schedule.drawn(last + 250ms);
  EXPECT_FALSE(schedule.pending());
}

TEST(FrameSchedule, QuietForAFrameAfterEachDrawOnly) {
  // Input that would change the screen may wait at its source until the
  // next frame could be drawn; never before the first frame or after quiet.
  FrameSchedule schedule(kFrame);
  EXPECT_EQ(schedule.quiet_until(1s), std::nullopt) << "nothing drawn yet";
  schedule.changed();
  schedule.drawn(1s);
  EXPECT_EQ(schedule.quiet_until(1s), 1s + kFrame);
  EXPECT_EQ(schedule.quiet_until(1s + 15ms), 1s + kFrame);
  EXPECT_EQ(schedule.quiet_until(1s + kFrame), std::nullopt) << "a frame may be drawn again";
  EXPECT_EQ(schedule.quiet_until(5s), std::nullopt);
  schedule.changed();
  schedule.unchanged();  // shown again as it was: no frame went out
  EXPECT_FALSE(schedule.pending());
  EXPECT_EQ(schedule.quiet_until(5s), std::nullopt) << "an empty frame is no reason for quiet";
}

}  // namespace
}  // namespace jupiter::test
