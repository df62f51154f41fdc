// TtyTerminal: raw mode and its restoration, signals, the start-up cursor
// report, the frame pacing and the one blocking wait.
//
// The renderer (renderer.cpp) turns the Screen into escape sequences and the
// key decoder (key_decoder.cpp) turns typed bytes into key texts; this file
// owns the descriptors and decides when each of them runs.
#include "console/tty_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "console/key_decoder.hpp"
#include "console/renderer.hpp"

namespace jupiter {
namespace {

// --- state the signal handlers share with the main flow -------------------
// Handlers only read the descriptors and termios copies, which are set
// before the handlers are installed and stay fixed while they are.

std::atomic<int> g_active{0};  // raw mode is on and must be undone on a crash
std::atomic<int> g_end{0};     // an end signal arrived
std::atomic<int> g_winch{0};   // the terminal was resized
std::atomic<int> g_cont{0};    // the program was continued after a stop
std::atomic<int> g_status_shown{0};  // the row below the screen shows a status line
int g_in_fd = -1;
int g_out_fd = -1;
int g_wake_fd = -1;  // write end of the self-pipe
termios g_saved{};
termios g_raw{};
std::terminate_handler g_prev_terminate = nullptr;
bool g_open = false;  // main flow only: a TtyTerminal exists

static_assert(std::atomic<int>::is_always_lock_free, "flags set in signal handlers");

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void wake() {
  if (g_wake_fd < 0) return;
  const char b = 1;
  [[maybe_unused]] const ssize_t r = ::write(g_wake_fd, &b, 1);  // a full pipe already wakes
}

// Async-signal-safe: the terminal mode back, the pen reset, a fresh row.
constexpr char kClearStatus[] = "\x1b" "7\x1b[26;1H\x1b[0m\x1b[K\x1b" "8";

void emergency_restore() {
  if (g_active.exchange(0) == 0) return;
  if (g_status_shown.exchange(0) != 0) {
    [[maybe_unused]] const ssize_t r = ::write(g_out_fd, kClearStatus, sizeof kClearStatus - 1);
  }
  static const char kReset[] = "\x1b[0m\r\n";
  [[maybe_unused]] const ssize_t r = ::write(g_out_fd, kReset, sizeof kReset - 1);
  ::tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

void set_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

void on_end(int sig) {
  const int saved_errno = errno;
  if (g_end.exchange(1) != 0) {
    // Asked twice: the program did not end by itself, so end it now.
    emergency_restore();
    set_default(sig);
    ::raise(sig);  // delivered with its default action when this handler returns
  } else {
    wake();
  }
  errno = saved_errno;
}

void on_winch(int) {
  const int saved_errno = errno;
  g_winch = 1;
  wake();
  errno = saved_errno;
}

void on_cont(int) {
  const int saved_errno = errno;
  if (g_active) ::tcsetattr(g_in_fd, TCSANOW, &g_raw);
  g_cont = 1;
  wake();
  errno = saved_errno;
}

void on_tstp(int) {
  const int saved_errno = errno;
  if (g_active) {
    static const char kReset[] = "\x1b[0m";
    [[maybe_unused]] const ssize_t r = ::write(g_out_fd, kReset, sizeof kReset - 1);
    ::tcsetattr(g_in_fd, TCSANOW, &g_saved);
  }
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stops here until continued
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (g_active) ::tcsetattr(g_in_fd, TCSANOW, &g_raw);
  g_cont = 1;
  wake();
  errno = saved_errno;
}

void on_crash(int sig) {
  emergency_restore();
  ::raise(sig);  // installed with SA_RESETHAND: the default action now
}

void on_terminate() {
  emergency_restore();
  if (g_prev_terminate != nullptr) g_prev_terminate();
  std::abort();
}

// --- helpers ---------------------------------------------------------------

Nanos mono_now() { return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch()); }

timespec to_timespec(Nanos d) {
  if (d < Nanos{0}) d = Nanos{0};
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
  return ts;
}

termios raw_mode(const termios& t0) {
  termios t = t0;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return t;
}

struct CursorReport {
  std::size_t pos = 0;
  std::size_t len = 0;
  int row = 0;
  int col = 0;
};

// Finds ESC [ row ; col R in `s`.
std::optional<CursorReport> find_cursor_report(const std::string& s) {
  for (std::size_t i = s.find('\x1b'); i != std::string::npos; i = s.find('\x1b', i + 1)) {
    std::size_t j = i + 1;
    if (j >= s.size() || s[j] != '[') continue;
    ++j;
    int nums[2] = {0, 0};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      const std::size_t start = j;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - start < 6) {
        nums[k] = nums[k] * 10 + (s[j] - '0');
        ++j;
      }
      ok = j > start && j < s.size() && s[j] == (k == 0 ? ';' : 'R');
      ++j;
    }
    if (ok) return CursorReport{i, j - i, nums[0], nums[1]};
  }
  return std::nullopt;
}

