/*
 * Gets the terminal's cursor report out of the bytes that keys also arrive in. At start, the
 * question is written and drained, then each wake adds input to `typed` and searches all of it
 * again, so a report split over several reads is found. At the end, the input is pumped until no
 * report is owed, the time is up or the terminal is gone.
 */
#include "tty/cursor_report.hpp"

#include <poll.h>

#include <cerrno>

#include "poll_wait.hpp"
#include "tty/input.hpp"
#include "tty/output.hpp"
#include "tty/steady_time.hpp"

namespace jupiter::tty {

// For "ab", ESC, "[12;40R" the result is pos 2, len 8, row 12, column 40. A sequence that fails to
// match is skipped and the search goes on at the next ESC.
std::optional<CursorReport> find_cursor_report(const std::string& s) {
  for (std::size_t i = s.find('\x1b'); i != std::string::npos; i = s.find('\x1b', i + 1)) {
    std::size_t j = i + 1;
    if (j >= s.size() || s[j] != '[') continue;
    ++j;
    int nums[2] = {0, 0};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      const std::size_t start = j;
      // Six digits at most keep the number within int; a seventh fails the separator check below.
      while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - start < 6) {
        nums[k] = nums[k] * 10 + (s[j] - '0');
        ++j;
      }
      ok = j > start && j < s.size() && s[j] == (k == 0 ? ';' : 'R');
      ++j;
    }
    if (ok) return CursorReport{i, j - i, Pos{nums[0], nums[1]}};
  }
  return std::nullopt;
}

std::optional<Pos> ask_cursor_position(TtyOutput& out, TtyInput& in, Nanos wait, int stop_fd, std::string& typed) {
  out.write("\x1b[6n");
  const Nanos deadline = steady_nanos() + wait;
  for (;;) {
    const Nanos left = deadline - steady_nanos();
    if (left <= Nanos{0}) break;
    if (!out.idle()) {
      // The question is not out yet: a terminal that does not read will not answer.
      if (out.drain(stop_fd, left, deadline) != TtyOutput::Drained::all) break;
      continue;
    }
    pollfd p[2] = {{in.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int r = wait_for(p, stop_fd >= 0 ? 2 : 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (stop_fd >= 0 && p[1].revents != 0)) break;
    if ((p[0].revents & POLLIN) != 0) in.read_waiting(typed);
    if (auto rep = find_cursor_report(typed)) {
      typed.erase(rep->pos, rep->len);
      return rep->at;
    }
    // Checked after the search, so a report that arrived together with the hang-up still counts.
    if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
  }
  return std::nullopt;
}

void take_owed_report(TtyInput& in, Nanos until) {
  for (;;) {
    const Nanos now = steady_nanos();
    // Pumped before the time check, so input already waiting is read even if `until` has passed.
    in.pump(now);
    if (!in.report_owed(now) || in.hung_up()) return;
    const Nanos left = until - now;
    if (left <= Nanos{0}) return;
    pollfd p{in.fd(), POLLIN, 0};
    const int r = wait_for(&p, 1, left);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && (p.revents & POLLIN) == 0) return;  // hung up
  }
}

}  // namespace jupiter::tty
