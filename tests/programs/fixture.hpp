// Shared test fixture for whole programs run in-process.
//
// A program runs through run_program on a MemoryTerminal. Time comes from a
// FakeClock unless a test asks for the steady clock: a wait with a time-out
// and no key queued moves the fake clock to its end at once, so the
// programs' tick waits cost nothing and every time they measure is exact.
// Waits without a time-out (for a key, for a byte) block for real.
//
// The serial line is a real pseudo-terminal pair: the program opens the
// slave's path, the test (or a ScriptedReceiver) works the master; or the
// simulator is started as a subprocess (support/sim_process.hpp). Screens
// are compared as whole rows of characters and whole rows of colours (one
// hexadecimal digit per cell).
//
// Synchronisation is by condition, never by sleeping: the terminal's idle
// hook runs on the program's flow whenever the program is about to wait with
// no key queued. There the receiver takes what the program sent and answers
// it, and bytes sent towards the program have reached the link before the
// hook returns, so the program sees them at its next look at the link; the
// test looks at the screen there and queues keys.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/clock.hpp"
#include "console/console.hpp"
#include "console/memory_terminal.hpp"
#include "console/screen.hpp"
#include "link/handshake.hpp"
#include "program/runtime.hpp"
#include "support/pty_pair.hpp"
#include "support/rows.hpp"
#include "support/sim_process.hpp"
#include "support/watchdog.hpp"
#include "termios_link.hpp"

