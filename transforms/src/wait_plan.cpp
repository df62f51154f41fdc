/*
 * Reduces optional deadlines to one timeout, the earliest that applies, and picks which device
 * directions to wait on.
 */
#include "transforms/wait_plan.hpp"

#include <algorithm>

namespace jupiter {
namespace {

// An empty value means no limit, so it never replaces a set one.
void cut(std::optional<Nanos>& at, std::optional<Nanos> by) {
  if (by && (!at || *by < *at)) at = by;
}

}  // namespace

WaitPlan plan_wait(const WaitInputs& in) {
  WaitPlan plan;
  std::optional<Nanos> end = in.until;
  cut(end, in.deadline);
  cut(end, in.wake_by);
  if (in.output) {
    plan.device_in = in.device;
    plan.device_out = in.device;
  } else {
    const bool within_tick = in.until && *in.until - in.now <= tick_start(1);
    plan.device_in = in.device && !in.device_held_until && !within_tick;
    cut(end, in.device_held_until);
    // Input is masked here, so the timeout must end the wait by quiet_until.
    if (plan.device_in && in.quiet_until) {
      plan.device_in = false;
      cut(end, in.quiet_until);
    }
  }
  // A deadline already past gives zero, not a negative wait.
  if (end) plan.timeout = std::max(Nanos{0}, *end - in.now);
  return plan;
}

}  // namespace jupiter
