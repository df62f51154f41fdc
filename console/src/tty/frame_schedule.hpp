// FrameSchedule: when a changed screen goes to the terminal.
//
// At most one frame per `interval`: a change that comes within `interval` of
// the last frame waits until that much time has passed (or until someone
// needs it drawn at once), so a stream of changes costs one terminal write
// per interval. A change after a quiet period is drawn at once, so a lone
// change reaches the terminal without delay. No change waits longer than
// one interval, provided whoever waits cuts the wait to due_at().
//
// Pure: no clock, no terminal; every call is told the time.
#pragma once

#include <optional>

#include "console/clock.hpp"

namespace jupiter::tty {

class FrameSchedule {
 public:
  explicit FrameSchedule(Nanos interval) : interval_(interval) {}

  // The screen changed: a frame is pending.
  void changed() { pending_ = true; }
  bool pending() const { return pending_; }
  // A frame is pending and may be drawn at `now`.
  bool due(Nanos now) const { return pending_ && (!any_ || now - last_ >= interval_); }
  // When the pending frame may be drawn; none if no frame is pending.
  std::optional<Nanos> due_at() const {
    if (!pending_) return std::nullopt;
    return any_ ? last_ + interval_ : Nanos::min();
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
  void unchanged() { pending_ = false; }
  // A frame went out at `now` (with everything pending).
  void drawn(Nanos now) {
    pending_ = false;
    any_ = true;
    last_ = now;
  }

 private:
  Nanos interval_;
  bool pending_ = false;
  bool any_ = false;  // a frame went out
  Nanos last_{0};     // when the last one did
};

}  // namespace jupiter::tty
