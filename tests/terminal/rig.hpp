// A TtyTerminal opened on the slave of a PtyHost, in this process.
#pragma once

#include <termios.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "screen/ending.hpp"
#include "terminal/tty_terminal.hpp"
#include "pty_host.hpp"

namespace jupiter::test {

struct RigSetup {
  int rows = 25;
  int cols = 80;
  std::string preload;  // what the terminal shows before the program starts
  bool answer_reports = true;
  const char* term = "xterm";
  const char* locale = "C.UTF-8";  // its character set is the one drawn in
  TtyTerminalOptions options{};

  RigSetup& size(int r, int c) { rows = r; cols = c; return *this; }
  RigSetup& show_before(std::string bytes) { preload = std::move(bytes); return *this; }
  RigSetup& silent() { answer_reports = false; return *this; }
  RigSetup& with(const TtyTerminalOptions& o) { options = o; return *this; }
  RigSetup& term_type(const char* t) { term = t; return *this; }
  RigSetup& in_locale(const char* l) { locale = l; return *this; }
};

// One wait of the terminal's loop, for at most `timeout` (none: no limit).
// A signal asking the program to end ends it there (ProgramEnd); true if
// one did.
inline bool wait_input(EventLoop& loop, std::optional<Nanos> timeout) {
  try {
    loop.wait(timeout ? std::optional<Nanos>(loop.now() + *timeout) : std::nullopt);
  } catch (const ProgramEnd&) {
    return true;
  }
  return false;
}

inline TtyTerminalOptions options_with(Nanos escape_wait, Nanos report_wait, Nanos frame_interval) {
  TtyTerminalOptions o;
  o.escape_wait = escape_wait;
  o.cursor_report_wait = report_wait;
  o.frame_interval = frame_interval;
  return o;
}

class Rig {
 public:
  explicit Rig(const RigSetup& setup = {}) : host(setup.rows, setup.cols, setup.answer_reports) {
    if (!setup.preload.empty()) host.preload(setup.preload);
    ::setenv("TERM", setup.term, 1);
    ::setenv("LC_ALL", setup.locale, 1);
    ::tcgetattr(host.slave(), &before);
    term = TtyTerminal::open(host.slave(), host.slave(), setup.options);
    if (!term) throw std::runtime_error("TtyTerminal::open failed");
  }

  // Shows `s` at once and waits until the terminal has it.
  void show(const Screen& s) {
    term->present(s, true);
    host.sync();
  }

  PtyHost host;
  termios before{};
  std::unique_ptr<TtyTerminal> term;
};

inline bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// What a renderer may write: UTF-8 text without C0 controls other than the
// line ends it moves with (CR, LF), and the control sequences named in
// `finals` (CSI ... final). `newlines` also allows ESC M (row scrolling).
// Returns a description of the first byte that does not fit, empty if all
// do.
inline std::string unexpected_bytes(const std::string& raw, const std::string& finals, bool newlines) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b == 0x1b) {
      if (i + 1 < raw.size() && raw[i + 1] == 'M' && newlines) {
        ++i;
        continue;
      }
      if (i + 1 >= raw.size() || raw[i + 1] != '[') return "ESC not followed by [ at " + std::to_string(i);
      std::size_t j = i + 2;
      while (j < raw.size() && ((raw[j] >= '0' && raw[j] <= '9') || raw[j] == ';' || raw[j] == '?')) ++j;
      if (j >= raw.size() || finals.find(raw[j]) == std::string::npos) {
        return "sequence " + raw.substr(i + 1, j - i) + " at " + std::to_string(i);
      }
      i = j;
    } else if (b == '\n' || b == '\r') {  // a line end, or the CR that output processing adds
      continue;
    } else if (b < 0x20 || b == 0x7f) {
      return "control byte " + std::to_string(b) + " at " + std::to_string(i);
    }
  }
  return {};
}

}  // namespace jupiter::test
