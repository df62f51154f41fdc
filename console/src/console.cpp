#include "console/console.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "console/ending.hpp"

namespace jupiter {
namespace {

constexpr std::uint8_t kBlank = ' ';

bool is_two_byte_key(const Text& key) { return key.size() == 2 && key[0] == '\0'; }

// The digits of a value's magnitude: whole numbers in full, others with up
// to 7 significant digits, without a leading zero before the point.
std::string magnitude_digits(double magnitude) {
  if (magnitude == std::floor(magnitude) && magnitude < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", magnitude);
    return buf;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.7G", magnitude);
  std::string s = buf;
  std::string exponent;
  if (auto e = s.find('E'); e != std::string::npos) {
    exponent = s.substr(e);
    s.erase(e);
  }
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.size() > 1 && s[0] == '0' && s[1] == '.') s.erase(0, 1);
  return s + exponent;
}

}  // namespace

Console::Console(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {
  for (auto& row : screen_.cells) {
    for (Cell& c : row) c = Cell{kBlank, 7, true};
  }
  Pos p = terminal_.initial_cursor();
  p.row = std::clamp(p.row, 1, kRows);
  p.col = std::clamp(p.col, 1, kCols);
  screen_.cursor = p;
}

// --- screen ---------------------------------------------------------------

void Console::clear_screen() {
  for (auto& row : screen_.cells) {
    for (Cell& c : row) c = Cell{kBlank, static_cast<std::uint8_t>(color_), false};
  }
  screen_.cursor = {1, 1};
  screen_.deferred_scroll = false;
  frame();
}

void Console::move_cursor(int row, int col) {
  if (row < 1 || row > kRows) error_stop(ErrorNumber::argument_out_of_range, kConsoleMoveCursorRow);
  if (col < 1 || col > kCols) error_stop(ErrorNumber::argument_out_of_range, kConsoleMoveCursorCol);
  screen_.cursor = {row, col};
  screen_.deferred_scroll = false;
  frame();
}

void Console::set_color(int foreground) {
  if (foreground < 0 || foreground > 31) error_stop(ErrorNumber::argument_out_of_range, kConsoleSetColor);
  const int blink = foreground >= 16 ? 0x80 : 0;
  color_ = (color_ & 0x70) | (foreground & 0x0F) | blink;
}

void Console::write_text(const Text& t) {
  break_check();
  fit_line(t.size());
  emit(t);
  frame();
}

void Console::write_wrapped(const Text& t) {
  emit(t);
  frame();
}

void Console::end_line() {
  do_deferred_scroll();
  line_end();
  frame();
}

void Console::write_number(double x) {
  break_check();
  Text item = std::signbit(x) && x != 0 ? "-" : " ";
  item += magnitude_digits(std::fabs(x));
  item += ' ';
  fit_line(item.size());
  emit(item);
  frame();
}

void Console::pad_to_column(int n) {
  const int target = (n < 1 || n > 256) ? 1 : ((n - 1) % kCols) + 1;
  if (screen_.cursor.col > target) end_line();
  while (screen_.cursor.col < target) put_glyph(kBlank, false);
  frame();
}

void Console::fit_line(std::size_t length) {
  if (length <= static_cast<std::size_t>(kCols) &&
      static_cast<std::size_t>(screen_.cursor.col) + length - 1 > static_cast<std::size_t>(kCols)) {
    end_line();
  }
}

void Console::emit(const Text& t) {
  do_deferred_scroll();
  for (std::size_t i = 0; i < t.size(); ++i) {
    put_byte(static_cast<std::uint8_t>(t[i]), i + 1 == t.size());
  }
}

void Console::put_byte(std::uint8_t b, bool last) {
  Pos& cur = screen_.cursor;
  switch (b) {
    case 7:
      terminal_.bell();
      return;
    case 9: {
      // Blanks up to the next tab stop; tab stops stand every 8 columns
      // (1, 9, 17, ..., 73), and past column 73 at the next row's start.
      const int blanks = 8 - (cur.col - 1) % 8;
      for (int i = 1; i <= blanks; ++i) put_glyph(kBlank, last && i == blanks);
      return;
    }
    case 10:
    case 13:
      line_end();
      return;
    case 11:
      cur = {1, 1};
      return;
    case 12:
      clear_screen();
      return;
    case 28:
      if (cur.col < kCols) {
        ++cur.col;
      } else if (cur.row < kRows) {
        ++cur.row;
        cur.col = 1;
      }
      return;
    case 29:
      if (cur.col > 1) {
        --cur.col;
      } else if (cur.row > 1) {
        --cur.row;
        cur.col = kCols;
      }
      return;
    case 30:
      if (cur.row > 1) --cur.row;
      return;
    case 31:
      if (cur.row < kRows) ++cur.row;
      return;
    default:
      put_glyph(b, last);
  }
}

void Console::put_glyph(std::uint8_t b, bool last) {
  Pos& cur = screen_.cursor;
  screen_.at(cur.row, cur.col) = Cell{b, static_cast<std::uint8_t>(color_), false};
  if (cur.col < kCols) {
    ++cur.col;
  } else if (cur.row < kRows) {
    ++cur.row;
    cur.col = 1;
  } else if (last) {
    // The bottom-right cell: the scroll waits for the next byte or line end.
    screen_.deferred_scroll = true;
  } else {
    scroll_up();
    cur.col = 1;
  }
}

void Console::scroll_up() {
  std::move(screen_.cells.begin() + 1, screen_.cells.end(), screen_.cells.begin());
  screen_.cells.back().fill(Cell{kBlank, static_cast<std::uint8_t>(color_), false});
  ++screen_.scrolls;
}

void Console::do_deferred_scroll() {
  if (!screen_.deferred_scroll) return;
  screen_.deferred_scroll = false;
  scroll_up();
  screen_.cursor = {kRows, 1};
}

void Console::line_end() {
  do_deferred_scroll();
  Pos& cur = screen_.cursor;
  if (cur.row < kRows) {
    ++cur.row;
  } else {
    scroll_up();
  }
  cur.col = 1;
}

void Console::frame() {
  if (frame_holds_ == 0) terminal_.present(screen_, false);
}

// --- keyboard -------------------------------------------------------------

std::optional<Text> Console::take_key() {
  if (lookahead_) {
    std::optional<Text> k = std::move(lookahead_);
    lookahead_.reset();
    return k;
  }
  return terminal_.take_key();
}

bool Console::key_waiting() {
  if (lookahead_) return true;
  lookahead_ = terminal_.take_key();
  return lookahead_.has_value();
}

Text Console::read_key() {
  if (!key_waiting()) return {};
  break_check();
  return *take_key();
}

void Console::break_check() {
  if (!terminal_.break_requested()) return;
  lookahead_.reset();
  terminal_.discard_keys();
  break_end();
}

void Console::rub_out() {
  Pos& cur = screen_.cursor;
  if (screen_.deferred_scroll) {
    // The last character stands in the bottom-right cell, where the cursor is.
    screen_.deferred_scroll = false;
  } else if (cur.col > 1) {
    --cur.col;
  } else {
    --cur.row;
    cur.col = kCols;
  }
  screen_.at(cur.row, cur.col) = Cell{kBlank, static_cast<std::uint8_t>(color_), false};
}

Text Console::enter_line(const std::optional<Text>& prompt, bool ask, bool stay) {
  constexpr std::size_t kMaxLine = 255;
  if (prompt) emit(*prompt);
  if (ask) emit("? ");
  frame();

  Text line;
  const auto remove_last = [&] {
    if (line.empty() || (screen_.cursor == Pos{1, 1} && !screen_.deferred_scroll)) return false;
    line.pop_back();
    rub_out();
    return true;
  };
  for (;;) {
    break_check();
    std::optional<Text> key = take_key();
    if (!key) {
      wait_event(std::nullopt);
      continue;
    }
    if (*key == "\r") break;
    if (*key == "\b" || *key == Text("\0K", 2)) {
      remove_last();
    } else if (*key == "\x1b") {
      while (remove_last()) {
      }
    } else if (line.size() < kMaxLine && !key->empty()) {
      const char ch = is_two_byte_key(*key) ? '\0' : (*key)[0];
      line.push_back(ch);
      emit(Text(1, ch));
    }
    frame();
  }
  if (!stay) line_end();
  frame();
  return line;
}

// --- time -----------------------------------------------------------------

void Console::wait_seconds(double seconds) {
  if (!(seconds >= 0 && seconds <= 86400)) error_stop(ErrorNumber::argument_out_of_range, kConsoleWaitRange);
  auto ticks = static_cast<std::int64_t>(round_half_even(seconds * kTicksPerSecond));
  while (ticks > 0) {
    const Nanos boundary = next_tick_boundary(clock_.now());
    while (clock_.now() < boundary) wait_event(boundary);
    --ticks;
    check_point(kConsoleWaitTick);
  }
}

void Console::set_deadline(std::optional<Nanos> at, std::function<void()> passed) {
  deadline_ = at;
  deadline_passed_ = std::move(passed);
}

void Console::check_deadline() {
  if (!deadline_ || clock_.now() < *deadline_) return;
  deadline_.reset();  // said once, whatever `passed` does
  if (deadline_passed_) deadline_passed_();
}

void Console::wait_event(std::optional<Nanos> deadline) {
  // The terminal's wait draws what is not shown yet, at most once a frame.
  terminal_.present(screen_, false);
  if (terminal_.end_requested()) normal_end();
  // A wait for a time at most one tick away (a tick of a timed wait, one of
  // sendbin's key wait) wakes once, at that time or for a key: what the wake
  // sources bring waits at their descriptors until then, as it would until
  // the program looks after the wait anyway, and a tick's worth of the
  // line's bytes is far less than the device holds.
  const bool within_tick = deadline && *deadline - clock_.now() <= tick_start(1);
  check_deadline();
  if (deadline_ && (!deadline || *deadline_ < *deadline)) deadline = deadline_;
  wake_fds_.clear();
  for (WakeSource* source : wake_sources_) {
    if (const int fd = source->wake_fd(); fd >= 0 && !within_tick) wake_fds_.push_back(fd);
    if (const auto d = source->wake_deadline(); d && (!deadline || *d < *deadline)) deadline = d;
  }
  std::optional<Nanos> timeout;
  if (deadline) timeout = std::max(Nanos{0}, *deadline - clock_.now());
  // Right after a frame, what the wake sources bring waits at them until the
  // next one is due (they take it in after this wait, whatever woke it): a
  // stream of bytes then costs one wake-up and one frame per frame interval.
  if (const auto quiet = terminal_.quiet_for(); quiet && !wake_fds_.empty()) {
    wake_fds_.clear();
    if (!timeout || *quiet < *timeout) timeout = quiet;
  }
  terminal_.wait(wake_fds_, timeout);
  for (WakeSource* source : wake_sources_) source->on_wake();
  if (terminal_.end_requested()) normal_end();
  check_deadline();
}

bool Console::wait_for_key(std::optional<Nanos> deadline) {
  while (!key_waiting()) {
    if (deadline && clock_.now() >= *deadline) return false;
    wait_event(deadline);
  }
  return true;
}

void Console::add_wake_source(WakeSource& source) {
  if (std::find(wake_sources_.begin(), wake_sources_.end(), &source) == wake_sources_.end()) {
    wake_sources_.push_back(&source);
  }
}

void Console::remove_wake_source(WakeSource& source) { std::erase(wake_sources_, &source); }

}  // namespace jupiter
