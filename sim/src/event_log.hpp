// What the simulator received, kept for the summary of `jupiter-sim run` and
// written, when asked, as one JSON object a line:
//   {"time":1.204,"event":"message","id":1331,"n":3,"flags":0,"flag_letters":"",
//    "sequence":0,"header_checksum":30923,"header":"OK","data":[0,0,1],
//    "data_checksum":65535,"data_check":"OK","hex":"FF 81 ..."}
//   {"time":0.100,"event":"mode_switch","hex":"40 40 57 62 01 34 0D 0A"}
//   {"time":0.200,"event":"garbage","length":2,"hex":"41 42"}
//   {"time":0.300,"event":"mode","mode":"binary","cause":"mode_switch"}
// "time" is seconds since the simulator started. "header" and "data_check"
// are "OK" or "BAD"; "data_check" is "NONE" when the message has no data
// checksum (N is 0, or the header is BAD and its data was not read).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "codec/decoder.hpp"

namespace jupiter::sim {

std::string hex_dump(std::string_view bytes);
std::string json_string(std::string_view s);
// The fields of a received event, without braces or time.
std::string json_fields(const StreamEvent& e);

class EventLog {
 public:
  // `file` may be null: then only the summary is kept.
  explicit EventLog(std::FILE* file) : file_(file) {}

  void received(const StreamEvent& e, double time);
  // An answer the receiver gave to a request (ACK or NAK), and why a NAK:
  //   {"time":2.1,"event":"answer","id":1331,"answer":"ACK","identifier":0}
  // It has its line in the summary too.
  void answered(std::uint16_t id, std::string_view answer, unsigned identifier, std::string_view why, double time);
  // Something the receiver did that the summary shows too (a restart, a
  // message sent on request): `line` for the summary, `fields` for the log.
  void did(const std::string& line, const std::string& fields, double time);
  // Any other event: `fields` is a JSON fragment such as "\"event\":\"drop\"".
  void note(const std::string& fields, double time);

  // One line per received event and answer given, identical neighbours
  // counted together.
  std::string summary() const;

 private:
  void write(const std::string& fields, double time);
  void add_line(std::string line);

  std::FILE* file_;
  std::vector<std::string> lines_;  // summary lines, in order
  std::vector<int> repeats_;
};

// The summary line of one received event.
std::string describe(const StreamEvent& e);

}  // namespace jupiter::sim
