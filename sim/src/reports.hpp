// What the simulated receiver sends of its own accord: NMEA sentences in NMEA
// mode, binary messages 1000 (position) and 1002 (channel summary) in binary
// mode. The contents are plausible, not a navigation solution: a receiver
// standing still near Utrecht with eight satellites in view, the time of day
// taken from the system clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "link/message.hpp"

namespace jupiter::sim {

// The NMEA checksum: XOR of the bytes between '$' and '*'.
std::uint8_t nmea_checksum(const std::string& body);

// "$" body "*" checksum CR LF.
std::string nmea_sentence(const std::string& body);

// One second's sentences for UTC time `t`: RMC first (so that a reader that
// takes one line now and then meets it early), then GGA, GSA and two GSV.
// With `lower_case` the sentences are in lower case, checksums computed on
// what is sent.
std::vector<std::string> nmea_report(std::time_t t, bool lower_case);

// One second's binary messages for UTC time `t`, `count` being the number of
// reports sent so far. Unless `control_bytes` is set, no byte of them is
// 0x0D or 0x1A; with it, both occur in each report.
std::vector<Message> binary_report(std::time_t t, std::uint16_t count, bool control_bytes);

}  // namespace jupiter::sim
