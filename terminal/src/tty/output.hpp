// TtyOutput: bytes to the terminal, in order, without ever blocking on a
// terminal that has stopped reading (flow control, a stalled connection).
//
// What the terminal has not taken yet waits in a queue; every write first
// moves as much of the queue as the terminal takes now. Waiting for room
// happens only where the caller asks for it (drain), and then in poll,
// together with a descriptor that ends the wait (the signals' self-pipe).
//
// Invariant: the bytes reach the terminal in the order they were written,
// or (after abandon or once the terminal is gone) not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/clock.hpp"

namespace jupiter::tty {

class TtyOutput {
 public:
  // `nonblocking`: whether writes to `fd` return at once when it is full.
  TtyOutput(int fd, bool nonblocking) : fd_(fd), nonblocking_(nonblocking) {}

  int fd() const { return fd_; }
  // Queues `bytes` and writes what the terminal takes now.
  void write(std::string_view bytes);
  // Writes what the terminal takes now; true if nothing is left queued.
  bool flush();
  bool idle() const { return queue_.size() == sent_; }
  // The terminal is gone (hung up, closed): nothing more is shown.
  bool dead() const { return dead_; }

  enum class Drained { all, stopped, stalled, dead };
  // Waits until the queue is written (all). Ends early when `stop_fd` (if
  // not -1) is readable (stopped), when the terminal had no room for
  // `stall` or the steady time `until` has come (if set; stalled), or when
  // the terminal is gone (dead).
  Drained drain(int stop_fd, std::optional<Nanos> stall, std::optional<Nanos> until = std::nullopt);

  // Drops what is queued and what the terminal's output queue still holds.
  void abandon();
  // Waits for the terminal's own output queue (what the device has not sent
  // yet) to empty; gives up (false) when it did not shrink for `stall`, or
  // at the steady time `until` if set.
  bool wait_sent(Nanos stall, std::optional<Nanos> until = std::nullopt) const;

 private:

  int fd_;
  bool nonblocking_;
  bool dead_ = false;
  std::string queue_;
  std::size_t sent_ = 0;  // bytes of `queue_` already written
};

}  // namespace jupiter::tty
