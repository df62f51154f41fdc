// The pacing policy: what one wait of the event loop waits for, and how
// long. Pure: told the time and the state of each input.
//
// - A wait ends by the caller's time, the program's deadline and the loop's
//   own wake-by time, whichever comes first.
// - A wait for a time at most one tick away (a tick of a timed wait, one of
//   sendbin's key wait, the pace of a read that waits for more) wakes once,
//   at that time or for a key: what the device brings waits there until
//   then, as it would until the program looks after the wait anyway, and a
//   tick's worth of the line's bytes is far less than the device holds.
// - Right after a frame, what the device brings waits there until the next
//   frame is due (it is taken in after the wait, whatever woke it): a stream
//   of bytes then costs one wake-up and one frame per frame interval.
// - A ring that is full while the program drains it leaves the device out
//   until its grace ends (DeviceIntake).
// - A send that waits for room at the device waits for room or input there,
//   unpaced.
// The loop adds its own inputs (keys, signals, a frame's due time).
#pragma once

#include <optional>

#include "screen/clock.hpp"

namespace jupiter {

struct WaitInputs {
  Nanos now{0};
  std::optional<Nanos> until;     // the caller's time
  std::optional<Nanos> deadline;  // the program's deadline
  bool device = false;            // a device is there to wait on
  std::optional<Nanos> device_held_until;  // its ring holds it back until then
  std::optional<Nanos> quiet_until;        // a frame went out a moment ago: quiet until then
  bool output = false;                     // the caller waits for room at the device
  // A time the wait must end by for the loop's own sake (a device that is
  // away is tried again, a status text falls due), without counting as the
  // caller's time: it lengthens no quiet and leaves the device in.
  std::optional<Nanos> wake_by;
};

struct WaitPlan {
  bool device_in = false;   // wait for device input
  bool device_out = false;  // wait for room at the device
  std::optional<Nanos> timeout;  // none: no limit
};

WaitPlan plan_wait(const WaitInputs& in);

}  // namespace jupiter
