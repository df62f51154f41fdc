// FrameSchedule: when a changed screen goes to the terminal.
//
// At most one frame per `interval`: a change that comes within `interval` of
// the last frame waits until that much time has passed (or until someone
// needs it drawn at once), so a stream of changes costs one terminal write
// per interval. A change after a quiet period is drawn at once, so a lone
// change reaches the terminal without delay. No change waits longer than
// one interval, provided whoever waits cuts the wait to due_at().
//
// A frame may leave a little for later (the blanks after the cursor, which
// the next writes cover): that is owed, and drawn by the next frame, or by
// a frame of its own once `settle` has passed without one. Output that
// comes at a steady pace (sendbin's tick, setnmea's lines) thus never costs
// a frame for what it owes.
//
// Pure: no clock, no terminal; every call is told the time.
#pragma once

#include <optional>

#include "screen/clock.hpp"

namespace jupiter::tty {

class FrameSchedule {
 public:
  FrameSchedule(Nanos interval, Nanos settle) : interval_(interval), settle_(settle) {}
  explicit FrameSchedule(Nanos interval) : FrameSchedule(interval, 16 * interval) {}

  // The screen changed: a frame is pending.
  void changed() { pending_ = true; }
  // The frame just drawn left something for later.
  void owe() { owed_ = true; }
  // Something is not on the terminal yet (a change, or what a frame owes).
  bool pending() const { return pending_ || owed_; }
  // A frame may be drawn at `now`: a change whose time has come, or what is
  // owed once nothing else came for `settle`.
  bool due(Nanos now) const {
    if (pending_) return !any_ || now - last_ >= interval_;
    return owed_ && now - last_ >= settle_;
  }
  // What is due at `now` is only what was owed: a frame that leaves nothing.
  bool settling(Nanos now) const { return !pending_ && due(now); }
  // When that frame may be drawn; none if nothing is pending.
  std::optional<Nanos> due_at() const {
    if (pending_) return any_ ? last_ + interval_ : Nanos::min();
    if (owed_) return last_ + settle_;
    return std::nullopt;
  }
  // Until when input that would change the screen may as well wait: a frame
  // went out less than an interval before `now`, so nothing new is drawn
  // before last frame + interval anyway. None after a quiet period.
  std::optional<Nanos> quiet_until(Nanos now) const {
    if (!any_ || now - last_ >= interval_) return std::nullopt;
    return last_ + interval_;
  }
  // What was pending turned out to change nothing on the terminal: nothing
  // went out, so the pacing goes on from the last real frame.
  // What was owed stays owed.
  void unchanged() { pending_ = false; }
  // A frame went out at `now` (with everything pending, and what was owed).
  void drawn(Nanos now) {
    pending_ = false;
    owed_ = false;
    any_ = true;
    last_ = now;
  }

 private:
  Nanos interval_;
  Nanos settle_;
  bool pending_ = false;
  bool owed_ = false;
  bool any_ = false;  // a frame went out
  Nanos last_{0};     // when the last one did
};

}  // namespace jupiter::tty
