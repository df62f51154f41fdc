// TtyTerminal: the process's own terminal, in raw mode.
//
// Shows the Screen as CP437 glyphs in UTF-8 with SGR colours (diff-based,
// rate-bounded), decodes keys with libtermkey into key texts, turns Ctrl-C
// into the break request and SIGTERM, SIGHUP, SIGINT and SIGQUIT into an end
// request. finish() (or, failing that, the destructor) leaves the terminal as
// it was found: termios restored, SGR reset, the cursor at the program's
// cursor and, if that is not column 1, one line end.
#pragma once

#include <memory>

#include "console/terminal.hpp"

namespace jupiter {

class TtyTerminal final : public Terminal {
 public:
  // Takes over the terminal on `in_fd`/`out_fd`; nullptr (and a message on
  // standard error) if they are not a terminal.
  static std::unique_ptr<TtyTerminal> open(int in_fd = 0, int out_fd = 1);
  ~TtyTerminal() override;

  // Shows `screen` a last time, places the cursor and restores the terminal.
  void finish(const Screen& screen);

  Pos initial_cursor() override;
  void present(const Screen& screen, bool now) override;
  void bell() override;
  std::optional<Text> take_key() override;
  void discard_keys() override;
  bool break_requested() override;
  bool end_requested() override;
  void wait(std::span<const int> wake_fds, std::optional<Nanos> timeout) override;

  struct Impl;

 private:
  explicit TtyTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace jupiter
