// Whether a line read from the receiver is a whole NMEA sentence of a given
// type with a good checksum: the proof that the receiver talks NMEA.
//
// A sentence is '$', the address (talker and type, "GPRMC"), comma-separated
// fields, '*' and two hexadecimal digits of the XOR of the bytes between '$'
// and '*'. Lines read up to a 0x0D begin with the 0x0A of the line before,
// so bytes before the '$' are allowed; nothing but blanks after the digits.
#pragma once

#include <string_view>

namespace jupiter {

// True when `line` holds a sentence whose address ends with `type` ("RMC")
// and whose checksum is right.
bool is_good_sentence(std::string_view line, std::string_view type);

}  // namespace jupiter
