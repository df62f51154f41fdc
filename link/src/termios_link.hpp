// TermiosLink: SerialLink over a termios device.
//
// Principles of operation. A reader thread blocks in poll() on the device
// and a stop descriptor. Whatever it reads it stores under the mutex into the
// 256-byte ring by the receiving rules: a byte that finds 256 waiting is
// dropped and latches error 69; a byte marks an arrival only while
// notification is on or held. After each read it compares the device's error
// counters with the last value it saw; a rise latches 57. When the device
// goes away (hang-up, EIO, ENODEV, POLLERR, POLLNVAL) it latches 57, marks
// the link gone and stops reading.
//
// A byte that finds 256 waiting is dropped at once while the program is not
// reading. While it is (it took a byte less than kRoomGrace ago), the reader
// leaves the byte with the device until the program makes room, for at most
// kRoomGrace from the moment the ring filled up with bytes still at the
// device. So a program that keeps draining the ring does not lose bytes to a
// scheduling delay of a few milliseconds at high input rates, while one that
// reads too slowly loses them at most kRoomGrace later than the ring alone
// would.
//
// The main flow is woken through an eventfd registered with the console
// (add_wake_fd). The reader signals it only when the main flow is blocked in
// a read waiting for a byte, or when an arrival newly becomes pending while
// notification is on; so a program that never reads is never woken by the
// traffic. The main flow drains it. Invariant: outside a blocked read the
// eventfd is readable only while an arrival is pending with notification on,
// which poll_arrival consumes.
//
// A blocked read reports a pending error first; with an empty ring it acts
// on the break request, ends with 57 if the device is gone, else waits in
// the console's wait_event (which ends the program on SIGTERM or SIGHUP).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "link/serial_link.hpp"
#include "port.hpp"

namespace jupiter {

class TermiosLink final : public SerialLink {
 public:
  // The device's overrun/framing error count, read on the reader thread
  // after each read; nullopt when the device keeps none.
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
  Text read_line() override;
  void set_arrival_handler(std::function<void()> handler) override;
  void enable_arrivals() override;
  void poll_arrival() override;
  void close() override;

  // --- for benchmarks and tests ---
  // Bytes the reader thread has taken from the device, stored or dropped.
  std::uint64_t bytes_received();
  // CPU time used by the reader thread so far.
  std::chrono::nanoseconds reader_cpu_time();
  // The descriptor that wakes the main flow.
  int wake_fd() const { return wake_fd_; }
  // True once the reader thread has stopped reading (device gone or closed).
  bool reader_stopped() const { return reader_stopped_.load(); }

 private:
  enum class Mode { off, on, held };
  using SteadyTime = std::chrono::steady_clock::time_point;
  static constexpr int kRingSize = 256;
  static constexpr std::chrono::milliseconds kRoomGrace{20};

  TermiosLink(Console& console, std::unique_ptr<Port> port, ErrorCounter counter);
  void start();
  void reader_loop();
  void store(const std::uint8_t* bytes, std::size_t n);  // with mu_ held
  void latch_gone();
  void signal_locked();
  void drain_locked();
  void rearm_locked();
  // Takes bytes for the main flow: `take(byte)` is called for each byte in
  // arrival order, under the mutex, until it returns false. Waits while the
  // ring is empty; a pending error ends the program first.
  template <typename Take>
  void take_bytes(Take take);
  void wait_writable();

  Console& console_;
  std::unique_ptr<Port> port_;
  ErrorCounter counter_;
  int wake_fd_ = -1;  // eventfd: wakes the main flow
  int stop_fd_ = -1;  // eventfd: stops the reader thread
  std::thread reader_;
  bool closed_ = false;
  std::atomic<bool> reader_stopped_{false};
  std::function<void()> handler_;

  std::mutex mu_;  // guards everything below
  std::array<std::uint8_t, kRingSize> ring_{};
  int read_pos_ = 0;
  int count_ = 0;
  int pending_error_ = 0;  // 0, 57 or 69
  bool gone_ = false;
  Mode mode_ = Mode::off;
  bool arrival_pending_ = false;
  bool main_waiting_ = false;  // the main flow is blocked in a read
  bool signalled_ = false;     // wake_fd_ holds a count
  bool stopping_ = false;      // close() is stopping the reader
  bool room_wanted_ = false;   // the reader waits for room in the full ring
  SteadyTime last_take_{};     // when the main flow last took a byte
  std::condition_variable room_;
  std::uint64_t received_ = 0;
};

}  // namespace jupiter
