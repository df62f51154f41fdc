// The program runner: every way a program ends comes through here.
//
// A program function ends by throwing ProgramEnd (error_stop, normal_end,
// break_end, output_failed_end) or by returning, which counts as a normal end.
// run_program writes the error report, keeps the end for main and closes the
// link on every path, also when something unforeseen propagates.
#include "program/runtime.hpp"

#include <memory>
#include <new>
#include <string>

#include "program/exit_code.hpp"

namespace jupiter {
namespace {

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

}  // namespace

void ScriptIo::note(std::string_view line) const {
  err << program << ": " << line << '\n' << std::flush;
}

void ScriptIo::print(std::string_view line) const { out << line << '\n' << std::flush; }

// A link the runtime already holds (set up by whoever built the runtime) is
// the program's link; otherwise the device is opened now.
SerialLink& Runtime::open_link() {
  if (!link) {
    LinkSettings settings;
    settings.baud = baud;
    link = SerialLink::open(console.loop(), device_path, settings);
  }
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
    end = ProgramEnd{ProgramEnd::Kind::error, number_of(ErrorNumber::no_memory), kProgramOutOfMemory, 0};
  }
  runtime.end = end;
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

void write_error_report(Console& console, const ProgramEnd& end) {
  if (end.kind != ProgramEnd::Kind::error) return;
  console.set_color(7);
  console.end_line();
  Text report = "Error " + std::to_string(end.number);
  if (end.location != 0) report += " at pgm-ctr: " + std::to_string(end.location);
  console.write_wrapped(report);
  console.present();
}

}  // namespace jupiter
