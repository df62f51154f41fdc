// term_probe: a small program on a TtyTerminal, for the end-path tests.
//
//   term_probe <mode>
//
// Draws a screen, writes "ready" to descriptor 3 (if open), then, by mode:
//   normal     ends at the first key
//   signal     ends when a signal asks it to (end_requested)
//   break      ends at Ctrl-C (break_requested)
//   exception  throws at the first key; the exception leaves the
//              terminal's scope and is caught in main (exit 3)
//   terminate  throws at the first key with nothing to catch it
//   crash      raises SIGSEGV at the first key
//   stubborn   writes "asked" to descriptor 3 at the first end request and
//              goes on waiting (only a second signal ends it)
//   keys       shows each key text in hexadecimal on row 12; Ctrl-C ends it
//   status     shows a status line, ends at Ctrl-C or an end request
//   flood      redraws the whole screen, different each time, as fast as the
//              terminal takes it, until a signal asks it to end
// Every clean end goes through finish() with the cursor at row 3, column 5.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "screen/ending.hpp"
#include "terminal/tty_terminal.hpp"
#include "support/bytes.hpp"

namespace {

using jupiter::Cell;
using jupiter::Screen;
using jupiter::TtyTerminal;

void tell(const char* what) {
  const std::string line = std::string(what) + "\n";
  [[maybe_unused]] const ssize_t r = ::write(3, line.data(), line.size());
}

void put(Screen& s, int row, int col, const std::string& text, std::uint8_t attr) {
  for (char ch : text) {
    if (col > jupiter::kCols) break;
    s.at(row, col++) = Cell{static_cast<std::uint8_t>(ch), attr, false};
  }
}

Screen drawing() {
  Screen s;
  for (auto& row : s.cells) row.fill(Cell{' ', 7, false});
  put(s, 1, 1, "term_probe", 15);
  put(s, 2, 1, "green", 2);
  put(s, 2, 7, "light red on blue", 0x1C);
  put(s, 2, 25, "blinking", 0x8E);
  std::string glyphs;
  for (int b = 0; b < 32; ++b) glyphs.push_back(static_cast<char>(b));
  put(s, 4, 1, glyphs, 7);
  put(s, 5, 1, "\x1b[2J\x7f\xb0\xb1\xb2\xdb\xc9\xcd\xbb\xe1\xe3", 11);
  s.cursor = {3, 5};
  return s;
}

// One wait of the loop. A signal asking the program to end ends the wait
// (ProgramEnd); the probe's loops look at end_requested() themselves.
void wait_once(TtyTerminal& t) {
  try {
    t.wait(std::nullopt);
  } catch (const jupiter::ProgramEnd&) {
  }
}

std::optional<jupiter::Text> next_key(TtyTerminal& t) {
  for (;;) {
    if (auto k = t.take_key()) return k;
    if (t.end_requested()) return std::nullopt;
    wait_once(t);
  }
}

int run(const std::string& mode) {
  auto term = TtyTerminal::open(0, 1);
  if (!term) return 2;
  Screen s = drawing();
  term->present(s, true);
  tell("ready");

  if (mode == "normal" || mode == "exception" || mode == "terminate" || mode == "crash") {
    next_key(*term);
    if (mode == "exception") throw std::runtime_error("unexpected");
    if (mode == "terminate") {
      throw 42;  // main catches only std::runtime_error: std::terminate
    }
    if (mode == "crash") ::raise(SIGSEGV);
  } else if (mode == "signal") {
    while (!term->end_requested()) wait_once(*term);
  } else if (mode == "break") {
    while (!term->break_requested()) wait_once(*term);
  } else if (mode == "stubborn") {
    while (!term->end_requested()) wait_once(*term);
    tell("asked");
    for (;;) ::pause();
  } else if (mode == "status") {
    term->set_status("term_probe status: Ctrl-C ends it");
    while (!term->break_requested() && !term->end_requested()) {
      term->present(s, false);
      wait_once(*term);
    }
  } else if (mode == "flood") {
    for (int n = 0; !term->end_requested(); ++n) {
      for (int row = 6; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
          s.at(row, col) = Cell{static_cast<std::uint8_t>(0x80 + (row + col + n) % 0x7f), static_cast<std::uint8_t>(1 + (row + n) % 15), false};
        }
      }
      term->present(s, true);
    }
  } else if (mode == "keys") {
    int row = 12;
    while (!term->break_requested()) {
      if (auto k = term->take_key()) {
        put(s, row, 1, "key " + jupiter::support::hex(*k), 14);
        row = row >= 24 ? 12 : row + 1;
        term->present(s, false);
      } else {
        wait_once(*term);
      }
    }
  } else {
    return 2;
  }
  term->finish(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    return run(argv[1]);
  } catch (const std::runtime_error&) {
    return 3;
  }
}
