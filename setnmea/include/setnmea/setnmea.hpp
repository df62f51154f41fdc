// setnmea: switches the receiver to its binary protocol, then (unless the
// command line holds NAV) to NMEA, and shows the lines it sends until Esc.
#pragma once

#include <string_view>

#include "link/program.hpp"

namespace jupiter {

// The NMEA-select message as it goes on the line: message ID 1331, flags 0,
// data words 0 0 1, with both checksums. A line end follows it on each try.
inline constexpr std::string_view kNmeaSelectMessage{
    "\xFF\x81\x33\x05\x03\x00\x00\x00\xCB\x78\x00\x00\x00\x00\x01\x00\xFF\xFF", 18};

// The whole program over `runtime`; ends by throwing ProgramEnd.
void setnmea(Runtime& runtime);

}  // namespace jupiter
