// ScriptTerminal: the terminal of a script mode, which has none.
//
// A script mode (setnmea --once, sendbin --send) runs the same program
// steps as the interactive program, over a Console whose screen nobody
// sees: nothing is drawn, no key is ever typed and there is no break
// request, so standard input and output need not be terminals. Waits block
// on the serial device and the signals alone.
//
// Signals: the same handlers as a TtyTerminal's (terminal/src/tty/signals):
// the first SIGTERM, SIGHUP, SIGINT or SIGQUIT makes end_requested() true,
// so the program ends at its next wait and closes the port the normal way;
// end_signal() says which one, so that main can exit with 128 + its number
// (a script must not take an interrupted run for a proven one). SIGPIPE
// and the other fatal signals end the process as they would.
//
// Threads: all calls come from the program's main flow. One at a time in a
// process, and not together with a TtyTerminal.
#pragma once

#include <memory>
#include <vector>

#include "terminal/event_loop.hpp"

namespace jupiter {

class ScriptTerminal final : public EventLoop {
 public:
  // Takes over the signals; nullptr if their self-pipe cannot be made.
  static std::unique_ptr<ScriptTerminal> open();
  ~ScriptTerminal() override;
  ScriptTerminal(const ScriptTerminal&) = delete;
  ScriptTerminal& operator=(const ScriptTerminal&) = delete;

  // The signal that asked the program to end, 0 if none did.
  int end_signal() const;

  // --- EventLoop ---
  Pos initial_cursor() override { return {1, 1}; }
  void present(const Screen&, bool) override {}
  void bell() override {}
  void show_status(std::string_view) override {}
  std::optional<Text> take_key() override { return std::nullopt; }
  void discard_keys() override {}
  bool break_requested() override { return false; }
  bool end_requested() override;
  Nanos now() override;

 protected:
  void block(Block& block) override;

 private:
  struct Impl;
  explicit ScriptTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace jupiter
