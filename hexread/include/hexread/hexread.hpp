// hexread: shows every byte that arrives from the receiver as hexadecimal
// digits in colour 9, until Esc.
#pragma once

#include "program/arguments.hpp"
#include "program/runtime.hpp"

namespace jupiter {

// Error locations of hexread, 600-699: its check points (see
// screen/errors.hpp).
enum HexreadLocation : int {
  kHexreadAfterClear = 601,
  kHexreadAfterTitle = 602,
  kHexreadAfterOpen = 603,
  kHexreadAfterEnable = 604,
  kHexreadMainLoop = 605,   // once per pass, before the key read
  kHexreadAfterShow = 606,  // at the end of each run of show_arrivals
};

// The whole program over `runtime`; ends by throwing ProgramEnd.
void hexread(Runtime& runtime);

// The command line: an optional device, --save FILE, --reconnect, --help,
// --version.
inline constexpr ProgramInfo kHexreadInfo{
    "hexread", "Shows every byte that arrives from a Jupiter GPS receiver in hexadecimal.",
    "Keys: Esc or Ctrl-C ends the program.", true, false, true, false, false, false, true};

}  // namespace jupiter
