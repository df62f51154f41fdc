// setnmea: switches the receiver to its binary protocol, then (unless the
// command line holds NAV) to NMEA, and shows the lines it sends until Esc.
#pragma once

#include <string_view>

#include "program/arguments.hpp"
#include "program/runtime.hpp"

namespace jupiter {

// Error locations of setnmea, 700-799: the check point at the end of each
// of its steps, 701-713 for steps 1-13 (see screen/errors.hpp).
enum SetnmeaLocation : int {
  kSetnmeaOpenDone = 701,          // 1: the link opened
  kSetnmeaLineEndsDone = 702,      // 2: two line ends
  kSetnmeaTitleDone = 703,         // 3: the title
  kSetnmeaTitleWaitDone = 704,     // 4: the 2-second wait
  kSetnmeaSettingDone = 705,       // 5: "Setting GPS Module ..."
  kSetnmeaBinaryDone = 706,        // 6: the switch to binary
  kSetnmeaNavFormatDone = 707,     // 7: " Set to NAV Format"
  kSetnmeaSwitchWaitDone = 708,    // 8: the 1-second wait
  kSetnmeaCounterResetDone = 709,  // 9: the attempt counter back to 0
  kSetnmeaDecisionDone = 710,      // 10: the NAV decision, on either of its two ways
  kSetnmeaNmeaDone = 711,          // 11: the switch to NMEA
  kSetnmeaSetToNmeaDone = 712,     // 12: " Set to NMEA"
  kSetnmeaDisplayPassDone = 713,   // 13: each pass of the display loop
};

// The NMEA-select message as it goes on the line: message ID 1331, flags 0,
// data words 0 0 1, with both checksums. A line end follows it on each try.
inline constexpr std::string_view kNmeaSelectMessage{
    "\xFF\x81\x33\x05\x03\x00\x00\x00\xCB\x78\x00\x00\x00\x00\x01\x00\xFF\xFF", 18};

// The whole program over `runtime`; ends by throwing ProgramEnd.
void setnmea(Runtime& runtime);

// setnmea --once [nav]: the same switch for a script (runtime.script set),
// proven, with no screen; exit 0 once proven, kExitNotSwitched past
// --timeout.
void setnmea_once(Runtime& runtime);

// The command line: an optional device, the NAV word, --help, --version.
inline constexpr ProgramInfo kSetnmeaInfo{
    "setnmea",
    "Switches a Jupiter GPS receiver to its binary protocol, then (without NAV) to NMEA,\n"
    "and shows the NMEA sentences it sends.",
    "Keys: Esc ends the program once a sentence has been shown; Ctrl-C ends it at any time.", false, true, false, true};

}  // namespace jupiter
