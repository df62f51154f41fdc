// The terminal seam: what the console needs from the screen and keyboard it
// runs on.
//
// The console's Screen is the truth; a Terminal only shows it and delivers
// decoded key texts. Implementations: TtyTerminal (the process's terminal in
// raw mode) and MemoryTerminal (scripted keys, for tests).
//
// Threads: all calls come from the program's main flow.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "console/clock.hpp"
#include "console/screen.hpp"
#include "console/text.hpp"

namespace jupiter {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Where the terminal's cursor stood at start, in screen coordinates
  // (row 1-25, column 1-80); the console starts there.
  virtual Pos initial_cursor() = 0;

  // Shows `screen`. With `now` false the terminal may defer drawing to bound
  // its frame rate; with `now` true it is up to date before this returns.
  virtual void present(const Screen& screen, bool now) = 0;
  // Byte 7: the bell.
  virtual void bell() = 0;
  // A line about what the program is doing, shown outside the 25x80 screen
  // where the terminal has room for it (not part of the screen model); an
  // empty text shows none. Drawn with the next frame.
  virtual void set_status(std::string_view text) = 0;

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

  // Blocks until new key input arrived (keys already waiting do not end the
  // wait, so a timed wait with a key pending does not spin), one of
  // `wake_fds` is readable, a signal arrived, or `timeout` has passed (no
  // timeout: no time limit). May return early; callers re-check what they
  // wait for, and check for waiting keys before they call it.
  virtual void wait(std::span<const int> wake_fds, std::optional<Nanos> timeout) = 0;

  // How long waits should not wake for the wake descriptors, only for keys
  // and signals: a terminal that drew a frame a moment ago shows nothing new
  // before its next frame is due, so input that would change the screen can
  // wait until then and share that frame. None: wake for everything.
  virtual std::optional<Nanos> quiet_for() = 0;
};

}  // namespace jupiter
