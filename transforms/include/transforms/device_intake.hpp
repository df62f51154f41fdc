// DeviceIntake: the serial device as the event loop sees it: its
// descriptor, the receive ring its bytes go to, and when they are better
// left at the device. Pure: no descriptor is read here (the loop reads it),
// every call is told the time.
//
// The rules beside the ring's own (transforms/receive_ring.hpp):
// - one exception keeps a program that is draining the ring from losing
//   bytes to a scheduling delay of a few milliseconds at high input rates:
//   while it took a byte less than kRoomGrace ago, only as many bytes are
//   moved as there is room for, and the rest stay with the device; with the
//   ring full the device is not waited on until the grace has run out. A
//   program that is not reading loses the 257th byte at once, and one that
//   reads too slowly at most kRoomGrace later than the ring alone would;
// - while the device hands out whole lines (set_whole_lines) and the reader
//   waits for them, what it hands out is moved as the ring has room for it,
//   the rest left with the device, as during the grace: the device held
//   those bytes back, not the reader. A line of whole_line_max bytes or
//   more before its line feed latches error 69: the device dropped what
//   came beyond that;
// - a device that went away (hang-up, EIO, ENODEV) latches error 57, marks
//   an arrival (so a program that reads only when bytes arrive learns of it)
//   and is not waited on again; unless its reader waits for it to come back
//   (set_comes_back): then nothing is latched, every wait ends by the time
//   the reader tries it again (retry_time), and reattach gives it back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "screen/clock.hpp"
#include "screen/errors.hpp"
#include "transforms/receive_ring.hpp"

namespace jupiter {

class DeviceIntake {
 public:
  static constexpr Nanos kRoomGrace = std::chrono::milliseconds(20);
  static constexpr int kLineError = number_of(ErrorNumber::line_error);
  static constexpr int kOverflow = number_of(ErrorNumber::receive_overflow);

  explicit DeviceIntake(int fd) : fd_(fd) {}

  int fd() const { return fd_; }
  ReceiveRing& ring() { return ring_; }
  const ReceiveRing& ring() const { return ring_; }

  // --- the loop's side ---
  // The device is there to be waited on and read.
  bool open() const { return fd_ >= 0 && !gone_; }
  // The ring is full and being drained: what the device holds waits there
  // until hold_until().
  bool holding_back(Nanos now) const { return open() && ring_.count() == ReceiveRing::kSize && draining(now); }
  // Or the reader rests until a time (rest_until): the device waits as long.
  std::optional<Nanos> hold_until(Nanos now) const {
    std::optional<Nanos> at;
    if (holding_back(now)) at = *last_take_ + kRoomGrace;
    if (open() && rest_until_ && now < *rest_until_ && (!at || *rest_until_ > *at)) at = rest_until_;
    return at;
  }
  // How many bytes may be moved now: all there are, or during the grace only
  // what the ring has room for.
  std::size_t room(Nanos now) const {
    if (!open()) return 0;
    if (!draining(now) && !reading_lines_) return SIZE_MAX;
    return static_cast<std::size_t>(ReceiveRing::kSize - ring_.count());
  }
  // Bytes read from the device, in arrival order.
  void store(std::span<const std::uint8_t> bytes) {
    received_ += bytes.size();
    if (whole_line_max_ != 0) count_line_run(bytes);
    ring_.store(bytes);
  }
  // The device is gone; `os_error` is what the read reported (0 for none).
  void went_away(int os_error) {
    if (gone_) return;
    gone_ = true;
    gone_error_ = os_error;
    if (!comes_back_) ring_.latch(kLineError);
    ring_.mark_arrival();
  }
  // While the device is away: when its reader tries it again (none: not
  // away, or not to be tried). Every wait ends by then.
  std::optional<Nanos> retry_time() const { return retry_at_; }

  // The last move stopped for want of room: bytes may wait at the device.
  void set_left_at_device(bool left) { left_at_device_ = left; }

  // --- the reader's side ---
  bool left_at_device() const { return left_at_device_; }
  // The device hands out whole lines of at most `max` bytes before their
  // line feed (0: it hands out bytes as they come). Set while the device
  // holds nothing.
  void set_whole_lines(int max) {
    whole_line_max_ = max;
    line_run_ = 0;
    held_left_.reset();
  }
  // The device stops handing out whole lines with `held` bytes still held:
  // they are counted to their lines as they are moved, then counting stops.
  void end_whole_lines(int held) {
    if (held > 0 && whole_line_max_ != 0) {
      held_left_ = held;
    } else {
      set_whole_lines(0);
    }
  }
  // The reader waits for whole lines: see the rules above. Ends with the
  // read.
  void set_reading_lines(bool reading) { reading_lines_ = reading; }
  // The program took a byte at `now`.
  void took(Nanos now) {
    last_take_ = now;
    rest_until_.reset();
  }
  // The reader takes what comes before `at` in one go (the rest of a line
  // that is coming at the line rate): the device is not waited on until
  // then. The next take ends it.
  void rest_until(Nanos at) { rest_until_ = at; }
  bool gone() const { return gone_; }
  int gone_error() const { return gone_error_; }
  // Bytes read from the device so far, stored or dropped.
  std::uint64_t received() const { return received_; }
  // The descriptor was closed: nothing more is read.
  void close() { fd_ = -1; }
  // A device that goes away is waited for by its reader: it latches no
  // error (see went_away).
  void set_comes_back(bool comes_back) { comes_back_ = comes_back; }
  void set_retry_time(std::optional<Nanos> at) { retry_at_ = at; }
  // The device is back, open on `fd`: read and waited on as before; the ring
  // keeps what it held.
  void reattach(int fd) {
    fd_ = fd;
    gone_ = false;
    gone_error_ = 0;
    left_at_device_ = false;
    retry_at_.reset();
  }

 private:
  bool draining(Nanos now) const { return last_take_ && now - *last_take_ < kRoomGrace; }
  void count_line_run(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      line_run_ = b == '\n' ? 0 : line_run_ + 1;
      if (line_run_ == whole_line_max_) ring_.latch(kOverflow);
      if (held_left_ && --*held_left_ == 0) {
        set_whole_lines(0);
        return;
      }
    }
  }

  int fd_;
  ReceiveRing ring_;
  std::optional<Nanos> last_take_;
  std::optional<Nanos> rest_until_;
  std::uint64_t received_ = 0;
  bool gone_ = false;
  int gone_error_ = 0;
  bool left_at_device_ = false;
  bool comes_back_ = false;
  std::optional<Nanos> retry_at_;
  int whole_line_max_ = 0;  // 0: bytes as they come
  int line_run_ = 0;        // bytes since the last line feed, in whole lines
  std::optional<int> held_left_;  // whole lines ended: held bytes still to count
  bool reading_lines_ = false;
};

}  // namespace jupiter
