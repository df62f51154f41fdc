// main() of every program: the start-up check, the process's own terminal
// and clock, the run, and the terminal restored on every path before
// anything is printed on standard error. Kept apart from the runner so that
// tests that run programs in-process do not pull in the real terminal.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "console/ending.hpp"
#include "console/tty_terminal.hpp"
#include "link/program.hpp"

namespace jupiter {
namespace {

// Exit code for a failure that is no error number of the programs (an
// exception from the platform): EX_SOFTWARE of sysexits.
constexpr int kInternalFailureExitCode = 70;

// The arguments after the program name, joined by single blanks, with
// leading blanks removed.
std::string joined_arguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line += argv[i];
  }
  const auto first = line.find_first_not_of(' ');
  return first == std::string::npos ? std::string{} : line.substr(first);
}

}  // namespace

int program_main(int argc, char** argv, const Program& program) {
  if (!startup_check()) return kRefusalExitCode;
  std::unique_ptr<TtyTerminal> tty = TtyTerminal::open(0, 1);
  if (!tty) return 1;  // TtyTerminal::open has said why on standard error
  SteadyClock clock;
  std::optional<Console> console;
  std::string message;
  try {
    console.emplace(*tty, clock);
    Runtime runtime{*console, com1_path(), joined_arguments(argc, argv), nullptr};
    const int code = run_program(runtime, program);
    tty->finish(console->screen());
    return code;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  // The terminal first, so that the message lands on a restored terminal.
  if (console) {
    tty->finish(console->screen());
  } else {
    tty.reset();
  }
  std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", message.c_str());
  return kInternalFailureExitCode;
}

}  // namespace jupiter
