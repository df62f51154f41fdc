/*
 * Waits for the serial device, a time-out or a signal, with no keys or screen involved. open()
 * installs the signal handlers and moves them into the object, which owns them through Impl;
 * block() polls their wake descriptor beside the device's.
 */
#include "terminal/script_terminal.hpp"

#include <poll.h>

#include "poll_wait.hpp"
#include "tty/signals.hpp"

namespace jupiter {

struct ScriptTerminal::Impl {
  std::unique_ptr<tty::TtySignals> signals;
};

std::unique_ptr<ScriptTerminal> ScriptTerminal::open() {
  auto impl = std::make_unique<Impl>();
  impl->signals = tty::TtySignals::install();
  if (!impl->signals) return nullptr;
  return std::unique_ptr<ScriptTerminal>(new ScriptTerminal(std::move(impl)));
}

ScriptTerminal::ScriptTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ScriptTerminal::~ScriptTerminal() = default;

int ScriptTerminal::end_signal() const { return impl_->signals->end_signal(); }

bool ScriptTerminal::end_requested() { return impl_->signals->end_requested(); }

Nanos ScriptTerminal::now() { return SteadyClock().now(); }

void ScriptTerminal::block(Block& b) {
  if (end_requested()) return;
  pollfd fds[2] = {{impl_->signals->wake_fd(), POLLIN, 0}, {b.device_fd, b.device_events, 0}};
  const int r = wait_for(fds, 2, b.timeout);
  // After an interrupted wait this is false, so take_in() tries a read instead of relying on
  // revents.
  b.device_waited = r >= 0 && b.device_fd >= 0;
  b.device_revents = fds[1].revents;
  if (fds[0].revents != 0) impl_->signals->drain();
}

}  // namespace jupiter
