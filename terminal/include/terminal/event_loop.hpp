// EventLoop: the one place a program blocks, and what it feeds.
//
// Everything that waits (a key read, wait_seconds, a handshake's tick, a
// serial read that needs more bytes, a send the device cannot take yet)
// calls wait(): "until this time, or until something I care about
// happens". Each wait is one blocking call on the terminal's input (and its
// output while bytes wait for room), the signal pipe, the serial device and
// a time-out. What woke it goes to a passive part:
// - terminal bytes to the key decoder and its key queue (take_key);
// - device bytes to the attached DeviceIntake and its receive ring;
// - a frame that fell due to the renderer (present() gives the screen).
// When each input is waited for is the pacing policy (transforms/wait_plan.hpp).
//
// Implementations: TtyTerminal (the process's terminal in raw mode),
// ScriptTerminal (a script mode: no screen, no keys) and MemoryTerminal (the
// tests' fake: scripted keys, an idle hook, a fake clock).
//
// Threads: all calls come from the program's main flow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/clock.hpp"
#include "screen/screen.hpp"
#include "screen/text.hpp"

namespace jupiter {

class DeviceIntake;

// Thrown by a wait that begins or ends at or after the loop's deadline
// (set_deadline); once, after which the deadline is cleared.
struct DeadlinePassed {};

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Where the terminal's cursor stood at start, in screen coordinates
  // (row 1-25, column 1-80); the console starts there.
  virtual Pos initial_cursor() = 0;

  // --- the screen ---
  // Shows `screen`. With `now` false the loop may defer drawing to bound its
  // frame rate (a wait draws what fell due); with `now` true it is up to
  // date before this returns.
  virtual void present(const Screen& screen, bool now) = 0;
  // Byte 7: the bell.
  virtual void bell() = 0;
  // A line about what the program is doing, shown outside the 25x80 screen
  // where the terminal has room for it (not part of the screen model); an
  // empty text shows none. Drawn with the next frame.
  void set_status(std::string_view text) {
    later_.reset();
    show_status(text);
  }
  // The same, and from `at` (loop time) on `later` instead, until the next
  // set_status: a text that time changes (a hunt with no answer) without
  // the program having to wake for it.
  void set_status(std::string_view text, std::string_view later, Nanos at) {
    show_status(text);
    later_ = Later{std::string(later), at};
  }

  // --- the keyboard ---
  // The next key text (1 byte, or 0 and a scan code), without waiting.
  virtual std::optional<Text> take_key() = 0;
  // Drops every key typed and not yet taken.
  virtual void discard_keys() = 0;
  // True from the moment the break key (Ctrl-C) was typed; the key itself
  // never appears among the key texts.
  virtual bool break_requested() = 0;
  // True once a signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) asked the program
  // to end.
  virtual bool end_requested() = 0;

  // --- the serial device ---
  // The device whose bytes every wait moves into its ring (none: nullptr).
  // The intake must outlive its attachment.
  void attach(DeviceIntake* device) { device_ = device; }
  // The device's bytes wait there until `at`: the waits leave it out until
  // then (its reader's next take ends this), and take in what it holds
  // after that.
  void rest_device_until(Nanos at);
  DeviceIntake* device() const { return device_; }
  // Moves what the device holds now, without waiting: for a reader whose
  // full ring left bytes at the device (DeviceIntake::left_at_device), so
  // that they are judged as soon as it takes from the ring again.
  void move_device_bytes() { take_in(Block{}); }

  // --- time ---
  // The loop's clock (the one the program's console keeps).
  virtual Nanos now() = 0;
  // A time by which the program must be done: every wait ends by then, and
  // a wait that begins or ends at or after it throws DeadlinePassed (a
  // script mode's --timeout). None: no limit.
  void set_deadline(std::optional<Nanos> at) { deadline_ = at; }
  // Throws DeadlinePassed if the deadline has come.
  void check_deadline();

  // --- the one wait ---
  enum class Wake {
    input,   // keys, signals, device bytes (as paced)
    output,  // also room at the device for bytes to send
    // keys, signals, device bytes at once, right after a frame too: the
    // caller paces what follows the first bytes itself (a line read)
    input_now,
  };
  // Blocks until a key may be waiting, device bytes came, a signal came or
  // `until` (loop time) has passed; draws a frame that falls due meanwhile.
  // A wait for a time at most one tick away leaves the device out until
  // then, and right after a frame device bytes wait for the next one (see
  // plan_wait). Keys already waiting do not end it. Ends the program
  // (normal_end) if a signal asked for it. May return early; callers re-check
  // what they wait for.
  void wait(std::optional<Nanos> until, Wake wake = Wake::input);

 protected:
  // One blocking wait, as plan_wait decided it.
  struct Block {
    // The device's descriptor to wait on (-1: none) and for what.
    int device_fd = -1;
    short device_events = 0;
    // How long at most; none: no limit.
    std::optional<Nanos> timeout;
    // Set by the loop: whether it did wait on the device (a fake that only
    // moves its clock does not), and what the device reported.
    bool device_waited = false;
    short device_revents = 0;
  };
  // Blocks on the loop's own inputs (keys, signals, frames) and what
  // `block` asks for, at most block.timeout; takes in the keys and signals.
  virtual void block(Block& block) = 0;
  // Shows a status text (see set_status).
  virtual void show_status(std::string_view text) = 0;
  // Until when input that would change the screen may as well wait (a frame
  // went out a moment ago); none for a loop that draws nothing.
  virtual std::optional<Nanos> quiet_until(Nanos) { return std::nullopt; }

 private:
  // Moves what the device holds into the intake, as far as it has room.
  void take_in(const Block& block);
  // Shows the later status text once its time has come.
  void status_at(Nanos now);

  struct Later {
    std::string text;
    Nanos at;
  };
  std::optional<Later> later_;
  DeviceIntake* device_ = nullptr;
  std::optional<Nanos> deadline_;
};

// If a break request is pending: drops the waiting keys and ends the program
// (break_end).
void break_check(EventLoop& loop);

}  // namespace jupiter
