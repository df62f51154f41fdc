// MemoryTerminal: the event loop's fake for tests: scripted keys, a visible
// model, and the wait as a test drives it.
//
// Keys are queued by the test (also from another thread); a queued break
// entry sets the break request when the console reaches it. With a
// FakeClock, a wait with a time-out and no key queued advances the clock
// instead of sleeping (the device is then read as if the wait had woken for
// it); otherwise waits block on the key queue's wake-up and the device for
// real. An idle hook, if set, runs whenever the program is about to wait with
// no key queued: it can look at the screen and queue the next keys, or throw
// to stop the run.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "terminal/event_loop.hpp"

namespace jupiter {

class FakeClock;

class MemoryTerminal final : public EventLoop {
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
  int statuses_set() const { return statuses_set_; }     // set_status() calls

  // --- EventLoop ---
  Pos initial_cursor() override { return initial_cursor_; }
  void present(const Screen& screen, bool now) override;
  void bell() override { ++bells_; }
  void show_status(std::string_view text) override {
    status_.assign(text);
    ++statuses_set_;
  }
  std::optional<Text> take_key() override;
  void discard_keys() override;
  bool break_requested() override;
  bool end_requested() override;
  // The fake clock's time, else the process's monotonic clock.
  Nanos now() override;

 protected:
  // Draws nothing, so has no frames to pace: every wait wakes for everything.
  void block(Block& block) override;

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
  int statuses_set_ = 0;
};

}  // namespace jupiter
