// Runs sendbin in-process: the console on a MemoryTerminal, the link on a
// real pseudo-terminal whose master a scripted receiver plays, and an
// operator that types one pass's keys at a time. It builds on the other
// programs' fixture (fixture.hpp), in a namespace of its own.
//
// Time comes from a FakeClock unless the test asks for the steady clock, so
// the handshake's waits, the pause after each message and the ticks of the
// "Any key to continue" wait cost nothing and are exact.
//
// The receiver (support::ScriptedReceiver, following a ReceiverScript)
// and the operator both run from the MemoryTerminal's idle hook, on the
// program's main flow, whenever the program is about to wait with no key
// queued. The receiver first takes what the program sent and answers it.
// When the keys of a pass have all been taken and the program waits again,
// it is in the pause after sending: the operator records the screen there
// (`after_pass`), then queues the next pass's keys, which stay queued through
// the pause. A pass can ask for its first key to come only after the "Any key
// to continue" wait has gone round a number of times. When no pass is left
// and the program waits for a key, the operator types the break key and notes
// that it ran out of input.
#pragma once

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "support/bytes.hpp"

namespace jupiter::sendbin_testing {

using jupiter::support::hex;
using jupiter::testing::attempt_bytes;
using jupiter::testing::cells_colors;
using jupiter::testing::cells_text;
using jupiter::testing::colors_of;
using jupiter::testing::Piece;
using jupiter::testing::ProgramRun;
using jupiter::testing::PtyLine;
using jupiter::testing::ReceiverScript;
using jupiter::testing::repeat;
using jupiter::testing::row_of;
using jupiter::testing::screen_contains;
using jupiter::testing::ScriptedReceiver;
using jupiter::testing::TimeSource;

// Queued among the keys of a pass: the break key (Ctrl-C) at that point.
inline const Text kBreakKey = "\xFF" "break";

// The keys of one pass: the key that ends "Any key to continue", the command
// number line, the flag keys and Enter, the data item lines and the empty
// line that ends them.
struct PassKeys {
  std::vector<Text> keys;
  int any_key_after = 0;  // rounds of the "Any key to continue" wait first
  // Or: waits of that wait in a row in which no copy was written.
  int any_key_quiet_waits = 0;
  // Typed by another thread `later_after` of real time after the program
  // has taken all of `keys` and waits for more; the process's CPU time over
  // that idle stretch is recorded (SendbinHarness::idle_cpu).
  std::vector<Text> later_keys;
  std::chrono::milliseconds later_after{0};

  // Each byte of `line` as one key.
  void type(const Text& line) {
    for (char c : line) keys.emplace_back(1, c);
  }
  static PassKeys message(const Text& command, const std::vector<Text>& flag_keys,
                          const std::vector<Text>& items) {
    PassKeys p;
    p.keys.push_back(" ");
    p.type(command + "\r");
    for (const Text& k : flag_keys) p.keys.push_back(k);
    p.keys.push_back("\r");
    for (const Text& item : items) p.type(item + "\r");
    p.keys.push_back("\r");
    return p;
  }
  // A pass that ends the program (or stops it) at the command number.
  static PassKeys command_only(const Text& command) {
    PassKeys p;
    p.keys.push_back(" ");
    p.type(command + "\r");
    return p;
  }
};

class SendbinHarness {
 public:
  explicit SendbinHarness(const ReceiverScript& script = {}, TimeSource time = TimeSource::fake)
      : receiver_(line_, script), program_(line_, {}, {1, 1}, time) {
    // The received line is the answer without its CR; what a copy leaves on
    // its last row is the part after the last line feed.
    std::string line = script.answer.substr(0, script.answer.find('\r'));
    copy_text_ = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    program_.on_idle([this] { on_idle(); });
  }

  ~SendbinHarness() {
    if (later_thread_.joinable()) later_thread_.join();
  }
  SendbinHarness(const SendbinHarness&) = delete;
  SendbinHarness& operator=(const SendbinHarness&) = delete;

