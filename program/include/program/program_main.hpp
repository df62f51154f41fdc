// main() of every program, in order:
//  1. --help, --version and usage errors (exit 2), before anything is opened;
//  2. the start-up check ("Program too big", exit 1);
//  3. the device: the argument, COM1 or /dev/ttyS0; an empty COM1 or the
//     program's own terminal is refused (exit 1);
//  4. the process's terminal and clock (no terminal: exit 1);
//  5. the run (program/runtime.hpp), then the terminal restored;
//  6. on standard error: the reason for an error stop or a failed save, and
//     a note when the terminal was too small to show the whole screen.
// A script mode takes steps 1 to 3 (no device for sendbin --dry-run), then
// runs without a terminal.
// Exit codes: program/exit_code.hpp.
#pragma once

#include "program/arguments.hpp"
#include "program/runtime.hpp"

namespace jupiter {

// `script`, if given, is the program's script mode (Arguments::script()):
// it runs over a ScriptTerminal, with no terminal needed, standard output
// for its results and standard error for its steps; an end signal makes the
// exit code 128 + its number.
int program_main(int argc, char** argv, const ProgramInfo& info, const Program& program,
                 const Program& script = {});

}  // namespace jupiter
