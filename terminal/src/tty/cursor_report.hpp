// The cursor-position report (ESC [ row ; col R), the terminal's answer to
// ESC [ 6 n, which fixes at start where the model's rows lie on the
// terminal's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "screen/clock.hpp"
#include "screen/screen.hpp"

namespace jupiter::tty {

class TtyInput;
class TtyOutput;

struct CursorReport {
  std::size_t pos = 0;  // where it starts in the searched bytes
  std::size_t len = 0;
  Pos at;               // as reported, not clamped
};

// The first report in `s`.
std::optional<CursorReport> find_cursor_report(const std::string& s);

// Asks where the cursor is and waits up to `wait` for the answer (or until
// `stop_fd` is readable). Bytes typed meanwhile are kept in `typed`, the
// report taken out of them.
std::optional<Pos> ask_cursor_position(TtyOutput& out, TtyInput& in, Nanos wait, int stop_fd, std::string& typed);

// At the end, while the terminal is still in raw mode: a report that `in`
// still expects is waited for until the steady time `until` and taken, so
// that it is not left in the terminal's input for the shell (which would
// echo it). Keys typed meanwhile are read too.
void take_owed_report(TtyInput& in, Nanos until);

}  // namespace jupiter::tty
