// What the simulated receiver sends of its own accord: NMEA sentences in NMEA
// mode; in binary mode, once a second, messages 1108 (UTC time mark), 1000
// (position) and 1002 (channel summary), 252 bytes as in the recorded
// capture of a real receiver. The contents are plausible, not a navigation
// solution: a receiver standing still near Utrecht with eight satellites in
// view, the time of day taken from the system clock. From second to second
// the time, the counters, the position, the clock and the signal levels
// change; their small wander is a pure function of the report's number, so
// that every report can be made again in a test. Every binary field is
// written through the protocol library's layouts (protocol/layout.hpp), the
// table the monitor decodes with.
//
// Line ends in binary output: a program reading lines from it meets a 0x0D
// about every 110 bytes and a 0x1A every few seconds, as from the real
// receiver (whose 0x0D came from its date and its GPS-UTC offset, both 13,
// at the time of the capture). Here two words carry 13 in every report:
// satellite 13 on a channel of 1002 and the EHVE of 1000 (13 cm/s); the
// rest comes by chance from the changing words and the checksums. Now and
// then a 0x1A follows a 0x0D, as it does from a real receiver, so that a
// line read from binary output begins with 0x1A (--sub-line makes such
// lines on purpose, in every answer and sentence).
//
// The sky is one table: the satellites of 1002's channels, of 1003 and of
// the GSA and GSV sentences.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "codec/message.hpp"

namespace jupiter::sim {

// One second's sentences for UTC time `t`: RMC first (so that a reader that
// takes one line now and then meets it early), then GGA, GSA and two GSV.
// With `lower_case` the sentences are in lower case, checksums computed on
// what is sent.
std::vector<std::string> nmea_report(std::time_t t, bool lower_case);

// One second's binary messages (1108, 1000, 1002) for UTC time `t`, `count`
// being the number of reports sent before. With `control_bytes`, messages
// 1000 and 1002 each hold both a 0x0D and a 0x1A in every report.
std::vector<Message> binary_report(std::time_t t, std::uint32_t count, bool control_bytes);

// 1003, visible satellites: the sky's satellites with their azimuth and
// elevation, and the DOPs the GSA sentence shows. Sent when asked for (a
// query, flag Q).
Message visible_satellites(std::uint32_t count);

// 1011, receiver ID: sent once when the receiver is ready for input, at
// start-up (in binary mode) and after a restart.
Message receiver_id(std::uint32_t count, std::uint16_t sequence);

// The first place in `bytes` where a 0x1A stands right after a 0x0D or a
// 0x1A, so that a line read from them would begin with 0x1A; npos if none.
std::size_t sub_line_start(std::string_view bytes);

}  // namespace jupiter::sim
