// The command line of jupiter-sim: the receiver's behaviour and the test
// scenarios, and the program to run against it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jupiter::sim {

struct Options {
  std::string device;         // speak on this device instead of a new pty
  std::string log_path;       // JSON lines of what is received
  double rate = 960;          // bytes a second; 0 means as fast as possible
  bool rate_given = false;    // --rate given; else the rate follows --baud
  int baud = 9600;            // the receiver's line speed
  double interval = 1;        // seconds between periodic reports
  int ignore = 0;             // mode-switch commands not answered at first
  int ignore_select = 0;      // NMEA-select messages not answered at first
  bool never_answer = false;  // no command is ever answered
  bool lower_case = false;    // answers and sentences in lower case
  bool sub_line = false;      // each answer and each sentence begins a line with 0x1A
  std::string early;          // sent at start, before a program opens the port
  double drop_after = 0;      // close the line after this many seconds; 0: never
  std::string link;           // also name the pty by this symbolic link (COM1 with run)
  double unplug = 0;          // pull the pty after a program had it this long; 0: never
  double unplug_for = 1;      // and bring it back under the same link this much later
  int unplug_times = 0;       // pull it this many times at most; 0: as often as the run lasts
  std::string sent_path;      // every byte put on the line, raw, in order
  bool control_bytes = false; // binary messages hold 0x0D and 0x1A bytes
  bool quiet_binary = false;  // nothing periodic in binary mode
  bool firmware_checksums = false;  // checksums 0 and 0x8000 rejected, as the receiver's firmware does
  std::string replay_path;    // binary mode replays the messages of this capture; implies start_binary
  bool start_binary = false;  // start in binary mode
  bool help = false;
  bool version = false;
  std::vector<std::string> run;  // PROGRAM and its arguments after "run"
};

// Parses argv; on a bad command line returns nothing and sets `error`.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

// The --help text.
std::string help_text();

// TEXT of --early with \r \n \t \\ and \xHH taken as the bytes they name.
std::optional<std::string> unescape(const std::string& text);

}  // namespace jupiter::sim
