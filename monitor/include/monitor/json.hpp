// One JSON object a line for each frame, as jupiter-mon --json prints them:
// what gpspipe -w and jq users expect, one self-contained object per line,
// keys in snake case, values in the units named beside them.
//
//   {"class":"binary","offset":0,"id":1000,"name":"geodetic position status",
//    "words":55,"flags":"","identifier":0,"header":"OK","data":"OK",
//    "utc":"2005-06-13T20:42:19Z","fields":{"latitude":52.0626301,...},
//    "units":{"latitude":"deg",...}}
//   {"class":"nmea","offset":5292,"talker":"GP","type":"RMC","checksum":"OK",
//    "fields":["163404.00","A",...],"values":{"utc":"16:34:04.00",
//    "date":"2026-12-24","active":true,"latitude":52.0853083,...},
//    "units":{"latitude":"deg",...},"sentence":"$GPRMC,..."}
//   {"class":"mode_switch","offset":...,"text":"@@Wb OK"}
//   {"class":"garbage","offset":5292,"bytes":1}
//
// "offset" is the frame's first byte in the stream; "received" (live only)
// the UTC time it was received. A binary frame with a BAD checksum carries
// its header and verdicts but no "fields": its words are not data; a
// sentence with a BAD checksum has no "fields" or "values" either. GGA,
// RMC, GSA, GSV and VTG also carry their "values", read. Texts
// from the line are escaped so that every line is valid JSON (bytes outside
// ASCII as \u00XX, Latin-1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/splitter.hpp"

namespace jupiter::monitor {

// Appends the frame's object and a line feed to `out`. `received` is ""
// when the frame has no receive time (a recording).
void append_frame_json(std::string& out, const protocol::Frame& f, std::uint64_t offset, std::string_view received);

// `s` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view s);

}  // namespace jupiter::monitor
