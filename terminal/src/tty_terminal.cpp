// TtyTerminal: the parts of the real terminal put together, and the one
// blocking wait.
//
// Each concern has a unit of its own under tty/: the descriptors
// (TtyDevice), the mode and its restoration (RawMode), the signals
// (TtySignals), the keyboard (TtyInput), the start-up cursor report, the
// output queue (TtyOutput), the frames and their pacing (Frames,
// FrameSchedule) and the status line. This file decides when each of them
// runs.
#include "terminal/tty_terminal.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tty/cursor_report.hpp"
#include "tty/device.hpp"
#include "tty/frames.hpp"
#include "tty/input.hpp"
#include "tty/output.hpp"
#include "poll_wait.hpp"
#include "tty/raw_mode.hpp"
#include "tty/signals.hpp"
#include "tty/steady_time.hpp"
#include "tty/terminfo.hpp"

namespace jupiter {
namespace {

using tty::steady_nanos;
using tty::TtyOutput;

bool g_open = false;  // main flow only: a TtyTerminal exists

// The end gives up on a terminal that had no room for output this long ...
constexpr Nanos kEndStall = std::chrono::milliseconds(200);
// ... and, after an end signal, on one that takes its output too slowly.
constexpr Nanos kEndAfterSignal = std::chrono::milliseconds(500);
// A cursor report that did not come in time may still come this late.
constexpr Nanos kLateReport = std::chrono::seconds(5);

}  // namespace

struct TtyTerminal::Impl {
  Impl(int in_fd, int out_fd, const TtyTerminalOptions& o)
      : options(o),
        device(in_fd, out_fd),
        mode(device.in()),
        input(device.in(), o.escape_wait),
        output(device.out(), device.nonblocking()),
        frames(output, o.frame_interval, locale_codeset()) {
    frames.set_erases_in_pen(tty::erases_in_pen(std::getenv("TERM"), [](const char* name) { return std::getenv(name); }));
  }

  TtyTerminalOptions options;
  tty::TtyDevice device;
  tty::RawMode mode;
  std::unique_ptr<tty::TtySignals> signals;
  tty::TtyInput input;
  TtyOutput output;
  tty::Frames frames;
  Pos initial{1, 1};
  Nanos asked_at{0};  // when the cursor position was asked for
  bool done = false;
  bool ended_by_signal = false;  // kept past finish(), when the signals are given back
  std::vector<pollfd> fds;       // reused by every wait

  bool end_requested() const {
    return ended_by_signal || (signals && signals->end_requested()) || input.hung_up();
  }

  // A resize or a continue: the terminal may show anything now, so it is
  // cleared and drawn afresh at once.
  void take_signals() {
    const bool resized = signals->take_resized();
    const bool continued = signals->take_continued();
    if (!resized && !continued) return;
    frames.repaint();
    frames.draw(steady_nanos());
  }

  void draw_if_due() {
    const Nanos now = steady_nanos();
    if (frames.due(now)) frames.draw(now, true);
  }

  // Waits until everything drawn is written, or a signal asks the program
  // to end, or the terminal is gone.
  void bring_out() {
    for (;;) {
      const auto r = output.drain(signals->wake_fd(), std::nullopt);
      if (r != TtyOutput::Drained::stopped) return;
      signals->drain();
      if (end_requested()) return;
      take_signals();
    }
  }

  // Asks the terminal where its cursor is; the answer or the fallback fixes
  // how the model lies on the terminal's rows.
  void locate_cursor() {
    if (!options.locate_cursor) {
      int rows = 0;
      int cols = 0;
      frames.measure(rows, cols);
      initial = Pos{1, 1};
      frames.start(rows, cols, initial);
      return;
    }
    std::string typed;
    asked_at = steady_nanos();
    const auto at = tty::ask_cursor_position(output, input, options.cursor_report_wait, signals->wake_fd(), typed);
    int rows = 0;
    int cols = 0;
    frames.measure(rows, cols);
    int row = rows;  // no answer: column 1 of the bottom row, a fresh row after the shell's line end
    int col = 1;
    if (at) {
      row = std::clamp(at->row, 1, rows);
      col = std::clamp(at->col, 1, cols);
    } else {
      input.expect_cursor_report(steady_nanos() + kLateReport);
    }
    // What was typed meanwhile stays typed.
    if (!typed.empty()) input.feed(typed, steady_nanos());

    const int view_rows = std::min(rows, kRows);
    if (row > view_rows) {
      // Below row 25 of a tall terminal: scroll it up until the cursor's row is row 25.
      std::string s = "\x1b[" + std::to_string(rows) + "H";
      s.append(static_cast<std::size_t>(row - view_rows), '\n');
      output.write(s);
      row = view_rows;
    }
    initial = Pos{row, std::min(col, kCols)};
    frames.start(rows, cols, initial);
  }

