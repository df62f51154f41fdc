#include "console/console.hpp"

#include <string>

#include "screen/ending.hpp"

namespace jupiter {
namespace {

bool is_two_byte_key(const Text& key) { return key.size() == 2 && key[0] == '\0'; }

}  // namespace

Console::Console(EventLoop& loop, Clock& clock) : loop_(loop), clock_(clock), model_(loop.initial_cursor()) {}

// --- screen ---------------------------------------------------------------

void Console::clear_screen() {
  model_.clear_screen();
  frame();
}

void Console::move_cursor(int row, int col) {
  model_.move_cursor(row, col);
  frame();
}

void Console::set_color(int foreground) { model_.set_color(foreground); }

void Console::write_text(const Text& t) {
  break_check();
  model_.write_text(t);
  frame();
}

void Console::write_wrapped(const Text& t) {
  model_.emit(t);
  frame();
}

void Console::move_rows_up(int first, int last, int n) {
  model_.move_rows_up(first, last, n);
  frame();
}

void Console::end_line() {
  model_.end_line();
  frame();
}

void Console::write_number(double x) {
  break_check();
  model_.write_number(x);
  frame();
}

void Console::pad_to_column(int n) {
  model_.pad_to_column(n);
  frame();
}

void Console::frame() {
  for (int bells = model_.take_bells(); bells > 0; --bells) loop_.bell();
  if (frame_holds_ == 0) loop_.present(model_.screen(), false);
}

// --- keyboard -------------------------------------------------------------

std::optional<Text> Console::take_key() {
  if (lookahead_) {
    std::optional<Text> k = std::move(lookahead_);
    lookahead_.reset();
    return k;
  }
  return loop_.take_key();
}

bool Console::key_waiting() {
  if (lookahead_) return true;
  lookahead_ = loop_.take_key();
  return lookahead_.has_value();
}

Text Console::read_key() {
  if (!key_waiting()) return {};
  break_check();
  return *take_key();
}

void Console::break_check() {
  if (!loop_.break_requested()) return;
  lookahead_.reset();
  jupiter::break_check(loop_);
}

Text Console::enter_line(const std::optional<Text>& prompt, bool ask, bool stay) {
  constexpr std::size_t kMaxLine = 255;
  if (prompt) model_.emit(*prompt);
  if (ask) model_.emit("? ");
  frame();

  Text line;
  const auto remove_last = [&] {
    if (line.empty() || !model_.rub_out()) return false;
    line.pop_back();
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
      model_.emit(Text(1, ch));
    }
    frame();
  }
  if (!stay) model_.line_end();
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

void Console::wait_event(std::optional<Nanos> deadline) {
  // The loop's wait draws what is not shown yet, at most once a frame.
  loop_.present(model_.screen(), false);
  loop_.wait(deadline);
}

bool Console::wait_for_key(std::optional<Nanos> deadline) {
  while (!key_waiting()) {
    if (deadline && clock_.now() >= *deadline) return false;
    wait_event(deadline);
  }
  return true;
}

}  // namespace jupiter