constexpr std::size_t kMaxQueuedKeys = 256;

// The length of the well-formed UTF-8 sequence at the start of `s` (not
// empty), or 1 if it does not start with one.
std::size_t utf8_length(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0xc2 || b > 0xf4) return 1;
  const std::size_t len = b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  if (s.size() < len) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xc0) != 0x80) return 1;
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  if ((b == 0xe0 && b1 < 0xa0) || (b == 0xed && b1 > 0x9f) || (b == 0xf0 && b1 < 0x90) || (b == 0xf4 && b1 > 0x8f)) {
    return 1;  // overlong, a surrogate, or beyond U+10FFFF
  }
  return len;
}

char32_t decode_utf8(std::string_view s) {
  char32_t cp = static_cast<unsigned char>(s[0]) & (0x7f >> s.size());
  for (std::size_t k = 1; k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3f);
  return cp;
}

// Not a C1 control and not one of the invisible format characters that
// could reorder what follows.
bool printable(char32_t cp) {
  return cp >= 0xa0 && !(cp >= 0x200b && cp <= 0x200f) && !(cp >= 0x202a && cp <= 0x202e) &&
         !(cp >= 0x2066 && cp <= 0x2069);
}

// Appends what shows `text` on the row below the screen of a terminal `cols`
// wide: the cursor and pen are saved and restored around it (ESC 7, ESC 8),
// so what the renderer knows of them stays true. Printable ASCII and
// well-formed UTF-8 of printable characters go out as they are, anything
// else as '?'; each character counts one column.
void append_status(std::string& out, std::string_view text, int cols) {
  out += "\x1b" "7\x1b[" + std::to_string(kRows + 1) + ";1H\x1b[0m\x1b[K";
  int used = 0;
  std::size_t i = 0;
  while (i < text.size() && used < cols) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = utf8_length(text.substr(i));
    if (len == 1 && b >= 0x20 && b < 0x7f) {
      out.push_back(static_cast<char>(b));
    } else if (len > 1 && printable(decode_utf8(text.substr(i, len)))) {
      out.append(text.substr(i, len));
    } else {
      out.push_back('?');
    }
    i += len;
    ++used;
  }
  out += "\x1b" "8";
}

}  // namespace

struct TtyTerminal::Impl {
  int in_fd = -1;
  int out_fd = -1;
  TtyTerminalOptions options;
  termios saved{};
  termios raw{};
  int wake_r = -1;
  int wake_w = -1;
  std::vector<std::pair<int, struct sigaction>> old_actions;

  std::unique_ptr<KeyDecoder> decoder;
  KeyDecoder::Sink sink;
  std::deque<Text> keys;
  bool brk = false;
  bool hup = false;

  Renderer renderer;
  Pos initial{1, 1};
  Screen last;
  bool have_last = false;
  bool pending = false;  // `last` is not yet on the terminal
  std::optional<Nanos> last_frame;
  std::string out;
  bool out_dead = false;
  std::string status;       // the status line's text
  bool status_due = false;  // `status` is not yet on the terminal
  bool status_shown = false;
  bool clipped = false;  // the terminal was smaller than the screen at some time
  bool done = false;

