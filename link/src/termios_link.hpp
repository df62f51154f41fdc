// TermiosLink: SerialLink over a termios device, on the program's one flow.
//
// Principles of operation. There is no reader thread, and the link reads
// nothing itself: its DeviceIntake (the descriptor and the 256-byte receive
// ring, which keeps every receive rule) is attached to the event loop, and
// every wait of the program (a key wait, a timed wait, a blocked read) also
// wakes when the device has bytes and moves them into the ring. So
// receiving keeps up whatever the program is doing, a byte costs one
// wake-up, and an idle link costs none. Bytes are judged when they are
// moved: a byte that then finds 256 waiting is dropped and latches error 69,
// as one arriving at a full buffer would.
//
// A line shown as it comes (Reading::shown) lets the device hold each line
// until its line feed (Port's whole lines), so that the wait for it wakes
// once a line; the device is left holding lines only between such reads,
// and whatever it held is taken as it comes again by any other read.
//
// When bytes came, the device's error counters are compared with the last
// value seen before the link hands out a byte; a rise latches 57. When the
// device goes away (hang-up, EIO, ENODEV) the intake latches 57 and marks an
// arrival, and the loop no longer waits on it. With reconnect_when_gone the
// link instead gives the device back at its next operation and, from then
// on, tries the path again at each operation after the retry time
// (follow_device), until Port::reopen succeeds and the intake is attached
// again.
//
// A read that must wait reports a pending error first; with an empty ring it
// acts on the break request, ends with 57 if the device is gone, else waits
// in the loop (which ends the program on SIGTERM or SIGHUP). A send that the
// device cannot take at once waits in the loop for room, taking in what the
// device sends meanwhile, and looks at the break request every 100 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "transforms/device_intake.hpp"
#include "link/serial_link.hpp"
#include "port.hpp"

namespace jupiter {

class TermiosLink final : public SerialLink {
 public:
  // The device's overrun/framing error count, read when bytes came; nullopt
  // when the device keeps none.
  using ErrorCounter = std::function<std::optional<std::uint64_t>()>;

  // Opens `path` (error 68 on failure) and attaches it to `loop`. `counter`
  // replaces the device's own error counters (TIOCGICOUNT); tests give one
  // to show line errors that a pty cannot produce.
  static std::unique_ptr<TermiosLink> open(EventLoop& loop, const std::string& path,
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
  void enable_arrivals() override;
  bool take_arrival() override;
  void arrival_handled() override;
  void reconnect_when_gone(std::function<void(bool waiting)> waiting) override;
  void close() override;

  // --- for benchmarks and tests (the program's flow only) ---
  // Bytes that have reached the link: moved from the device, stored or
  // dropped.
  std::uint64_t bytes_received() const { return intake_.received(); }
  // The device's descriptor.
  int device_fd() const { return port_->fd(); }
  // True once the device went away.
  bool device_gone() const { return intake_.gone(); }
  // True while a device that went away is waited for (reconnect_when_gone).
  bool waiting_for_device() const { return away_; }

 private:
  TermiosLink(EventLoop& loop, std::unique_ptr<Port> port, ErrorCounter counter);
  // Brings the ring up to date before the reader looks at it: a device that
  // went away or came back is followed, and bytes its full ring left at the
  // device are moved. Returns the bytes waiting.
  int catch_up();
  // A rise of the device's error counters since bytes last came latches 57.
  void check_line_errors();
  // With reconnect_when_gone: gives back a device that went away, and opens
  // it again once its retry time has come and it is there.
  void follow_device();
  // The device went away and ends the program (error 57): not while it is
  // waited for.
  bool lost() const { return intake_.gone() && !reconnect_; }
  // Takes bytes for the program: `take(byte)` is called for each byte in
  // arrival order until it returns false. Waits while the ring is empty; a
  // pending error ends the program first.
  // After a take the wait for more lasts `pace()` (none: until bytes come).
  // `lines`: a line read, whose pace covers the bytes after a line's first.
  // `line_start`: nothing of the line taken but the last line's line feed.
  template <typename Take, typename Pace, typename LineStart>
  void take_bytes(Reading reading, bool lines, Take take, Pace pace, LineStart line_start);
  // Whole lines (Reading::shown, see serial_link.hpp): the device holds
  // each line until its line feed. Entered at a line's start when nothing
  // waits at the device; left by every other read, and by a shown read
  // whose device held its bytes for the wait's limit.
  void enter_whole_lines();
  // The device hands out bytes as they come again; what it held is moved at
  // the next look.
  void leave_whole_lines();
  // One wait for the device's next line, or, once its bytes have waited
  // the limit, back to taking them as they come (false).
  bool wait_whole_line();
  Nanos whole_line_limit() const;
  void wait_writable();

  // A read that waits for more takes what came at most this often (one
  // 60 Hz frame: 15 bytes at the line rate).
  static constexpr Nanos kTakePace = std::chrono::milliseconds(16);
  // The longest line the receiver sends: an NMEA sentence of 82 characters
  // with its line end.
  static constexpr int kLongestLine = 82;
  // How long `n` bytes take at the line rate (start, 8 data and stop bits).
  Nanos bytes_time(int n) const;

  EventLoop& loop_;
  std::unique_ptr<Port> port_;
  ErrorCounter counter_;
  std::uint64_t errors_seen_ = 0;
  std::uint64_t counted_at_ = 0;  // bytes received when the counters were last read
  DeviceIntake intake_;
  bool closed_ = false;
  std::function<void(bool)> reconnect_;  // set: a device that goes away is waited for
  bool away_ = false;                    // the device went away and is waited for
  Nanos lines_since_{};                  // whole lines: when bytes last came
  std::uint64_t lines_received_ = 0;     // whole lines: bytes received then
};

}  // namespace jupiter
