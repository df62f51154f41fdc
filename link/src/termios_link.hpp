// TermiosLink: SerialLink over a termios device, on the program's one flow.
//
// Principles of operation. There is no reader thread. Whatever the device
// holds is moved into the 256-byte receive ring (ReceiveRing, which keeps
// every receive rule) at every link operation and after every wait of the
// console: the link is a WakeSource of the console, so every wait of the
// program (a key wait, a timed wait, a blocked read) also wakes when the
// device has bytes, and takes them in. So receiving keeps up whatever the
// program is doing, a byte costs one wake-up, and an idle link costs none.
// Bytes are judged when they are moved: a byte that then finds 256 waiting
// is dropped and latches error 69, as one arriving at a full buffer would.
//
// One exception keeps a program that is draining the ring from losing bytes
// to a scheduling delay of a few milliseconds at high input rates: while it
// took a byte less than kRoomGrace ago, only as many bytes are moved as
// there is room for, and the rest stay with the device; with the ring full
// the device is not waited on until the grace has run out. A program that
// is not reading loses the 257th byte at once, and one that reads too
// slowly at most kRoomGrace later than the ring alone would.
//
// A read that finds the device empty (fewer bytes than asked for) lets the
// link operations right after it, up to kFreshEmpty later and before the
// next wait, skip the device: what arrived in those microseconds is moved
// by the next operation after them or the wait, which the device wakes at
// once. A byte then costs one read between the wake and the screen, not
// one per link operation of the arrival handler.
//
// After each read from the device its error counters are compared with the
// last value seen; a rise latches 57. When the device goes away (hang-up,
// EIO, ENODEV) the link latches 57, marks an arrival (so a program that
// reads only when bytes arrive learns of it) and no longer waits on it.
//
// A read that must wait reports a pending error first; with an empty ring it
// acts on the break request, ends with 57 if the device is gone, else waits
// in the console's wait_event (which ends the program on SIGTERM or SIGHUP).
// A send that the device cannot take at once waits for it, taking in what
// the device sends meanwhile, and looks at end and break requests every
// 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/receive_ring.hpp"
#include "link/serial_link.hpp"
#include "port.hpp"

namespace jupiter {

class TermiosLink final : public SerialLink, private WakeSource {
 public:
  // The device's overrun/framing error count, read after each read from the
  // device; nullopt when the device keeps none.
  using ErrorCounter = std::function<std::optional<std::uint64_t>()>;

  // Opens `path` (error 68 on failure). `counter` replaces the device's own
  // error counters (TIOCGICOUNT); tests give one to show line errors that a
  // pty cannot produce.
  static std::unique_ptr<TermiosLink> open(Console& console, const std::string& path,
                                           const LinkSettings& settings, ErrorCounter counter = {});
  ~TermiosLink() override;
  TermiosLink(const TermiosLink&) = delete;
  TermiosLink& operator=(const TermiosLink&) = delete;

  void send_bytes(std::string_view bytes) override;
  int waiting_count() override;
  Text read_bytes(int n) override;
  using SerialLink::read_line;
  Text read_line(Reading reading) override;
  void forgive_overflow() override;
  void set_arrival_handler(std::function<void()> handler) override;
  void enable_arrivals() override;
  void poll_arrival() override;
  void close() override;

  // --- for benchmarks and tests ---
  // Bytes that have reached the link: taken from the device, or readable at
  // it (so taken by the next link operation or wait).
  std::uint64_t bytes_received() const;
  // The device's descriptor.
  int device_fd() const { return port_->fd(); }
  // True once the device went away.
  bool device_gone() const { return gone_.load(std::memory_order_relaxed); }

 private:
  TermiosLink(Console& console, std::unique_ptr<Port> port, ErrorCounter counter);
  // Moves everything the device holds into the ring.
  void take_in();
  void found_device_empty();
  void device_gone_now();
  // Takes bytes for the program: `take(byte)` is called for each byte in
  // arrival order until it returns false. Waits while the ring is empty; a
  // pending error ends the program first.
  template <typename Take>
  void take_bytes(Reading reading, Take take);
  void wait_writable();

  // True while the program took a byte less than kRoomGrace ago.
  bool draining() const;
  // True while a full ring leaves what the device holds there (the grace).
  bool holding_back() const;

  // WakeSource
  int wake_fd() const override;
  std::optional<Nanos> wake_deadline() const override;
  void on_wake() override {
    found_empty_.store(false, std::memory_order_relaxed);  // a wait ended: the device may hold new bytes
    take_in();
  }

  static constexpr Nanos kRoomGrace = std::chrono::milliseconds(20);
  // A read that waits for more takes what came at most this often (one
  // 60 Hz frame: 15 bytes at the line rate).
  static constexpr Nanos kTakePace = std::chrono::milliseconds(16);
  static constexpr std::chrono::steady_clock::duration kFreshEmpty = std::chrono::microseconds(100);

  Console& console_;
  std::unique_ptr<Port> port_;
  ErrorCounter counter_;
  std::uint64_t errors_seen_ = 0;
  ReceiveRing ring_;
  std::function<void()> handler_;
  // Bytes taken from the device, stored or dropped. Written by the program's
  // flow only; atomic, like gone_ and closed_, because bytes_received() may
  // be asked from another thread.
  std::atomic<std::uint64_t> received_{0};
  std::optional<Nanos> last_take_;  // console clock time the program last took a byte
  // Set when a read found the device empty, at empty_at_ (real time, not the
  // console's clock: it is about the device); cleared by a wait, or by
  // bytes_received() seeing bytes at the device (from any thread).
  mutable std::atomic<bool> found_empty_{false};
  std::chrono::steady_clock::time_point empty_at_;
  std::atomic<bool> gone_{false};
  int gone_errno_ = 0;  // what the read that found the device gone reported
  std::atomic<bool> closed_{false};
};

}  // namespace jupiter
