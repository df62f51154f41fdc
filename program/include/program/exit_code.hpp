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
// | 10           | a script mode: the switch was not proven within --timeout       |
// | 11           | sendbin --send/--file: the receiver answered a message with NAK |
// | 12           | sendbin --send/--file: no acknowledgement came within --timeout |
// | 13           | sendbin --send/--file: a message line that cannot be sent       |
// | 66           | sendbin --file: the file cannot be read                         |
// | 128 + signal | a script mode ended by SIGTERM, SIGHUP, SIGINT or SIGQUIT       |
// | signal       | any other fatal signal ends the process as that signal would,   |
// |              | after the terminal is restored                                  |
#pragma once

#include "screen/ending.hpp"

namespace jupiter {

enum ExitCode : int {
  kExitNormal = 0,
  kExitRefused = 1,
  kExitUsage = 2,
  kExitInternal = 70,    // EX_SOFTWARE of sysexits
  kExitSaveFailed = 74,  // EX_IOERR of sysexits
  // The script modes' own outcomes, clear of every error number.
  kExitNotSwitched = 10,  // the switch was not proven within --timeout
  kExitNak = 11,          // a message was answered with NAK
  kExitNoAnswer = 12,     // a requested acknowledgement did not come within --timeout
  kExitBadLine = 13,      // a message line that cannot be sent; nothing was sent
  kExitNoInput = 66,      // EX_NOINPUT of sysexits: --file cannot be read
};

// The exit code of a program end: kExitNormal for a normal end and a break
// request, the error number for an error stop, kExitSaveFailed for a failed
// save, a script mode's own code for its end.
int exit_code(const ProgramEnd& end);

// Tries to obtain the working memory a program needs. On failure writes
// "Program too big" (no line end) to standard output and returns false; the
// program then exits with kExitRefused.
bool startup_check();

}  // namespace jupiter
