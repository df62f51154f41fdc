/*
 * Serves an EventLoop from a queue of scripted keys and break entries, guarded by one mutex. The
 * calls that script input change the state under the lock and then write an eventfd, so a wait
 * blocked in another thread returns. Readers first turn break entries at the front of the queue
 * into a flag. block() runs the idle hook if nothing is queued, then advances the fake clock or
 * polls the eventfd and the device.
 */
#include "terminal/memory_terminal.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "screen/clock.hpp"
#include "poll_wait.hpp"

namespace jupiter {

MemoryTerminal::MemoryTerminal(FakeClock* fake_clock, Pos initial_cursor)
    : fake_clock_(fake_clock), initial_cursor_(initial_cursor) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
}

MemoryTerminal::~MemoryTerminal() { ::close(wake_fd_); }

void MemoryTerminal::signal_input() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void MemoryTerminal::push_key(const Text& key) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Entry{false, key});
  }
  signal_input();
}

void MemoryTerminal::type(const Text& chars) {
  {
    std::lock_guard lock(mu_);
    for (char c : chars) queue_.push_back(Entry{false, Text(1, c)});
  }
  signal_input();
}

void MemoryTerminal::push_break() {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Entry{true, {}});
  }
  signal_input();
}

void MemoryTerminal::request_end() {
  {
    std::lock_guard lock(mu_);
    end_ = true;
  }
  signal_input();
}

void MemoryTerminal::set_idle_hook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  idle_hook_ = std::move(hook);
}

std::size_t MemoryTerminal::queued_keys() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const Entry& e : queue_) n += e.is_break ? 0 : 1;
  return n;
}

// A break behind a key stays queued until that key is gone: with 'a', break, 'b' queued,
// take_key() returns 'a', and only the next call sets break_. Nothing here clears the flag again.
void MemoryTerminal::settle_breaks() {
  while (!queue_.empty() && queue_.front().is_break) {
    break_ = true;
    queue_.pop_front();
  }
}

void MemoryTerminal::present(const Screen&, bool) { ++frames_; }

std::optional<Text> MemoryTerminal::take_key() {
  std::lock_guard lock(mu_);
  settle_breaks();
  if (queue_.empty()) return std::nullopt;
  Text key = std::move(queue_.front().key);
  queue_.pop_front();
  return key;
}

void MemoryTerminal::discard_keys() {
  std::lock_guard lock(mu_);
  settle_breaks();
  // Breaks that stood behind keys survive and come to the front, where the next call settles them.
  std::erase_if(queue_, [](const Entry& e) { return !e.is_break; });
}

bool MemoryTerminal::break_requested() {
  std::lock_guard lock(mu_);
  settle_breaks();
  return break_;
}

bool MemoryTerminal::end_requested() {
  std::lock_guard lock(mu_);
  return end_;
}

Nanos MemoryTerminal::now() { return fake_clock_ != nullptr ? fake_clock_->now() : SteadyClock().now(); }

void MemoryTerminal::block(Block& b) {
  std::function<void()> hook;
  {
    // The hook is copied under the lock but called without it: it may call push_key(), which locks
    // the same non-recursive mutex.
    std::lock_guard lock(mu_);
    // A wait that cannot block (a zero time-out) is no idle point.
    if (queue_.empty() && !end_ && !(b.timeout && *b.timeout <= Nanos{0})) hook = idle_hook_;
  }
  if (hook) {
    hook();
    std::lock_guard lock(mu_);
    if (!queue_.empty() || end_) return;  // the hook typed: that is new input
  }
  if (fake_clock_ != nullptr && b.timeout) {
    fake_clock_->advance(*b.timeout);
    return;
  }

  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {b.device_fd, b.device_events, 0}};
  const int r = wait_for(fds, 2, b.timeout);
  if (r < 0 && errno != EINTR) throw std::runtime_error("ppoll failed");
  b.device_waited = r >= 0 && b.device_fd >= 0;
  b.device_revents = fds[1].revents;
  // Reading sets the eventfd's counter back to zero; left unread, it would end the next poll at
  // once.
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
}

}  // namespace jupiter
