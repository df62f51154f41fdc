// main() of every program: the command line, the start-up check, the
// process's own terminal and clock, the run, and the terminal restored on
// every path before anything is printed on standard error. Kept apart from
// the runner so that tests that run programs in-process do not pull in the
// real terminal.
#include "program/program_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/script_terminal.hpp"
#include "terminal/tty_terminal.hpp"
#include "program/exit_code.hpp"
#include "program/reason.hpp"
#include "program/status.hpp"

namespace jupiter {
namespace {

void say(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
}

std::optional<std::string_view> com1_variable() {
  const char* value = std::getenv("COM1");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// What main says on standard error after the terminal is restored.
void say_why(const ProgramInfo& info, const Runtime& runtime) {
  StopContext context{info.name, runtime.device_path, runtime.save_path, std::nullopt, runtime.baud};
  if (runtime.end.kind == ProgramEnd::Kind::error && runtime.end.number == number_of(ErrorNumber::no_port) &&
      is_port_in_use(runtime.end.os_error)) {
    context.lock_holder = port_lock_holder(runtime.device_path);
  }
  const std::string reason = stop_reason(runtime.end, context);
  if (!reason.empty()) say(stderr, reason + "\n");
}

// A script mode: no terminal, results on standard output, steps and
// reasons on standard error.
int run_script(const ProgramInfo& info, const Arguments& args, const std::string& device, const Program& script) {
  const std::string name(info.name);
  std::unique_ptr<ScriptTerminal> terminal = ScriptTerminal::open();
  if (!terminal) {
    say(stderr, name + ": no pipe for the signals\n");
    return kExitRefused;
  }
  SteadyClock clock;
  try {
    Console console(*terminal, clock);
    ScriptIo io{info.name, args, std::cout, std::cerr};
    Runtime runtime{console, device, args.command_line, nullptr, args.save_path};
    runtime.script = &io;
    runtime.baud = args.baud;
    runtime.reconnect = args.reconnect;
    int code = run_program(runtime, script);
    say_why(info, runtime);
    if (const int sig = terminal->end_signal(); sig != 0) {
      io.note("ended by signal " + std::to_string(sig) + " before it was done");
      code = 128 + sig;
    }
    return code;
  } catch (const std::exception& e) {
    say(stderr, name + ": internal error: " + e.what() + "\n");
  } catch (...) {
    say(stderr, name + ": internal error: unknown exception\n");
  }
  return kExitInternal;
}

}  // namespace

int program_main(int argc, char** argv, const ProgramInfo& info, const Program& program, const Program& script) {
  const std::string name(info.name);
  const Arguments args = parse_arguments(info, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (args.action) {
    case Arguments::Action::help: say(stdout, help_text(info)); return kExitNormal;
    case Arguments::Action::version: say(stdout, version_text(info)); return kExitNormal;
    case Arguments::Action::usage_error:
      say(stderr, name + ": " + args.problem + "\n" + usage_line(info) + "\n");
      return kExitUsage;
    case Arguments::Action::run: break;
  }
  if (!args.save_path.empty() && is_terminal_file(args.save_path)) {
    say(stderr, name + ": --save " + args.save_path +
                    " is a terminal; the received bytes would reach it as they stand: save them to a file\n" +
                    usage_line(info) + "\n");
    return kExitUsage;
  }
  if (!startup_check()) return kExitRefused;
  if (args.script() && script && args.dry_run) return run_script(info, args, "", script);

  const DeviceChoice device = choose_device(args.device, com1_variable());
  if (device.path.empty()) {
    say(stderr, name + ": " + device.refusal + "\n");
    return kExitRefused;
  }
  if (is_own_terminal(device.path)) {
    say(stderr, name + ": " + device.path + " is the terminal this program runs on, not the receiver's serial port\n");
    return kExitRefused;
  }

  if (args.script() && script) return run_script(info, args, device.path, script);

  TtyTerminalOptions options;
  options.locate_cursor = !info.clears_screen;
  options.program = info.name;
  std::unique_ptr<TtyTerminal> tty = TtyTerminal::open(0, 1, options);
  if (!tty) return kExitRefused;  // TtyTerminal::open has said why on standard error
  SteadyClock clock;
  std::optional<Status> status;
  std::optional<Console> console;
  std::string fault;
  try {
    status.emplace(*tty, info.name, device.path, args.baud);
    console.emplace(*tty, clock);
    Runtime runtime{*console, device.path, args.command_line, nullptr, args.save_path};
    runtime.baud = args.baud;
    runtime.reconnect = args.reconnect;
    runtime.status = &*status;
    const int code = run_program(runtime, program);
    tty->finish(console->screen());
    say_why(info, runtime);
    if (tty->clipped()) say(stderr, clipped_notice(info.name) + "\n");
    return code;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  // The terminal first, so that the message lands on a restored terminal.
  if (console) {
    tty->finish(console->screen());
  } else {
    tty.reset();
  }
  say(stderr, name + ": internal error: " + fault + "\n");
  return kExitInternal;
}

}  // namespace jupiter