  // The last frame and the terminal given back, never waiting long: a
  // terminal that takes nothing for kEndStall (or, after an end signal,
  // does not take everything within kEndAfterSignal) has its output
  // dropped, and the mode is restored anyway.
  void finish(const Screen* screen) {
    if (done) return;
    done = true;
    ended_by_signal = end_requested();
    take_signals();
    if (screen != nullptr) frames.show(*screen);
    const std::string tail = frames.end();
    const Nanos start = steady_nanos();
    std::optional<Nanos> until;
    if (ended_by_signal) until = start + kEndAfterSignal;
    const auto r = output.drain(-1, kEndStall, until);
    if (r == TtyOutput::Drained::stalled || (r == TtyOutput::Drained::all && !output.wait_sent(kEndStall, until))) {
      // Rather the pen reset and a fresh row when the terminal reads again
      // than the rest of a frame.
      output.abandon();
      output.write(tail);
    }
    // Still in raw mode, so that a late report is neither echoed nor left
    // for the shell.
    if (input.report_owed(steady_nanos())) tty::take_owed_report(input, asked_at + options.owed_report_wait);
    mode.disengage();
    signals.reset();
    g_open = false;
  }
};

std::unique_ptr<TtyTerminal> TtyTerminal::open(int in_fd, int out_fd) {
  return open(in_fd, out_fd, TtyTerminalOptions{});
}

std::unique_ptr<TtyTerminal> TtyTerminal::open(int in_fd, int out_fd, const TtyTerminalOptions& options) {
  const auto refuse = [&options](const std::string& why) {
    const std::string lead = options.program.empty() ? "" : std::string(options.program) + ": ";
    std::fprintf(stderr, "%s%s\n", lead.c_str(), why.c_str());
    return std::unique_ptr<TtyTerminal>();
  };
  if (::isatty(in_fd) == 0 || ::isatty(out_fd) == 0) return refuse("the screen and keyboard must be a terminal");
  if (g_open) return refuse("the terminal is already in use");
  const char* term = std::getenv("TERM");
  if (const auto check = tty::check_terminal(term, [](const char* name) { return std::getenv(name); });
      check != tty::TermCheck::ok) {
    return refuse(tty::refusal_text(check, term));
  }

  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>(in_fd, out_fd, options);
  } catch (const std::exception&) {
    return refuse("the keyboard decoder cannot start");
  }
  if (!impl->mode.ok()) return refuse("the terminal's mode cannot be read");
  impl->frames.use_title(tty::has_title(term));
  impl->signals = tty::TtySignals::install();
  if (!impl->signals) return refuse("no pipe for the signals");
  if (!impl->mode.engage(impl->device.out())) {
    impl->signals.reset();
    return refuse("the terminal's mode cannot be set");
  }
  // Raw mode turns output processing off, so the terminal gets the bytes
  // as written: a line feed keeps the column and a line end is CR LF. Where
  // the output is another terminal whose mode says otherwise, the renderer
  // does not count on it.
  termios out_mode{};
  impl->frames.set_line_feeds_keep_column(::tcgetattr(impl->device.out(), &out_mode) == 0 &&
                                          (out_mode.c_oflag & OPOST) == 0);
  g_open = true;
  impl->locate_cursor();
  return std::unique_ptr<TtyTerminal>(new TtyTerminal(std::move(impl)));
}

TtyTerminal::TtyTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TtyTerminal::~TtyTerminal() { impl_->finish(nullptr); }

void TtyTerminal::finish(const Screen& screen) { impl_->finish(&screen); }

Pos TtyTerminal::initial_cursor() { return impl_->initial; }

