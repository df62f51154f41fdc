#include "console/script_terminal.hpp"

#include <poll.h>

#include "readable_wait.hpp"
#include "tty/signals.hpp"

namespace jupiter {

struct ScriptTerminal::Impl {
  std::unique_ptr<tty::TtySignals> signals;
  std::vector<pollfd> fds;  // reused by every wait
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

void ScriptTerminal::wait(std::span<const int> wake_fds, std::optional<Nanos> timeout) {
  if (end_requested()) return;
  auto& fds = impl_->fds;
  fds.clear();
  fds.push_back({impl_->signals->wake_fd(), POLLIN, 0});
  for (int fd : wake_fds) fds.push_back({fd, POLLIN, 0});
  wait_readable(fds, timeout);
  if (fds[0].revents != 0) impl_->signals->drain();
}

}  // namespace jupiter
