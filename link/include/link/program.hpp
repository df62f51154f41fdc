// The small runtime a program runs over: its console, the device standing
// for COM1, its command line and its one serial link. A whole program is a
// function of a Runtime, so tests run it in-process on a MemoryTerminal
// against a pseudo-terminal; main() only builds the real runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console/console.hpp"
#include "link/serial_link.hpp"

namespace jupiter {

struct Runtime {
  Console& console;
  std::string device_path;   // the device standing for COM1
  std::string command_line;  // the arguments, joined by blanks
  std::unique_ptr<SerialLink> link;

  // The program's link: the one already held, else device_path opened now
  // (error 68 on failure).
  SerialLink& open_link();
};

using Program = std::function<void(Runtime&)>;

// Runs `program` until it ends (ProgramEnd): writes the error report of an
// error end, closes the link and returns the exit code. Running out of
// memory ends the program with error 14.
int run_program(Runtime& runtime, const Program& program);

// main() of a program: start-up check, the process's terminal and clock,
// run_program, the terminal restored on every path. Returns the exit code.
int program_main(int argc, char** argv, const Program& program);

}  // namespace jupiter