  ~Impl() {
    if (wake_r >= 0) ::close(wake_r);
    if (wake_w >= 0) ::close(wake_w);
  }

  void write_all(std::string_view s) {
    while (!s.empty() && !out_dead) {
      const ssize_t n = ::write(out_fd, s.data(), s.size());
      if (n > 0) {
        s.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{out_fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
      } else {
        out_dead = true;  // the terminal is gone; nothing more can be shown
      }
    }
  }

  void size(int& rows, int& cols) const {
    winsize ws{};
    if (::ioctl(out_fd, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_fd, TIOCGWINSZ, &ws) != 0) ws = winsize{};
    rows = ws.ws_row > 0 ? ws.ws_row : kRows;
    cols = ws.ws_col > 0 ? ws.ws_col : kCols;
  }

  // Updates the size and whether the terminal was ever too small.
  void measure(int& rows, int& cols) {
    size(rows, cols);
    if (rows < kRows || cols < kCols) clipped = true;
    term_rows = rows;
    term_cols = cols;
  }
  int term_rows = kRows;
  int term_cols = kCols;

  void status_into(std::string& s) {
    if (!status_due) return;
    status_due = false;
    if (term_rows <= kRows) {
      status_shown = false;
    } else if (!status.empty() || status_shown) {
      append_status(s, status, term_cols);
      status_shown = !status.empty();
    }
    g_status_shown = status_shown ? 1 : 0;
  }

  void install_handlers() {
    const auto install = [this](int sig, void (*handler)(int), int flags) {
      struct sigaction sa {};
      sa.sa_handler = handler;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = flags;
      struct sigaction old {};
      if (::sigaction(sig, &sa, &old) == 0) old_actions.emplace_back(sig, old);
    };
    for (int sig : kEndSignals) install(sig, on_end, SA_RESTART);
    install(SIGWINCH, on_winch, SA_RESTART);
    install(SIGCONT, on_cont, SA_RESTART);
    install(SIGTSTP, on_tstp, SA_RESTART);
    for (int sig : kCrashSignals) install(sig, on_crash, static_cast<int>(SA_RESETHAND | SA_NODEFER));
  }

  void remove_handlers() {
    for (auto it = old_actions.rbegin(); it != old_actions.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
    old_actions.clear();
  }

  // Reads every byte waiting on the terminal into the decoder.
  void pump() {
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(in_fd, buf, sizeof buf);
      if (n > 0) {
        take_input(std::string(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) hup = true;  // EIO: the terminal hung up
      break;
    }
    decoder->expire(mono_now(), sink);
  }

  void take_input(std::string bytes) { decoder->feed(bytes, mono_now(), sink); }

  // Asks the terminal where its cursor is; the answer or the fallback fixes
  // how the model lies on the terminal's rows.
  void locate_cursor() {
    write_all("\x1b[6n");
    const Nanos start = mono_now();
    const Nanos deadline = start + options.cursor_report_wait;
    std::string got;
    std::optional<CursorReport> rep;
    for (;;) {
      const Nanos now = mono_now();
      if (now >= deadline) break;
      pollfd p{in_fd, POLLIN, 0};
      const timespec ts = to_timespec(deadline - now);
      const int r = ::ppoll(&p, 1, &ts, nullptr);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (p.revents & POLLIN) {
        char buf[256];
        const ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      }
      if ((rep = find_cursor_report(got))) break;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    }

    int rows = 0;
    int cols = 0;
    measure(rows, cols);
    int row = rows;  // no answer: column 1 of the bottom row, a fresh row after the shell's line end
    int col = 1;
    if (rep) {
      got.erase(rep->pos, rep->len);
      row = std::clamp(rep->row, 1, rows);
      col = std::clamp(rep->col, 1, cols);
    } else {
      // A report that did not come in time may still come: it is no key.
      decoder->expect_cursor_report(mono_now() + std::chrono::seconds(5));
    }
    // What was typed meanwhile stays typed.
    if (!got.empty()) decoder->feed(got, mono_now(), sink);

    const int view_rows = std::min(rows, kRows);
    if (row > view_rows) {
      // Below row 25 of a tall terminal: scroll it up until the cursor's row is row 25.
      std::string s = "\x1b[" + std::to_string(rows) + "H";
      s.append(static_cast<std::size_t>(row - view_rows), '\n');
      write_all(s);
      row = view_rows;
    }
    initial = Pos{row, std::min(col, kCols)};
    renderer.reset(rows, cols, initial, 0);
  }

  void check_signals() {
    const bool resized = g_winch.exchange(0) != 0;
    const bool continued = g_cont.exchange(0) != 0;
    if (!resized && !continued) return;
    // After a resize or a stop the terminal may show anything: start afresh.
    int rows = 0;
    int cols = 0;
    measure(rows, cols);
    out.clear();
    renderer.reset(rows, cols, have_last ? last.cursor : initial, have_last ? last.scrolls : 0);
    renderer.clear_terminal(out);
    write_all(out);
    pending = have_last;
    status_shown = false;
    g_status_shown = 0;
    status_due = true;
  }

  void draw() {
    check_signals();
    out.clear();
    if (have_last) renderer.render(last, out);
    status_into(out);
    write_all(out);
    pending = false;
    last_frame = mono_now();
  }

  void drain_wake_pipe() {
    char buf[64];
    while (::read(wake_r, buf, sizeof buf) > 0) {
    }
  }

  void restore() {
    if (done) return;
    done = true;
    ::tcsetattr(in_fd, TCSADRAIN, &saved);
    g_active = 0;
    remove_handlers();
    std::set_terminate(g_prev_terminate);
    g_prev_terminate = nullptr;
    g_wake_fd = -1;
    g_open = false;
  }

  void end(const Screen* screen) {
    if (done) return;
    if (screen != nullptr) {
      last = *screen;
      have_last = true;
      pending = true;
    }
    status_due = false;  // the status row is cleared below
    if (have_last && pending) draw();
    if (status_shown) {
      write_all(kClearStatus);
      status_shown = false;
      g_status_shown = 0;
    }
    if (have_last) {
      out.clear();
      if (last.cursor.col != 1) out += "\r\n";  // the shell's prompt on a fresh row
      out += "\x1b[0m";
      write_all(out);
    }
    restore();
  }
};

std::unique_ptr<TtyTerminal> TtyTerminal::open(int in_fd, int out_fd) {
  return open(in_fd, out_fd, TtyTerminalOptions{});
}

std::unique_ptr<TtyTerminal> TtyTerminal::open(int in_fd, int out_fd, const TtyTerminalOptions& options) {
  const auto refuse = [](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return std::unique_ptr<TtyTerminal>();
  };
  if (::isatty(in_fd) == 0 || ::isatty(out_fd) == 0) return refuse("The screen and keyboard must be a terminal.");
  if (g_open) return refuse("The terminal is already in use.");

  auto impl = std::make_unique<Impl>();
  impl->in_fd = in_fd;
  impl->out_fd = out_fd;
  impl->options = options;
  if (::tcgetattr(in_fd, &impl->saved) != 0) return refuse("The terminal's mode cannot be read.");
  impl->raw = raw_mode(impl->saved);
  impl->renderer = Renderer(locale_codeset());
  try {
    impl->decoder = std::make_unique<KeyDecoder>(options.escape_wait);
  } catch (const std::exception&) {
    return refuse("The keyboard decoder cannot start.");
  }
  Impl* p = impl.get();
  impl->sink = [p](std::optional<Text> key) {
    if (!key) {
      p->brk = true;
    } else if (p->keys.size() < kMaxQueuedKeys) {
      p->keys.push_back(std::move(*key));
    }
  };
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return refuse("No pipe for the signals.");
  impl->wake_r = fds[0];
  impl->wake_w = fds[1];

  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_wake_fd = impl->wake_w;
  g_saved = impl->saved;
  g_raw = impl->raw;
  g_end = 0;
  g_winch = 0;
  g_cont = 0;
  impl->install_handlers();
  g_active = 1;
  if (::tcsetattr(in_fd, TCSADRAIN, &impl->raw) != 0) {
    g_active = 0;
    impl->remove_handlers();
    g_wake_fd = -1;
    return refuse("The terminal's mode cannot be set.");
  }
  g_prev_terminate = std::set_terminate(on_terminate);
  g_open = true;
  impl->locate_cursor();
  return std::unique_ptr<TtyTerminal>(new TtyTerminal(std::move(impl)));
}

TtyTerminal::TtyTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TtyTerminal::~TtyTerminal() { impl_->end(nullptr); }

void TtyTerminal::finish(const Screen& screen) { impl_->end(&screen); }

Pos TtyTerminal::initial_cursor() { return impl_->initial; }

void TtyTerminal::present(const Screen& screen, bool now) {
  Impl& m = *impl_;
  if (m.done) return;
  m.last = screen;
  m.have_last = true;
  if (!now && m.last_frame && mono_now() - *m.last_frame < m.options.frame_interval) {
    m.pending = true;
    return;
  }
  m.draw();
}

void TtyTerminal::set_status(std::string_view text) {
  Impl& m = *impl_;
  if (m.done || text == m.status) return;
  m.status.assign(text);
  m.status_due = true;
}

bool TtyTerminal::clipped() const { return impl_->clipped; }

void TtyTerminal::bell() {
  Impl& m = *impl_;
  if (m.done) return;
  if (m.pending) m.draw();  // what was written before the bell shows first
  m.write_all("\a");
}

std::optional<Text> TtyTerminal::take_key() {
  Impl& m = *impl_;
  if (!m.done) m.pump();
  if (m.keys.empty()) return std::nullopt;
  Text k = std::move(m.keys.front());
  m.keys.pop_front();
  return k;
}

void TtyTerminal::discard_keys() {
  Impl& m = *impl_;
  if (!m.done) m.pump();
  m.keys.clear();
  m.decoder->clear();
}

bool TtyTerminal::break_requested() {
  Impl& m = *impl_;
  if (!m.done) m.pump();
  return m.brk;
}

bool TtyTerminal::end_requested() { return g_end != 0 || impl_->hup; }

void TtyTerminal::wait(std::span<const int> wake_fds, std::optional<Nanos> timeout) {
  Impl& m = *impl_;
  if (m.done) return;
  m.check_signals();
  if (m.pending || m.status_due) m.draw();
  if (end_requested()) return;

  std::optional<Nanos> limit = timeout;
  if (const auto d = m.decoder->deadline()) {
    const Nanos rel = *d - mono_now();
    if (rel <= Nanos{0}) {
      m.pump();  // a held Esc whose time is up becomes a key
      return;
    }
    if (!limit || rel < *limit) limit = rel;
  }

  std::vector<pollfd> fds;
  fds.reserve(2 + wake_fds.size());
  fds.push_back({m.in_fd, POLLIN, 0});
  fds.push_back({m.wake_r, POLLIN, 0});
  for (int fd : wake_fds) fds.push_back({fd, POLLIN, 0});
  timespec ts{};
  if (limit) ts = to_timespec(*limit);
  const int r = ::ppoll(fds.data(), fds.size(), limit ? &ts : nullptr, nullptr);
  if (r < 0) return;  // a signal: its flag tells the caller
  if (fds[1].revents != 0) m.drain_wake_pipe();
  if (fds[0].revents & POLLIN) m.pump();
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) m.hup = true;
  if (r == 0) m.pump();
  m.check_signals();
  if (m.pending || m.status_due) m.draw();
}

}  // namespace jupiter
