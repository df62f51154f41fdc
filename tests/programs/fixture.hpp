// Shared test fixture for whole programs run in-process.
//
// A program runs through run_program on a MemoryTerminal. Time comes from a
// FakeClock unless a test asks for the steady clock: a wait with a time-out
// and no key queued moves the fake clock to its end at once, so the
// programs' tick waits cost nothing and every time they measure is exact.
// Waits without a time-out (for a key, for a byte) block for real.
//
// The serial line is a real pseudo-terminal pair: the program opens the
// slave's path, the test (or a support::ScriptedReceiver) works the master; or the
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/clock.hpp"
#include "console/console.hpp"
#include "terminal/memory_terminal.hpp"
#include "screen/screen.hpp"
#include "program/handshake.hpp"
#include "program/runtime.hpp"
#include "support/pty_pair.hpp"
#include "support/rows.hpp"
#include "support/scripted_receiver.hpp"
#include "support/sim_process.hpp"

namespace jupiter {
class TermiosLink;
}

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

std::string row_text(const Screen& screen, int row);
// The text of `row` from `col` on, `n` bytes.
std::string cells_text(const Screen& screen, int row, int col, int n);
// The foreground colours of `n` cells of `row` from `col`, one hexadecimal
// digit per cell ("7777FFFF").
std::string cells_colors(const Screen& screen, int row, int col, int n);
// One hexadecimal digit per cell of the whole row: the foreground colours.
std::string row_colors(const Screen& screen, int row);

// `c` or `s` `n` times over.
std::string repeat(char c, int n);
std::string repeat(std::string_view s, int n);

// The colours of a row: `base` everywhere, `pieces` (colour digits, one a
// cell) over it.
std::string colors_of(char base, std::initializer_list<std::pair<int, std::string>> pieces);
// A colour row from runs: {{10, 9}, {70, 7}} is ten cells of 9, seventy of 7.
std::string color_runs(std::initializer_list<std::pair<int, int>> runs);

// The first row (1-25) whose text starts with `prefix`, or 0.
int find_row(const Screen& screen, std::string_view prefix);
// True if any row contains `text`.
bool screen_contains(const Screen& screen, std::string_view text);

// Everything the screen showed, also rows that have since scrolled away:
// fed a snapshot at each idle point, it files each row under its row number
// counted from the first row ever shown (screen row + scrolls so far). Rows
// that scroll away between two snapshots are lost, so snapshots must come
// more often than a screenful of output.
class ScreenTranscript {
 public:
  void snapshot(const Screen& screen);
  // True if output scrolled past unseen between two snapshots.
  bool overrun() const { return overrun_; }
  // Rows (text, colours) in order, from absolute row `first` on.
  std::vector<std::pair<std::string, std::string>> rows(std::uint64_t first = 1) const;

 private:
  std::map<std::uint64_t, std::pair<std::string, std::string>> rows_;
  std::uint64_t last_scrolls_ = 0;
  bool overrun_ = false;
};

// --- waiting on a condition -------------------------------------------------

// Waits until `done()` holds, up to kPatience; false on time-out. For states
// of another thread or of the kernel that offer nothing to block on; each
// look is cheap.
bool eventually(const std::function<bool()>& done);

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
class PtyLine final : public support::ReceiverLine {
 public:
  PtyLine();

  const std::string& slave_path() const { return pty_.slave_path(); }
  int master() const { return pty_.master(); }

  // The runtime whose link send() waits for.
  void attach(Runtime& runtime) { runtime_ = &runtime; }

  // Puts `bytes` on the line towards the program and waits until its link
  // has received them. False (and a test failure) if that did not happen.
  bool send(std::string_view bytes);

  // Everything the program has put on the line since the last call. A read
  // of the master sees every byte the slave side has written, so nothing
  // the program sent before the call is missed.
  std::string take_sent() override;
  // send(), for a ScriptedReceiver.
  void put(std::string_view bytes) override { send(bytes); }

 private:
  TermiosLink* open_link() const;

  support::PtyPair pty_;
  Runtime* runtime_ = nullptr;
  const TermiosLink* counted_for_ = nullptr;  // the link that sent_ counts for
  std::uint64_t sent_ = 0;                    // bytes sent while it was open
};

// The receiver the tests script on a PtyLine (support/scripted_receiver.hpp).
using support::attempt_bytes;
using support::ReceiverScript;
using support::ScriptedReceiver;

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
                      TimeSource time = TimeSource::fake);
  // On `line`, whose sends then wait for this run's link.
  explicit ProgramRun(PtyLine& line, std::string command_line = {}, Pos start = {1, 1},
                      TimeSource time = TimeSource::fake);

  MemoryTerminal& terminal() { return terminal_; }
  Console& console() { return console_; }
  Runtime& runtime() { return runtime_; }
  const Screen& screen() const { return console_.screen(); }
  Nanos now() { return console_.now(); }
  bool timed_out() const { return timed_out_.load(); }

  // Called on the program's flow each time it is about to wait with no key
  // queued.
  void on_idle(std::function<void()> hook) { hook_ = std::move(hook); }

  // Runs `program` to its end under the watchdogs; its exit code.
  int run(const Program& program);

 private:
  void idle();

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
