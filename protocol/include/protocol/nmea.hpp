// NMEA 0183 sentences: "$", the address (talker and type), comma-separated
// fields, "*" and two hexadecimal digits of the XOR of the bytes between "$"
// and "*", then CR LF. The receiver sends GGA, GSA, GSV, RMC and VTG and a
// few proprietary sentences ("$P" and a maker's code, e.g. $PRWIRID); any
// sentence is split into its talker, type and fields, and the five above are
// also read into their values.
//
// Pure: text in, values out. Nothing here trusts a sentence: a missing or
// empty field reads as absent, a number that does not parse as absent, and a
// sentence whose checksum is BAD is still split (the caller decides not to
// show its values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jupiter::protocol {

// XOR of the bytes of `body` (what stands between '$' and '*').
std::uint8_t nmea_checksum(std::string_view body);
// "$" body "*" checksum CR LF.
std::string nmea_sentence(std::string_view body);

struct Sentence {
  enum class Checksum { ok, bad, missing };
  std::string talker;  // "GP"; "P" for a proprietary sentence
  std::string type;    // "RMC"; for a proprietary one the rest of its address ("RWIRID")
  std::vector<std::string> fields;  // the fields after the address
  Checksum checksum = Checksum::missing;
  std::uint8_t given = 0;     // the checksum the sentence carries
  std::uint8_t computed = 0;  // the checksum of its bytes
  bool ok() const { return checksum == Checksum::ok; }
};

// Splits a sentence: `line` from its '$' up to its line end (CR LF, LF or
// none). nullopt when it does not begin with '$' or has no address of at
// least two characters.
std::optional<Sentence> parse_sentence(std::string_view line);
// The same split into `out`, reusing the room its strings and fields hold,
// so that a caller that parses sentence after sentence into one Sentence
// allocates nothing once it has had room for them. False where
// parse_sentence gives nullopt (`out` then holds no sentence to use).
bool parse_sentence(std::string_view line, Sentence& out);

// Whether a line read from the receiver holds a whole sentence whose address
// ends with `type` ("RMC") and whose checksum is right: the proof that the
// receiver talks NMEA. Lines read up to a 0x0D begin with the 0x0A of the
// line before, so bytes before the '$' are allowed; nothing but blanks and
// line ends after the checksum digits.
bool is_good_sentence(std::string_view line, std::string_view type);

struct NmeaTime {
  int hour = 0, minute = 0;
  double second = 0;
};
struct NmeaDate {
  int day = 0, month = 0, year = 0;  // year in full: 2000 + yy
};

// GGA: time, position and fix data.
struct Gga {
  std::optional<NmeaTime> time;
  std::optional<double> latitude, longitude;  // degrees, north and east positive
  int quality = 0;                            // 0 no fix, 1 GPS, 2 DGPS, ...
  std::optional<int> satellites;              // in use
  std::optional<double> hdop, altitude, geoid_separation;  // -, m above the geoid, m
};
// RMC: recommended minimum data.
struct Rmc {
  std::optional<NmeaTime> time;
  bool active = false;  // status A (valid); V is a warning
  std::optional<double> latitude, longitude;
  std::optional<double> speed_knots, course;  // knots, degrees true
  std::optional<NmeaDate> date;
};
// GSA: DOP and the satellites in use.
struct Gsa {
  char mode = 0;   // M manual, A automatic
  int fix = 0;     // 1 none, 2 2-D, 3 3-D
  std::vector<int> prns;  // in use, empty fields left out
  std::optional<double> pdop, hdop, vdop;
};
// GSV: satellites in view, four a sentence.
struct SatelliteInView {
  int prn = 0;
  std::optional<int> elevation, azimuth, snr;  // degrees, degrees, dB-Hz
};
struct Gsv {
  int total = 0, number = 0, in_view = 0;  // sentences in the set, this one's number, satellites in view
  std::vector<SatelliteInView> satellites;
};
// VTG: course and speed over ground.
struct Vtg {
  std::optional<double> course_true, course_magnetic, speed_knots, speed_kmh;
};

// Each reads a sentence of its type (any talker); nullopt for another type.
std::optional<Gga> read_gga(const Sentence& s);
std::optional<Rmc> read_rmc(const Sentence& s);
std::optional<Gsa> read_gsa(const Sentence& s);
std::optional<Gsv> read_gsv(const Sentence& s);
std::optional<Vtg> read_vtg(const Sentence& s);
// GSA and GSV into `out`, reusing its list's room; false for another type.
bool read_gsa(const Sentence& s, Gsa& out);
bool read_gsv(const Sentence& s, Gsv& out);

}  // namespace jupiter::protocol