  void add_pass(PassKeys pass) { passes_.push_back(std::move(pass)); }
  // Ends the run (as a signal would) in the pause after pass k, once its
  // screen is recorded, instead of typing the next pass.
  void end_in_pause_after(std::size_t k) { end_after_ = k; }

  // Runs `program` (sendbin by default) to its end; returns the exit code.
  // Afterwards the receiver has taken everything the program sent.
  int run(const Program& program);

  Console& console() { return program_.console(); }
  const Screen& screen() const { return program_.screen(); }
  MemoryTerminal& terminal() { return program_.terminal(); }
  ScriptedReceiver& receiver() { return receiver_; }

  // The screen in the pause after pass k (1-based), and at the handshake
  // (index 0: the first wait of the program, during attempt 1).
  const Screen& after_pass(std::size_t k) const { return snapshots_.at(k); }
  std::size_t passes_seen() const { return snapshots_.size() - 1; }
  // The link's waiting_count at those moments (-1 before the link is open).
  int waiting_after_pass(std::size_t k) const { return waiting_.at(k); }
  // The screen when the first key of pass k was typed.
  const Screen& at_key_press(std::size_t k) const { return press_screens_.at(k); }
  // The clock time at which the key of pass k (from 1) was pressed.
  Nanos key_press_time(std::size_t k) const { return press_times_.at(k - 1); }
  // Clock times of the idle rounds of the "Any key to continue" waits.
  const std::vector<Nanos>& any_key_rounds() const { return any_key_rounds_; }
  bool ran_out_of_input() const { return ran_out_; }
  // CPU time of the process and wall time over the idle stretch before a
  // pass's later keys.
  std::chrono::microseconds idle_cpu() const { return idle_cpu_.load(); }
  std::chrono::microseconds idle_wall() const { return idle_wall_.load(); }

  // What the program put on the line after the handshake.
  std::string message_bytes() const {
    const std::string& all = receiver_.wire();
    const std::size_t handshake = static_cast<std::size_t>(receiver_.attempts()) * attempt_bytes().size();
    return all.size() >= handshake ? all.substr(handshake) : std::string{};
  }
  // The clock time at which the byte at `index` of message_bytes() was sent:
  // the receiver takes it at the program's next wait, before the clock moves.
  Nanos message_byte_time(std::size_t index) const {
    const std::size_t handshake = static_cast<std::size_t>(receiver_.attempts()) * attempt_bytes().size();
    return receiver_.arrival_of(handshake + index).value_or(Nanos{-1});
  }

 private:
  void on_idle();
  void start_later_keys();

  PtyLine line_;
  ScriptedReceiver receiver_;
  ProgramRun program_;

  std::deque<PassKeys> passes_;
  std::vector<Screen> snapshots_;
  std::vector<int> waiting_;
  std::vector<Screen> press_screens_{Screen{}};
  std::vector<Nanos> any_key_rounds_;
  std::vector<Nanos> press_times_;
  bool pass_pending_ = false;  // keys of a pass queued, not all taken yet
  std::size_t end_after_ = 0;  // the pass after which the run ends, 0: none
  int rounds_ = 0;
  bool in_any_key_wait_ = false;
  int quiet_waits_ = 0;
  bool ran_out_ = false;
  bool break_typed_ = false;
  std::string copy_text_;  // the last row a copy of the received line writes
  Screen last_round_;
  std::vector<Text> later_keys_;  // to be typed after the idle stretch
  std::chrono::milliseconds later_after_{0};
  bool later_pending_ = false;            // later keys to come
  std::atomic<bool> later_typed_{false};  // the later keys are all queued
  std::thread later_thread_;
  std::atomic<std::chrono::microseconds> idle_cpu_{std::chrono::microseconds{0}};
  std::atomic<std::chrono::microseconds> idle_wall_{std::chrono::microseconds{0}};
};

// CPU time (user and system) of the whole process so far.
inline std::chrono::microseconds process_cpu_time() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return us(u.ru_utime) + us(u.ru_stime);
}