namespace jupiter::testing {

using namespace std::chrono_literals;

// Generous limit for anything the test waits for in real time; a loaded
// machine is slow, a hung one is a failure.
inline constexpr std::chrono::seconds kPatience{60};
// The fake time a run may take before it counts as hung: far beyond any
// program's waits, reached in moments by a program that waits in a loop for
// something that never comes.
inline constexpr Nanos kFakePatience = std::chrono::hours(1);

// --- screen helpers ---------------------------------------------------------

static_assert(support::kRowWidth == kCols);
using support::full_row;
using support::Piece;
using support::row_of;

inline std::string row_text(const Screen& screen, int row) { return screen.row_text(row); }

// The text of `row` from `col` on, `n` bytes.
inline std::string cells_text(const Screen& screen, int row, int col, int n) {
  return screen.row_text(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(n));
}

// The foreground colours of `n` cells of `row` from `col`, one hexadecimal
// digit per cell ("7777FFFF").
inline std::string cells_colors(const Screen& screen, int row, int col, int n) {
  std::string s;
  for (int c = col; c < col + n; ++c) s.push_back("0123456789ABCDEF"[screen.at(row, c).attr & 0x0F]);
  return s;
}

// One hexadecimal digit per cell of the whole row: the foreground colours.
inline std::string row_colors(const Screen& screen, int row) { return cells_colors(screen, row, 1, kCols); }

inline std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
inline std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The colours of a row: `base` everywhere, `pieces` (colour digits, one a
// cell) over it.
inline std::string colors_of(char base, std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(kCols, base);
  for (const auto& [col, colors] : pieces) row.replace(static_cast<std::size_t>(col - 1), colors.size(), colors);
  return row;
}

// A colour row from runs: {{10, 9}, {70, 7}} is ten cells of 9, seventy of 7.
inline std::string color_runs(std::initializer_list<std::pair<int, int>> runs) {
  std::string s;
  for (const auto& [count, color] : runs) s.append(static_cast<std::size_t>(count), "0123456789ABCDEF"[color & 0x0F]);
  return s;
}

// The first row (1-25) whose text starts with `prefix`, or 0.
inline int find_row(const Screen& screen, std::string_view prefix) {
  for (int row = 1; row <= kRows; ++row) {
    if (screen.row_text(row).starts_with(prefix)) return row;
  }
  return 0;
}

// True if any row contains `text`.
inline bool screen_contains(const Screen& screen, std::string_view text) {
  for (int row = 1; row <= kRows; ++row) {
    if (screen.row_text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// Everything the screen showed, also rows that have since scrolled away:
// fed a snapshot at each idle point, it files each row under its row number
// counted from the first row ever shown (screen row + scrolls so far). Rows
// that scroll away between two snapshots are lost, so snapshots must come
// more often than a screenful of output.
class ScreenTranscript {
 public:
  void snapshot(const Screen& screen) {
    if (screen.scrolls >= last_scrolls_ + kRows) overrun_ = true;
    last_scrolls_ = screen.scrolls;
    for (int row = 1; row <= kRows; ++row) {
      rows_[screen.scrolls + static_cast<std::uint64_t>(row)] = {screen.row_text(row), row_colors(screen, row)};
    }
  }
  // True if output scrolled past unseen between two snapshots.
  bool overrun() const { return overrun_; }
  // Rows in order, from absolute row `first` on.
  std::vector<std::pair<std::string, std::string>> rows(std::uint64_t first = 1) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = rows_.lower_bound(first); it != rows_.end(); ++it) out.push_back(it->second);
    return out;
  }

 private:
  std::map<std::uint64_t, std::pair<std::string, std::string>> rows_;
  std::uint64_t last_scrolls_ = 0;
  bool overrun_ = false;
};

// --- waiting on a condition -------------------------------------------------

// Waits until `done()` holds, up to kPatience; false on time-out. For states
// of another thread or of the kernel that offer nothing to block on; each
// look is cheap.
template <typename Done>
bool eventually(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// --- the serial line: a pseudo-terminal pair --------------------------------

using support::make_raw;

// The program opens slave_path(); the test works master(). The fixture keeps
// its own descriptor of the slave open, so that the line does not hang up
// while the program has it closed.
//
// Bytes the test sends reach the program's link before send() returns: it
// waits until the link has received them (taken them from the device, or
// found them readable there), so the program sees them at its next look at
// the link. The link is the one the attached Runtime holds; nothing sent
// while it holds none is waited for, or counted.
class PtyLine {
 public:
  PtyLine() {
    make_raw(pty_.master());
    make_raw(pty_.slave());
    ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
  }

  const std::string& slave_path() const { return pty_.slave_path(); }
  int master() const { return pty_.master(); }

  // The runtime whose link send() waits for.
  void attach(Runtime& runtime) { runtime_ = &runtime; }

  // Puts `bytes` on the line towards the program and waits until its link
  // has received them. False if that did not happen.
  bool send(std::string_view bytes) {
    const int error = support::write_all(pty_.master(), bytes, support::deadline_in(kPatience));
    if (error != 0) {
      ADD_FAILURE() << "write to pty master: " << std::strerror(error);
      return false;
    }
    TermiosLink* link = open_link();
    if (link == nullptr) return true;
    if (link != counted_for_) {
      counted_for_ = link;
      sent_ = 0;
    }
    sent_ += bytes.size();
    const bool ok = eventually([&] { return link->bytes_received() >= sent_; });
    if (!ok) ADD_FAILURE() << "the link received " << link->bytes_received() << " of " << sent_ << " bytes";
    return ok;
  }

  // Everything the program has put on the line since the last call. A read
  // of the master sees every byte the slave side has written, so nothing
  // the program sent before the call is missed.
  std::string take_sent() const { return support::read_available(pty_.master()); }

 private:
  TermiosLink* open_link() const {
    if (runtime_ == nullptr || !runtime_->link) return nullptr;
    return dynamic_cast<TermiosLink*>(runtime_->link.get());
  }

  support::PtyPair pty_;
  Runtime* runtime_ = nullptr;
  const TermiosLink* counted_for_ = nullptr;  // the link that sent_ counts for
  std::uint64_t sent_ = 0;                    // bytes sent while it was open
};

// What a receiver does in the handshake: it answers the mode-switch attempt
// number `answer_on` with `answer` (and then `after_answer`); earlier
// attempts get `before_answer`. It never answers a binary message, but can
// send `after_message` once the first bytes after the handshake have come.
struct ReceiverScript {
  int answer_on = 1;                 // 0: never answer
  std::string answer = "@@\r\n";     // the line that ends the handshake
  std::string before_answer;         // sent for each earlier attempt
  std::string after_answer;          // sent right after the answer
  std::string after_message;         // sent once bytes after the handshake arrive
};

// The bytes of one handshake attempt on the wire: the command and a 0x0D.
inline std::string attempt_bytes() { return std::string(kModeSwitchCommand) + "\r"; }

// A receiver on the line, served from the program's idle points: serve()
// takes every byte the program has sent since the last call (the wire),
// noting the clock time it was taken at, and answers at once, in one of two
// ways:
// - from a list of commands: recognised commands are cut off the front of
//   what came; `answer` is called with the command's index in `commands` and
//   how many of that command came before. Bytes that start no command are
//   skipped one at a time.
// - from a ReceiverScript: the mode-switch attempts at the start of the
//   wire are counted (count(0), attempts()) and answered as it says.
// The answers have reached the program's link when serve() returns.
class ScriptedReceiver {
 public:
  using Answer = std::function<std::string(std::size_t command, int occurrence)>;

  ScriptedReceiver(PtyLine& line, std::vector<std::string> commands, Answer answer)
      : line_(line), commands_(std::move(commands)), answer_(std::move(answer)) {}
  ScriptedReceiver(PtyLine& line, ReceiverScript script) : line_(line), script_(std::move(script)) {}
  ScriptedReceiver(const ScriptedReceiver&) = delete;
  ScriptedReceiver& operator=(const ScriptedReceiver&) = delete;

  // Takes what the program sent, at time `now`, and answers it.
  void serve(Nanos now) {
    if (!collect(now)) return;
    const std::string reply = script_ ? follow_script() : answer_commands();
    if (!reply.empty()) line_.send(reply);
  }
  // Takes what the program sent without answering (after a run); true if
  // anything came.
  bool collect(Nanos now) {
    const std::string got = line_.take_sent();
    if (got.empty()) return false;
    wire_ += got;
    arrivals_.emplace_back(now, wire_.size());
    return true;
  }

  // Every byte the program has put on the line up to the last serve().
  const std::string& wire() const { return wire_; }
  // How many times command `index` has come.
  int count(std::size_t index) const {
    const auto it = counts_.find(index);
    return it == counts_.end() ? 0 : it->second;
  }
  // With a ReceiverScript: how many mode-switch attempts have come.
  int attempts() const { return count(0); }
  // The clock time at which the byte at `index` of the wire was taken.
  std::optional<Nanos> arrival_of(std::size_t index) const {
    for (const auto& [when, total] : arrivals_) {
      if (index < total) return when;
    }
    return std::nullopt;
  }

 private:
  // The reply the script gives to what is on the wire now.
  std::string follow_script() {
    const std::string attempt = attempt_bytes();
    std::string reply;
    while (!answered_ && wire_.size() >= scanned_ + attempt.size()) {
      if (wire_.compare(scanned_, attempt.size(), attempt) != 0) break;
      scanned_ += attempt.size();
      if (++counts_[0] == script_->answer_on) {
        reply += script_->answer + script_->after_answer;
        answered_ = true;
      } else {
        reply += script_->before_answer;
      }
    }
    if (answered_ && !sent_after_message_ && wire_.size() > scanned_) {
      reply += script_->after_message;
      sent_after_message_ = true;
    }
    return reply;
  }

  // The replies to the commands complete on the wire now.
  std::string answer_commands() {
    std::string reply;
    for (;;) {
      const std::string_view pending = std::string_view(wire_).substr(scanned_);
      bool prefix_of_some = false;
      bool matched = false;
      for (std::size_t i = 0; i < commands_.size(); ++i) {
        const std::string& c = commands_[i];
        if (pending.starts_with(c)) {
          scanned_ += c.size();
          reply += answer_(i, counts_[i]++);
          matched = true;
          break;
        }
        if (std::string_view(c).starts_with(pending)) prefix_of_some = true;
      }
      if (matched) continue;
      if (pending.empty() || prefix_of_some) return reply;
      ++scanned_;
    }
  }

  PtyLine& line_;
  std::vector<std::string> commands_;
  Answer answer_;
  std::optional<ReceiverScript> script_;
  std::size_t scanned_ = 0;  // bytes of the wire already answered or skipped
  bool answered_ = false;
  bool sent_after_message_ = false;
  std::string wire_;
  std::vector<std::pair<Nanos, std::size_t>> arrivals_;
  std::map<std::size_t, int> counts_;
};

// --- a program run in-process -----------------------------------------------

// Where a run's time comes from: a FakeClock that timed waits move, or the
// process's steady clock for the tests that measure real time.
enum class TimeSource { fake, steady };

// The runtime of one program run: a MemoryTerminal (cursor at `start`), the
// clock, a Console, and a Runtime on `device` with `command_line`. A run
// that waits for longer than kPatience of real time, or kFakePatience of
// fake time, is asked to end and counts as timed out.
class ProgramRun {
 public:
  explicit ProgramRun(std::string device, std::string command_line = {}, Pos start = {1, 1},
                      TimeSource time = TimeSource::fake)
      : fake_(time == TimeSource::fake),
        terminal_(fake_ ? &fake_clock_ : nullptr, start),
        console_(terminal_, fake_ ? static_cast<Clock&>(fake_clock_) : steady_clock_),
        runtime_{console_, std::move(device), std::move(command_line), nullptr} {
    terminal_.set_idle_hook([this] { idle(); });
  }
  // On `line`, whose sends then wait for this run's link.
  explicit ProgramRun(PtyLine& line, std::string command_line = {}, Pos start = {1, 1},
                      TimeSource time = TimeSource::fake)
      : ProgramRun(line.slave_path(), std::move(command_line), start, time) {
    line.attach(runtime_);
  }

  MemoryTerminal& terminal() { return terminal_; }
  Console& console() { return console_; }
  Runtime& runtime() { return runtime_; }
  const Screen& screen() const { return console_.screen(); }
  Nanos now() { return console_.now(); }
  bool timed_out() const { return timed_out_.load(); }

  // Called on the program's flow each time it is about to wait with no key
  // queued.
  void on_idle(std::function<void()> hook) { hook_ = std::move(hook); }

  int run(const Program& program) {
    const Nanos start = console_.now();
    fake_deadline_ = start + kFakePatience;
    const support::Watchdog watchdog(kPatience, [this] {
      timed_out_ = true;
      terminal_.request_end();
    });
    return run_program(runtime_, program);
  }

 private:
  void idle() {
    if (fake_ && fake_clock_.now() > fake_deadline_) {
      timed_out_ = true;
      terminal_.request_end();
      return;
    }
    if (hook_) hook_();
  }

  bool fake_;
  FakeClock fake_clock_;
  SteadyClock steady_clock_;
  MemoryTerminal terminal_;
  Console console_;
  Runtime runtime_;
  std::function<void()> hook_;
  Nanos fake_deadline_{0};
  std::atomic<bool> timed_out_{false};
};

}  // namespace jupiter::testing
