/*
 * Queues received bytes in a fixed circular buffer, and keeps beside them one pending error and
 * one arrival flag for the handler calls.
 */
#include "transforms/receive_ring.hpp"

#include <utility>

#include "screen/errors.hpp"

namespace jupiter {

namespace {
constexpr int kOverflowError = number_of(ErrorNumber::receive_overflow);
}  // namespace

void ReceiveRing::store(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (count_ == kSize) {
      pending_error_ = kOverflowError;  // dropped: no room, and no arrival
      continue;
    }
    // The write slot follows from the read position: with read_pos_ at kSize - 1 and one byte
    // held, this is slot 0.
    bytes_[static_cast<std::size_t>((read_pos_ + count_) % kSize)] = b;
    ++count_;
    if (mode_ != Mode::off) arrival_pending_ = true;
  }
}

void ReceiveRing::mark_arrival() {
  if (mode_ != Mode::off) arrival_pending_ = true;
}

std::optional<std::uint8_t> ReceiveRing::take() {
  if (count_ == 0) return std::nullopt;
  const std::uint8_t b = bytes_[static_cast<std::size_t>(read_pos_)];
  read_pos_ = (read_pos_ + 1) % kSize;
  --count_;
  return b;
}

int ReceiveRing::take_error() { return std::exchange(pending_error_, 0); }

void ReceiveRing::forgive_overflow() {
  if (pending_error_ == kOverflowError) pending_error_ = 0;
}

void ReceiveRing::enable_arrivals() {
  // Held stays held, so enabling inside a handler does not end it early.
  if (mode_ == Mode::off) mode_ = Mode::on;
}

bool ReceiveRing::begin_handler() {
  if (!arrival_due()) return false;
  // Cleared before the handler runs, so a byte stored meanwhile sets it again for end_handler to
  // check.
  arrival_pending_ = false;
  mode_ = Mode::held;
  return true;
}

bool ReceiveRing::end_handler() {
  mode_ = Mode::on;
  return arrival_due();
}

}  // namespace jupiter
