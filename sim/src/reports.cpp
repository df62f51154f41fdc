#include "reports.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace jupiter::sim {

namespace {

struct Satellite {
  int prn, elevation, azimuth, snr;
};
// PRNs 13 and 26 are left out: as words they would put 0x0D and 0x1A on the
// line; --control-bytes brings them in.
constexpr std::array<Satellite, 8> kSky{{{2, 45, 123, 42},
                                         {5, 30, 45, 38},
                                         {7, 67, 210, 45},
                                         {10, 12, 300, 33},
                                         {15, 55, 80, 44},
                                         {18, 20, 160, 36},
                                         {21, 38, 250, 40},
                                         {29, 8, 20, 30}}};

constexpr double kLatitude = 52.0853;  // degrees north
constexpr double kLongitude = 5.1261;  // degrees east
constexpr double kHeight = 12.3;       // metres above the geoid
constexpr double kGeoid = 47.0;        // geoid separation, metres

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  char buf[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// ddmm.mmmm (or dddmm.mmmm) of a positive angle in degrees.
std::string nmea_angle(double degrees, int degree_digits) {
  const int whole = static_cast<int>(degrees);
  const double minutes = (degrees - whole) * 60.0;
  return format("%0*d%07.4f", degree_digits, whole, minutes);
}

std::tm utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

void put32(std::vector<std::uint16_t>& w, std::uint32_t v) {  // low word first
  w.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
  w.push_back(static_cast<std::uint16_t>(v >> 16));
}

void put32s(std::vector<std::uint16_t>& w, std::int32_t v) { put32(w, static_cast<std::uint32_t>(v)); }

bool has_control_byte(const Message& m) {
  for (char c : m.bytes()) {
    if (c == '\r' || c == '\x1A') return true;
  }
  return false;
}

constexpr std::time_t kGpsEpoch = 315964800;  // 1980-01-06 in Unix time
constexpr std::time_t kLeapSeconds = 18;      // GPS time minus UTC

}  // namespace

std::uint8_t nmea_checksum(const std::string& body) {
  std::uint8_t x = 0;
  for (char c : body) x = static_cast<std::uint8_t>(x ^ static_cast<std::uint8_t>(c));
  return x;
}

std::string nmea_sentence(const std::string& body) {
  return "$" + body + format("*%02X\r\n", nmea_checksum(body));
}

std::vector<std::string> nmea_report(std::time_t t, bool lower_case) {
  const std::tm tm = utc(t);
  const std::string hms = format("%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string date = format("%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
  // A few centimetres of wander from second to second.
  const double jitter = 0.000002 * static_cast<double>(t % 7);
  const std::string lat = nmea_angle(kLatitude + jitter, 2) + ",N";
  const std::string lon = nmea_angle(kLongitude - jitter, 3) + ",E";

  std::vector<std::string> bodies;
  bodies.push_back("GPRMC," + hms + ",A," + lat + "," + lon + ",0.02,84.3," + date + ",,,A");
  bodies.push_back("GPGGA," + hms + "," + lat + "," + lon + format(",1,%02zu,1.0,%.1f,M,%.1f,M,,", kSky.size(),
                                                                   kHeight, kGeoid));
  std::string gsa = "GPGSA,A,3";
  for (std::size_t i = 0; i < 12; ++i) gsa += i < kSky.size() ? format(",%02d", kSky[i].prn) : std::string(",");
  bodies.push_back(gsa + ",1.8,1.0,1.5");
  const std::size_t pages = (kSky.size() + 3) / 4;
  for (std::size_t page = 0; page < pages; ++page) {
    std::string gsv = format("GPGSV,%zu,%zu,%02zu", pages, page + 1, kSky.size());
    for (std::size_t i = page * 4; i < page * 4 + 4 && i < kSky.size(); ++i) {
      const Satellite& s = kSky[i];
      gsv += format(",%02d,%02d,%03d,%02d", s.prn, s.elevation, s.azimuth, s.snr);
    }
    bodies.push_back(gsv);
  }
  std::vector<std::string> out;
  for (std::string& b : bodies) {
    if (lower_case) {
      for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out.push_back(nmea_sentence(b));
  }
  return out;
}

std::vector<Message> binary_report(std::time_t t, std::uint16_t count, bool control_bytes) {
  const std::tm tm = utc(t);
  const std::time_t gps = t - kGpsEpoch + kLeapSeconds;
  const auto week = static_cast<std::uint16_t>(gps / 604800);
  const auto seconds_of_week = static_cast<std::uint32_t>(gps % 604800);
  const auto set_time = static_cast<std::uint32_t>(4200000 + count);
  constexpr double kRadiansE8 = 1e8 * 3.14159265358979323846 / 180.0;

  // 1000, geodetic position status: words 6 to 54.
  std::vector<std::uint16_t> pos;
  put32(pos, set_time);
  pos.push_back(count);                                      // sequence number
  pos.push_back(count);                                      // measurement sequence number
  pos.push_back(0);                                          // solution valid
  pos.push_back(0x0004);                                     // solution type: 3-D
  pos.push_back(control_bytes ? 13 : 8);                     // measurements used
  pos.push_back(0);                                          // polar navigation
  pos.push_back(week);
  put32(pos, seconds_of_week);
  put32(pos, 0);                                             // GPS nanoseconds
  pos.push_back(static_cast<std::uint16_t>(tm.tm_mday));
  pos.push_back(static_cast<std::uint16_t>(tm.tm_mon + 1));
  pos.push_back(static_cast<std::uint16_t>(tm.tm_year + 1900));
  pos.push_back(static_cast<std::uint16_t>(tm.tm_hour));
  pos.push_back(static_cast<std::uint16_t>(tm.tm_min));
  pos.push_back(static_cast<std::uint16_t>(tm.tm_sec));
  put32(pos, 0);                                             // UTC nanoseconds
  put32s(pos, static_cast<std::int32_t>(std::lround(kLatitude * kRadiansE8)));
  put32s(pos, static_cast<std::int32_t>(std::lround(kLongitude * kRadiansE8)));
  put32s(pos, static_cast<std::int32_t>(std::lround((kHeight + kGeoid) * 100)));  // cm
  pos.push_back(static_cast<std::uint16_t>(std::lround(kGeoid * 100)));
  put32(pos, 2);                                             // ground speed, cm/s
  pos.push_back(1471);                                       // true course, mrad
  pos.push_back(control_bytes ? 26 : 0);                     // magnetic variation
  pos.push_back(0);                                          // climb rate
  pos.push_back(0);                                          // map datum: WGS-84
  put32(pos, 850);                                           // EHPE, cm
  put32(pos, 1210);                                          // EVPE, cm
  put32(pos, 30);                                            // ETE, cm
  pos.push_back(9);                                          // EHVE, cm/s
  put32s(pos, 123456);                                       // clock bias, cm
  put32(pos, 95);                                            // its deviation
  put32s(pos, -2500);                                        // clock drift, cm/s
  put32(pos, 12);                                            // its deviation

  // 1002, channel summary: words 6 to 50.
  std::vector<std::uint16_t> chan;
  put32(chan, set_time);
  chan.push_back(count);
  chan.push_back(count);
  chan.push_back(week);
  put32(chan, seconds_of_week);
  put32(chan, 0);
  for (std::size_t i = 0; i < 12; ++i) {
    if (i < kSky.size()) {
      int prn = kSky[i].prn;
      if (control_bytes && i == 0) prn = 13;
      if (control_bytes && i == 1) prn = 26;
      chan.push_back(0x001F);  // measurement used, ephemeris, valid
      chan.push_back(static_cast<std::uint16_t>(prn));
      chan.push_back(static_cast<std::uint16_t>(kSky[i].snr));
    } else {
      chan.push_back(0);
      chan.push_back(0);
      chan.push_back(0);
    }
  }

  std::vector<Message> out{Message{1000, 0, std::move(pos)}, Message{1002, 0, std::move(chan)}};
  if (!control_bytes) {
    // A counter or time byte may come out as 0x0D or 0x1A: nudge it by one.
    // Then move the nanoseconds (word 17 of 1000, word 12 of 1002) until the
    // data checksum holds neither.
    for (Message& m : out) {
      for (std::uint16_t& w : m.data) {
        for (unsigned shift : {0U, 8U}) {
          const unsigned b = (w >> shift) & 0xFFU;
          if (b == 0x0D || b == 0x1A) w = static_cast<std::uint16_t>(w + (1U << shift));
        }
      }
    }
    const std::size_t ns_word[] = {11, 7};
    for (std::size_t k = 0; k < out.size(); ++k) {
      for (int tries = 0; tries < 64 && has_control_byte(out[k]); ++tries) ++out[k].data[ns_word[k]];
    }
  }
  return out;
}

}  // namespace jupiter::sim
