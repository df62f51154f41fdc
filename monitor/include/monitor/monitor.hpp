// jupiter-mon: a live, decoded view of the receiver.
//
// Interactive (a terminal): the 25x80 screen of view.hpp, kept up to date
// from every frame the receiver sends, in binary or NMEA mode. Keys: n
// switches the receiver to NMEA and b to binary, with setnmea's handshakes
// (the mode-switch command until a line holding "@@", then for n the
// NMEA-select message until a sentence holding "RMC", one attempt every
// 0.3 s, bytes dropped for want of room forgiven while they run); p pauses
// the display while receiving goes on; q, Esc and Ctrl-C end it.
//
// Script mode (--json): one JSON object a line on standard output for every
// frame (monitor/json.hpp), no terminal needed, from the device until a
// signal ends it, or from a recording (--read FILE) until its end. Output
// that stops being read ends it quietly with exit code 0.
#pragma once

#include <string>

#include "program/arguments.hpp"
#include "program/runtime.hpp"

namespace jupiter {

// Error locations of jupiter-mon, 1000-1099 (see screen/errors.hpp).
enum MonitorLocation : int {
  kMonitorAfterOpen = 1001,
  kMonitorPass = 1002,      // once per pass of the main loop
  kMonitorAttempt = 1003,   // a mode switch's attempt counter passes 32767
};

// The interactive program over `runtime`; ends by throwing ProgramEnd.
void jupiter_mon(Runtime& runtime);

// --json on the device of `runtime`, a script mode (its console draws
// nothing, program/program_main.hpp); ends by throwing ProgramEnd.
void jupiter_mon_json(Runtime& runtime);

// --json --read FILE: decodes the recording at `path` onto standard output.
// Returns the exit code: 0 at its end (or when the output stops being read),
// 66 when the file cannot be read (with a line on standard error).
int jupiter_mon_read(const std::string& path);

inline constexpr ProgramInfo kMonitorInfo{
    .name = "jupiter-mon",
    .purpose = "Shows what a Jupiter GPS receiver sends, decoded: position, channels, line figures\n"
               "and every frame, in binary or NMEA mode.",
    .keys = "Keys: n switches the receiver to NMEA, b to binary, p pauses the display;\n"
            "q, Esc or Ctrl-C ends the program.",
    .clears_screen = true,
    .takes_json = true,
    .takes_reconnect = true};

}  // namespace jupiter
