// Port: the termios device under the serial link.
//
// Owns the descriptor and everything taken from the device at open, so that
// close gives it all back: the advisory lock (flock, as other serial tools
// take it), exclusive mode (TIOCEXCL), the previous termios settings. While
// open the device is raw at the link's settings with DTR and RTS asserted.
//
// Errors: open and reopen report the step that failed and the OS's errno;
// they raise nothing themselves. close never fails and may be called more
// than once.
// Everything is called from the program's main flow; tests and benchmarks
// may also read fd() from another thread.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/serial_link.hpp"

namespace jupiter {

class Port {
 public:
  // What failed in open; each step has its own error location.
  enum class Step { none, open, not_tty, locked, exclusive, settings };
  struct OpenResult {
    std::unique_ptr<Port> port;  // null on failure
    Step failed = Step::none;
    int os_error = 0;  // errno of the failing call, 0 if none
  };

  // Opens `path` non-blocking, takes it exclusively, applies `settings` raw,
  // asserts DTR and RTS and discards whatever the device held.
  static OpenResult open(const std::string& path, const LinkSettings& settings);

  ~Port() { close(); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // The path and settings it was opened with, which reopen uses again.
  const std::string& path() const { return path_; }
  const LinkSettings& settings() const { return settings_; }

  // For a device that went away (a USB adapter pulled out) and may be back
  // under the same path: gives the old device back as close does, then
  // opens path() again as open does, with the same settings, lock and
  // exclusive mode. On failure (the path not there yet, a device that
  // refuses) the port stays closed, fd() is -1, and reopen may be called
  // again.
  struct Reopened {
    Step failed = Step::none;
    int os_error = 0;
    bool ok() const { return failed == Step::none; }
  };
  Reopened reopen();

  // Whole lines: the device hands out what it received only up to and
  // including a line feed (its canonical input, with every editing, signal
  // and end-of-file character off, so every byte value stays data), and
  // poll reports it readable once per line instead of at its first byte.
  // A line it holds before its line feed is at most kWholeLineMax bytes:
  // bytes beyond that, until the line feed, are dropped by the device.
  // Turning it on fails (false; the port stays raw) when bytes came since
  // the last read: the device would hand those out as a line of their own
  // and drop a NUL at its end. Turning it off hands out at once whatever the
  // device holds. reopen() and close() leave it off.
  static constexpr int kWholeLineMax = 4095;
  bool enter_whole_lines();
  void leave_whole_lines();
  bool whole_lines() const { return whole_lines_; }
  // Bytes the device holds that a read would hand out now (FIONREAD).
  int readable_count() const;

  // Sum of the device's overrun and framing error counters (TIOCGICOUNT:
  // frame, overrun, buffer overrun, break), or nullopt if the device keeps
  // none (a pty).
  std::optional<std::uint64_t> error_count() const;

  // Lets the bytes already handed to the device go out (bounded by the time
  // they need at the line rate), drops DTR and RTS, discards what waits in
  // both directions, restores the previous settings, leaves exclusive mode,
  // releases the lock and closes the descriptor.
  void close() noexcept;

 private:
  Port(int fd, const termios& saved, const termios& raw, std::string path, const LinkSettings& settings)
      : fd_(fd), saved_(saved), raw_(raw), path_(std::move(path)), settings_(settings) {}
  void drain_output() noexcept;

  int fd_ = -1;
  termios saved_{};
  termios raw_{};  // the settings applied at open
  bool whole_lines_ = false;
  std::string path_;
  LinkSettings settings_;
};

// The raw termios for `settings` built on `base`; false if a setting has no
// termios counterpart.
bool raw_termios(const LinkSettings& settings, termios& t);

}  // namespace jupiter
