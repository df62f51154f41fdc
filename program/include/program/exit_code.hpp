// The exit codes of the programs, every one of them.
//
// | code         | when                                                           |
// |--------------|----------------------------------------------------------------|
// | 0            | a normal end, the break request, an end signal (TERM, HUP, INT) |
// | error number | an error stop: the number on the screen (5, 6, 9, 14, 15, 57, 62, 68, 69) |
// | 1            | a start-up refusal: no terminal, a terminal that cannot address |
// |              | the cursor, "Program too big", an empty COM1, the own terminal  |
// | 2            | a usage error: an unknown argument or option                    |
// | 70           | an internal fault caught at the top                             |
// | 74           | hexread --save cannot write its file                            |
// | signal       | any other fatal signal ends the process as that signal would,   |
// |              | after the terminal is restored                                  |
#pragma once

#include "console/ending.hpp"

namespace jupiter {

enum ExitCode : int {
  kExitNormal = 0,
  kExitRefused = 1,
  kExitUsage = 2,
  kExitInternal = 70,    // EX_SOFTWARE of sysexits
  kExitSaveFailed = 74,  // EX_IOERR of sysexits
};

// The exit code of a program end: kExitNormal for a normal end and a break
// request, the error number for an error stop, kExitSaveFailed for a failed
// save.
int exit_code(const ProgramEnd& end);

// Tries to obtain the working memory a program needs. On failure writes
// "Program too big" (no line end) to standard output and returns false; the
// program then exits with kExitRefused.
bool startup_check();

}  // namespace jupiter
