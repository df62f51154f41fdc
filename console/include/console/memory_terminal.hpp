// An in-memory Terminal for tests: scripted keys, a visible model.
//
// Keys are queued by the test (also from another thread); a queued break
// entry sets the break request when the console reaches it. With a
// FakeClock, a wait with a time-out and no key queued advances the clock
// instead of sleeping; otherwise waits block on the wake descriptors for
// real. An idle hook, if set, runs whenever the program is about to wait with
// no key queued: it can look at the screen and queue the next keys, or throw
// to stop the run.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "console/terminal.hpp"

namespace jupiter {

class FakeClock;

class MemoryTerminal final : public Terminal {
 public:
  explicit MemoryTerminal(FakeClock* fake_clock = nullptr, Pos initial_cursor = {1, 1});
  ~MemoryTerminal() override;
  MemoryTerminal(const MemoryTerminal&) = delete;
  MemoryTerminal& operator=(const MemoryTerminal&) = delete;

  // --- scripting (thread-safe) ---
  void push_key(const Text& key);        // one key text: 1 byte, or 0 and a scan code
  void type(const Text& chars);          // one key per byte
  void push_break();                     // Ctrl-C at this point of the key queue
  void request_end();                    // a signal asking the program to end
  void set_idle_hook(std::function<void()> hook);
  std::size_t queued_keys();

  // --- what the program did ---
  int bells() const { return bells_; }
  int frames() const { return frames_; }  // present() calls
  const std::string& status() const { return status_; }  // the last set_status() text

  // --- Terminal ---
  Pos initial_cursor() override { return initial_cursor_; }
  void present(const Screen& screen, bool now) override;
  void bell() override { ++bells_; }
  void set_status(std::string_view text) override { status_.assign(text); }
  std::optional<Text> take_key() override;
  void discard_keys() override;
  bool break_requested() override;
  bool end_requested() override;
  void wait(std::span<const int> wake_fds, std::optional<Nanos> timeout) override;
  // Draws nothing, so has no frames to pace: every wait wakes for everything.
  std::optional<Nanos> quiet_for() override { return std::nullopt; }

 private:
  struct Entry {
    bool is_break = false;
    Text key;
  };
  void settle_breaks();  // with mu_ held: turn leading break entries into the flag
  void signal_input();   // wakes a wait: new input

  FakeClock* fake_clock_;
  Pos initial_cursor_;
  std::mutex mu_;
  std::deque<Entry> queue_;
  bool break_ = false;
  bool end_ = false;
  int wake_fd_ = -1;  // eventfd: written when keys are pushed from another thread
  std::function<void()> idle_hook_;
  int bells_ = 0;
  int frames_ = 0;
  std::string status_;
};

}  // namespace jupiter
