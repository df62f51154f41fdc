// ReceiveRing: the receive rules of the serial link, with no descriptors,
// no threads and no clock.
//
// Whoever feeds it (the link, moving what the device holds) only moves
// bytes; every rule the programs observe is here:
// - at most 256 bytes wait; a byte that finds 256 waiting is dropped, marks
//   no arrival and latches error 69;
// - the pending link error is one slot (0, 57 or 69): a later error
//   replaces one not yet reported; a byte-taking read reports and clears it;
// - arrivals: notification is off (until enable_arrivals), on, or held
//   while the handler runs; a stored byte sets the one arrival-pending flag
//   only while notification is on or held, and the handler is due only when
//   notification is on and the flag is set.
//
// Not thread-safe: the link calls it from the program's main flow only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace jupiter {

class ReceiveRing {
 public:
  static constexpr int kSize = 256;
  enum class Mode { off, on, held };

  // Stores `bytes` in arrival order by the rules above.
  void store(std::span<const std::uint8_t> bytes);
  // Latches a link error (57 for a line error or a vanished device); it
  // replaces an unreported earlier one.
  void latch(int error) { pending_error_ = error; }
  // Marks an arrival as a byte would, without storing one: a vanished
  // device wakes a program that reads only when bytes arrive.
  void mark_arrival();

  // Bytes waiting, 0-256.
  int count() const { return count_; }
  // Takes the oldest waiting byte; nullopt when none waits. Does not look
  // at the pending error (the reader does, first).
  std::optional<std::uint8_t> take();

  // The pending link error, 0 when none.
  int pending_error() const { return pending_error_; }
  // Reports the pending error: returns it and empties the slot.
  int take_error();
  // Empties the slot if it holds 69: bytes dropped while nothing needed
  // them. A 57 stays.
  void forgive_overflow();

  // --- arrival notification ---
  Mode mode() const { return mode_; }
  // off -> on; while held it stays held (the handler's end turns it on).
  void enable_arrivals();
  bool arrival_pending() const { return arrival_pending_; }
  // True when the handler is due: notification on and an arrival pending.
  bool arrival_due() const { return mode_ == Mode::on && arrival_pending_; }
  // If due: clears the flag, holds notification and returns true.
  bool begin_handler();
  // Notification back on after the handler ran; returns arrival_due(), true
  // when bytes came meanwhile.
  bool end_handler();

  // Everything back to the state of a newly opened link.
  void reset() { *this = ReceiveRing{}; }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
  int read_pos_ = 0;  // index of the oldest waiting byte
  int count_ = 0;     // bytes waiting, 0-256
  int pending_error_ = 0;
  Mode mode_ = Mode::off;
  bool arrival_pending_ = false;
};

}  // namespace jupiter
