// The small runtime a program runs over: its console, the device standing
// for COM1, its command line and its one serial link. A whole program is a
// function of a Runtime, so tests run it in-process on a MemoryTerminal
// against a pseudo-terminal; main() (program/program_main.hpp) only builds
// the real runtime.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "console/console.hpp"
#include "screen/ending.hpp"
#include "link/serial_link.hpp"
#include "program/status.hpp"

namespace jupiter {

struct Arguments;

// What a script mode has besides the runtime: its options, standard output
// for its results and standard error for its steps and reasons.
struct ScriptIo {
  std::string_view program;  // "setnmea"
  const Arguments& arguments;
  std::ostream& out;
  std::ostream& err;

  // "setnmea: LINE" on standard error.
  void note(std::string_view line) const;
  // LINE on standard output, flushed at once (a script reads it as it comes).
  void print(std::string_view line) const;
};

// Error locations of the program runner, 900-999 (see screen/errors.hpp).
enum ProgramLocation : int {
  kProgramOutOfMemory = 902,  // std::bad_alloc reached the runner: error 14
};

struct Runtime {
  explicit Runtime(Console& c, std::string device = {}, std::string words = {},
                   std::unique_ptr<SerialLink> held_link = nullptr, std::string save = {})
      : console(c),
        device_path(std::move(device)),
        command_line(std::move(words)),
        link(std::move(held_link)),
        save_path(std::move(save)) {}

  Console& console;
  std::string device_path;   // the device standing for COM1
  std::string command_line;  // the words of the command line but the device, joined by blanks
  std::unique_ptr<SerialLink> link;
  std::string save_path;     // hexread --save: the file that gets every received byte, "" for none
  int baud = 9600;           // --baud: the line speed the link is opened at
  bool reconnect = false;    // --reconnect: wait for a device that went away to come back
  ProgramEnd end{};          // how the last run_program ended
  Status* status = nullptr;   // the status line, if the program has one
  ScriptIo* script = nullptr;        // a script mode's options and output, else none

  // What the program is doing and which keys end it, on the status line
  // (program/status.hpp); nothing without one.
  void show_status(std::string_view doing, std::string_view keys) {
    if (status != nullptr) status->show(doing, keys);
  }
  // The same with an attempt count, `counter` to start with; the
  // handshake counts on (send_until_marker).
  void show_status_count(std::string_view doing, std::int16_t counter, std::string_view keys) {
    if (status != nullptr) status->show_count(doing, counter, keys);
  }

  // The program's link: the one already held, else device_path opened now
  // (SerialLink::open ends the program with error 68 when it cannot).
  SerialLink& open_link();
};

using Program = std::function<void(Runtime&)>;

// Runs `program` until it ends (ProgramEnd, or returning: a normal end),
// writes the error report of an error end on the screen, closes the link,
// keeps the end in runtime.end and returns the exit code. Running out of
// memory ends the program with error 14.
int run_program(Runtime& runtime, const Program& program);

// Writes the error report of an error end ("Error 6 at pgm-ctr: 350") on the
// console: colour 7, a fresh row, wrapping without the line-fit rule, no
// break check, no line end. Does nothing for other ends.
void write_error_report(Console& console, const ProgramEnd& end);

}  // namespace jupiter