// Called at the first idle point after the keys queued so far were taken:
// lets the program wait for the given real time, then types the later
// keys. The stretch is timed on a thread of its own, so that the program's
// flow stays in its wait.
inline void SendbinHarness::start_later_keys() {
  later_thread_ = std::thread([this, keys = later_keys_, after = later_after_] {
    const auto cpu_before = process_cpu_time();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(after);  // the idle stretch being measured
    idle_cpu_ = process_cpu_time() - cpu_before;
    idle_wall_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wall_before);
    // Marked before the keys are queued: once the program has taken them
    // and waits again (in its pause, where a fake clock does not block), the
    // idle hook must already know that they came.
    later_typed_ = true;
    for (const Text& k : keys) terminal().push_key(k);
  });
}

inline int SendbinHarness::run(const Program& program) {
  const int code = program_.run(program);
  EXPECT_FALSE(program_.timed_out()) << "the sendbin run did not end in time; it was asked to end";
  if (later_thread_.joinable()) later_thread_.join();
  receiver_.collect(program_.now());
  return code;
}

inline void SendbinHarness::on_idle() {
  receiver_.serve(program_.now());
  if (later_pending_) {
    // Until all of the later keys are typed, the program waits for them.
    if (!later_thread_.joinable()) start_later_keys();
    if (!later_typed_) return;
    // The thread may still be queuing them: once it is done, an empty queue
    // means that the program has taken them all.
    later_thread_.join();
    later_pending_ = false;
  }
  if (terminal().queued_keys() != 0) return;
  const Screen& s = screen();
  if (snapshots_.empty() || pass_pending_) {
    snapshots_.push_back(s);
    waiting_.push_back(program_.runtime().link ? program_.runtime().link->waiting_count() : -1);
    pass_pending_ = false;
    rounds_ = 0;
    if (end_after_ != 0 && passes_seen() == end_after_) {
      terminal().request_end();
      return;
    }
  }
  // In the "Any key to continue" wait the cursor stands at column 1 right
  // under a copy of the received line; in the pause after sending it stands
  // under the display line or after " Data ".
  const bool any_key_wait = screen_contains(s, "Any key to continue") && s.cursor.col == 1 && s.cursor.row > 1 &&
                            s.row_text(s.cursor.row - 1).starts_with(copy_text_);
  // The wait goes on after its prompt scrolled away, until its key.
  if (any_key_wait) in_any_key_wait_ = true;
  // A round is one more copy written; the wait may also return early.
  const bool new_round = in_any_key_wait_ && s.cursor.col == 1 &&
                         (s.cursor != last_round_.cursor || s.scrolls != last_round_.scrolls);
  if (new_round) {
    any_key_rounds_.push_back(console().now());
    last_round_ = s;
  }
  if (passes_.empty()) {
    // After a break key the program ends at its next write or key read.
    if (any_key_wait && !break_typed_) {
      ran_out_ = true;
      terminal().push_break();
    }
    return;
  }
  if (passes_.front().any_key_after > 0) {
    if (!any_key_wait) return;
    if (new_round) ++rounds_;
    if (rounds_ <= passes_.front().any_key_after) return;
  }
  if (passes_.front().any_key_quiet_waits > 0) {
    if (!in_any_key_wait_) return;
    quiet_waits_ = new_round ? 0 : quiet_waits_ + 1;
    if (quiet_waits_ < passes_.front().any_key_quiet_waits) return;
  }
  in_any_key_wait_ = false;
  quiet_waits_ = 0;
  press_screens_.push_back(s);
  press_times_.push_back(console().now());
  for (const Text& k : passes_.front().keys) {
    if (k == kBreakKey) {
      terminal().push_break();
      break_typed_ = true;
    } else {
      terminal().push_key(k);
    }
  }
  if (!passes_.front().later_keys.empty()) {
    later_keys_ = passes_.front().later_keys;
    later_after_ = passes_.front().later_after;
    later_pending_ = true;
  }
  passes_.pop_front();
  pass_pending_ = true;
}

}  // namespace jupiter::sendbin_testing
