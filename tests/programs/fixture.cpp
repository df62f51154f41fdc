/*
 * Gives tests a screen read as rows of text and colour digits, a pseudo-terminal line whose sends
 * are waited for, and a program run in-process. ProgramRun::run starts the program, and its idle
 * hook calls the test's hook, where a test can look at the screen, queue keys or call
 * PtyLine::send. That send finds the link through the attached Runtime, so without attach it
 * returns once the bytes are written. Rows and columns count from 1.
 */
#include "fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/watchdog.hpp"
#include "termios_link.hpp"

namespace jupiter::testing {

// --- screen helpers ---------------------------------------------------------

std::string row_text(const Screen& screen, int row) { return screen.row_text(row); }

std::string cells_text(const Screen& screen, int row, int col, int n) {
  // Column 3 with n 2 takes offsets 2 and 3; a count that runs past the row's end is cut short
  // there.
  return screen.row_text(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(n));
}

std::string cells_colors(const Screen& screen, int row, int col, int n) {
  std::string s;
  // The low four bits of the attribute are the foreground, so 0x1F yields 'F'.
  for (int c = col; c < col + n; ++c) s.push_back("0123456789ABCDEF"[screen.at(row, c).attr & 0x0F]);
  return s;
}

std::string row_colors(const Screen& screen, int row) { return cells_colors(screen, row, 1, kCols); }

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string colors_of(char base, std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(kCols, base);
  // Each piece replaces as many cells as it has digits, which keeps the row's width only if the
  // piece ends within the row. Where pieces overlap, the later one wins.
  for (const auto& [col, colors] : pieces) row.replace(static_cast<std::size_t>(col - 1), colors.size(), colors);
  return row;
}

std::string color_runs(std::initializer_list<std::pair<int, int>> runs) {
  std::string s;
  for (const auto& [count, color] : runs) s.append(static_cast<std::size_t>(count), "0123456789ABCDEF"[color & 0x0F]);
  return s;
}

int find_row(const Screen& screen, std::string_view prefix) {
  for (int row = 1; row <= kRows; ++row) {
    if (screen.row_text(row).starts_with(prefix)) return row;
  }
  return 0;
}

bool screen_contains(const Screen& screen, std::string_view text) {
  for (int row = 1; row <= kRows; ++row) {
    if (screen.row_text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

void ScreenTranscript::snapshot(const Screen& screen) {
  // After kRows scrolls no row of the previous snapshot is left on the screen, so output may have
  // passed unseen. Once set, the flag stays set.
  if (screen.scrolls >= last_scrolls_ + kRows) overrun_ = true;
  last_scrolls_ = screen.scrolls;
  for (int row = 1; row <= kRows; ++row) {
    // With 3 scrolls, screen row 1 is filed under 4. A row still visible at the next snapshot gets
    // the same key, so its latest contents replace the earlier ones.
    rows_[screen.scrolls + static_cast<std::uint64_t>(row)] = {screen.row_text(row), row_colors(screen, row)};
  }
}

std::vector<std::pair<std::string, std::string>> ScreenTranscript::rows(std::uint64_t first) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = rows_.lower_bound(first); it != rows_.end(); ++it) out.push_back(it->second);
  return out;
}

// --- waiting on a condition -------------------------------------------------

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The condition is looked at before the deadline, so it is tested at least once and again after
  // each sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// --- the serial line --------------------------------------------------------

PtyLine::PtyLine() {
  make_raw(pty_.master());
  make_raw(pty_.slave());
  ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
}

bool PtyLine::send(std::string_view bytes) {
  const int error = support::write_all(pty_.master(), bytes, support::deadline_in(kPatience));
  if (error != 0) {
    ADD_FAILURE() << "write to pty master: " << std::strerror(error);
    return false;
  }
  TermiosLink* link = open_link();
  if (link == nullptr) return true;
  // The total must cover only what was sent while this link was open; otherwise the wait below
  // would expect bytes that went to an earlier one.
  if (link != counted_for_) {
    counted_for_ = link;
    sent_ = 0;
  }
  sent_ += bytes.size();
  // Moved by the link, or readable at the device (read the link's count
  // first: a byte moved between the two looks is then counted in neither).
  const bool ok = eventually([&] { return link->bytes_received() + support::readable(pty_.slave()) >= sent_; });
  if (!ok) ADD_FAILURE() << "the link received " << link->bytes_received() << " of " << sent_ << " bytes";
  return ok;
}

std::string PtyLine::take_sent() { return support::read_available(pty_.master()); }

// Looked up afresh on each send, since the program may open or close its link between sends.
TermiosLink* PtyLine::open_link() const {
  if (runtime_ == nullptr || !runtime_->link) return nullptr;
  return dynamic_cast<TermiosLink*>(runtime_->link.get());
}

// --- a program run in-process -----------------------------------------------

ProgramRun::ProgramRun(std::string device, std::string command_line, Pos start, TimeSource time)
    : fake_(time == TimeSource::fake),
      terminal_(fake_ ? &fake_clock_ : nullptr, start),
      console_(terminal_, fake_ ? static_cast<Clock&>(fake_clock_) : steady_clock_),
      runtime_{console_, std::move(device), std::move(command_line), nullptr} {
  terminal_.set_idle_hook([this] { idle(); });
}

ProgramRun::ProgramRun(PtyLine& line, std::string command_line, Pos start, TimeSource time)
    : ProgramRun(line.slave_path(), std::move(command_line), start, time) {
  line.attach(runtime_);
}

int ProgramRun::run(const Program& program) {
  const Nanos start = console_.now();
  // Counted from the clock's present reading, not from zero.
  fake_deadline_ = start + kFakePatience;
  const support::Watchdog watchdog(kPatience, [this] {
    timed_out_ = true;
    terminal_.request_end();
  });
  return run_program(runtime_, program);
}

void ProgramRun::idle() {
  // Timed waits on the fake clock take almost no real time, so a program looping on them is caught
  // here long before the watchdog. The test's hook is then skipped.
  if (fake_ && fake_clock_.now() > fake_deadline_) {
    timed_out_ = true;
    terminal_.request_end();
    return;
  }
  if (hook_) hook_();
}

}  // namespace jupiter::testing