void TtyTerminal::present(const Screen& screen, bool now) {
  Impl& m = *impl_;
  if (m.done) return;
  m.take_signals();
  m.frames.show(screen);
  if (now) {
    m.frames.draw(steady_nanos());
    m.bring_out();
  } else {
    m.output.flush();
    m.draw_if_due();
  }
}

void TtyTerminal::bell() {
  Impl& m = *impl_;
  if (m.done) return;
  if (m.frames.pending()) m.frames.draw(steady_nanos());  // what was written before the bell shows first
  m.output.write("\a");
}

void TtyTerminal::show_status(std::string_view text) {
  Impl& m = *impl_;
  if (!m.done) m.frames.set_status(text);
}

bool TtyTerminal::clipped() const { return impl_->frames.clipped(); }

std::optional<Text> TtyTerminal::take_key() {
  Impl& m = *impl_;
  if (!m.done) m.input.look(steady_nanos());
  return m.input.take_key();
}

void TtyTerminal::discard_keys() {
  Impl& m = *impl_;
  if (!m.done) m.input.pump(steady_nanos());
  m.input.discard();
}

bool TtyTerminal::break_requested() {
  Impl& m = *impl_;
  if (!m.done) m.input.look(steady_nanos());
  return m.input.break_requested();
}

bool TtyTerminal::end_requested() { return impl_->end_requested(); }

Nanos TtyTerminal::now() { return steady_nanos(); }

std::optional<Nanos> TtyTerminal::quiet_until(Nanos now) {
  Impl& m = *impl_;
  if (m.done) return std::nullopt;
  return m.frames.quiet_until(now);
}

void TtyTerminal::block(Block& b) {
  Impl& m = *impl_;
  if (m.done) return;
  m.take_signals();
  m.output.flush();
  m.draw_if_due();
  if (m.end_requested()) return;

  Nanos now = steady_nanos();
  std::optional<Nanos> limit = b.timeout;
  const auto cut = [&](std::optional<Nanos> at) {
    if (!at) return;
    const Nanos rel = std::max(Nanos{0}, *at - now);
    if (!limit || rel < *limit) limit = rel;
  };
  // A pending frame is drawn at its time; while the terminal has not taken
  // the last one, its room (POLLOUT) is what the wait waits for instead.
  if (m.frames.pending() && m.output.idle()) cut(m.frames.due_at());
  if (const auto d = m.input.deadline()) {
    if (*d <= now) {
      m.input.pump(now);  // a held Esc whose time is up becomes a key
      return;
    }
    cut(d);
  }

  auto& fds = m.fds;
  fds.clear();
  fds.push_back({m.input.fd(), POLLIN, 0});
  fds.push_back({m.signals->wake_fd(), POLLIN, 0});
  // The output only while it has bytes waiting for room (a hung-up one
  // would report itself at every wait).
  fds.push_back({m.output.idle() || m.output.dead() ? -1 : m.output.fd(), POLLOUT, 0});
  fds.push_back({b.device_fd, b.device_events, 0});
  const int r = wait_for(fds, limit);
  now = steady_nanos();
  b.device_waited = b.device_fd >= 0;
  if (r > 0) {
    b.device_revents = fds[3].revents;
    if (fds[1].revents != 0) m.signals->drain();
    if ((fds[0].revents & POLLIN) != 0) {
      m.input.pump(now);
    } else if (fds[0].revents == 0) {
      m.input.seen_empty(now);
    }
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) m.input.set_hung_up();
    if (fds[2].revents != 0) m.output.flush();
  } else if (r == 0) {
    // Nothing came on the terminal all through the wait: it is not read
    // again, unless a held Esc's time is up and it becomes a key.
    if (const auto d = m.input.deadline(); d && *d <= now) {
      m.input.pump(now);
    } else {
      m.input.seen_empty(now);
    }
  } else {
    b.device_waited = false;  // interrupted: the device is read as if it had not been waited on
  }
  m.take_signals();
  // A frame that fell due is not drawn here but by the next present() or
  // wait(): the caller first takes in what the wake brought (the device's
  // bytes that waited out the frame interval), so they share this frame
  // instead of waiting for the next one.
}

}  // namespace jupiter
