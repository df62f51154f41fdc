// The program runner: every way a program ends comes through here.
//
// A program function ends by throwing ProgramEnd (error_stop, normal_end,
// break_end) or by returning, which counts as a normal end. run_program turns
// the end into the error report and the exit code and closes the link on
// every path, also when something unforeseen propagates. program_main adds
// the process's own terminal and clock and restores the terminal before
// anything is printed on standard error.
#include "link/program.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <memory>
#include <optional>
#include <string>

#include "console/ending.hpp"
#include "console/tty_terminal.hpp"

namespace jupiter {
namespace {

constexpr int kLocationNoLink = 901;       // the link factory gave no link
constexpr int kLocationOutOfMemory = 902;  // std::bad_alloc reached the runner

// Exit code for a failure that is no error number of the programs (an
// exception from the platform): EX_SOFTWARE of sysexits.
constexpr int kInternalFailureExitCode = 70;

// Closes the runtime's link when the runner leaves, whichever way it leaves.
class LinkCloser {
 public:
  explicit LinkCloser(Runtime& runtime) : runtime_(runtime) {}
  ~LinkCloser() {
    if (runtime_.link) runtime_.link->close();
  }
  LinkCloser(const LinkCloser&) = delete;
  LinkCloser& operator=(const LinkCloser&) = delete;

 private:
  Runtime& runtime_;
};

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

// A link the runtime already holds (set up by whoever built the runtime) is
// the program's link; otherwise the device is opened now.
SerialLink& Runtime::open_link() {
  if (link) return *link;
  link = SerialLink::open(console, device_path);
  if (!link) error_stop(68, kLocationNoLink);
  return *link;
}

int run_program(Runtime& runtime, const Program& program) {
  LinkCloser closer(runtime);
  // The pending error slot starts empty for every run.
  clear_pending_error();
  ProgramEnd end;
  try {
    // A break request typed before the program starts ends it here.
    runtime.console.break_check();
    program(runtime);
  } catch (const ProgramEnd& e) {
    end = e;
  } catch (const std::bad_alloc&) {
    clear_pending_error();
    end = ProgramEnd{ProgramEnd::Kind::error, 14, kLocationOutOfMemory};
  }
  if (end.kind == ProgramEnd::Kind::error) {
    // No further error is raised while the program ends: a failure while
    // writing the report leaves the report unfinished, nothing more.
    try {
      write_error_report(runtime.console, end);
    } catch (const ProgramEnd&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return exit_code(end);
}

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
