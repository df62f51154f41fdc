#include "reports.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "codec/little_endian.hpp"
#include "protocol/layout.hpp"
#include "protocol/nmea.hpp"
#include "jupiter/version.hpp"

namespace jupiter::sim {

namespace {

struct Satellite {
  int prn, elevation, azimuth, snr;
};
// Satellite 13 is in view: as a word of 1002 it puts a 0x0D on the line in
// every binary report. 26 is not: it would put a 0x1A there as often
// (--control-bytes brings it in).
constexpr std::array<Satellite, 8> kSky{{{5, 30, 45, 38},
                                         {7, 67, 210, 45},
                                         {10, 12, 300, 33},
                                         {13, 45, 123, 42},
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

constexpr std::time_t kGpsEpoch = 315964800;  // 1980-01-06 in Unix time
constexpr std::time_t kLeapSeconds = 18;      // GPS time minus UTC
// The receiver's clock in 10 ms ticks. Its second byte steps every 2.56 s;
// from 0x1B it takes ten minutes to come round to 0x0D and 0x1A, so the
// first minutes of a run hold no bursts from it.
constexpr std::uint32_t kSetTimeStart = 0x401B00;
constexpr std::int32_t kClockBias = 123456;       // cm, at the first report
constexpr std::int32_t kClockDrift = 40;          // cm/s
constexpr std::uint16_t kEhve = 13;               // cm/s; see the file comment
constexpr std::uint16_t kChannelTracked = protocol::m1002::kUsed | protocol::m1002::kEphemeris | protocol::m1002::kValid;

// A number from -range to range for report `count` and field `field`: the
// wander of a changing word, the same every time it is asked for.
std::int32_t wander(std::uint32_t count, std::uint32_t field, std::int32_t range) {
  std::uint64_t x = (static_cast<std::uint64_t>(count) << 8 | field) + 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  const auto span = static_cast<std::uint64_t>(2 * range + 1);
  return static_cast<std::int32_t>(x % span) - range;
}

// Fields whose wander is drawn, each its own sequence.
enum Field : std::uint32_t {
  kLatitudeField = 1, kLongitudeField, kHeightField, kSpeedField, kCourseField, kClimbField, kEhpeField,
  kEvpeField, kEteField, kBiasField, kDriftField, kMarkField, kSnrField  // kSnrField + channel
};


}  // namespace

std::size_t sub_line_start(std::string_view bytes) {
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1A' && (bytes[i - 1] == '\r' || bytes[i - 1] == '\x1A')) return i;
  }
  return std::string_view::npos;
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
    out.push_back(protocol::nmea_sentence(b));
  }
  return out;
}

std::vector<Message> binary_report(std::time_t t, std::uint32_t count, bool control_bytes) {
  using namespace protocol;
  const std::tm tm = utc(t);
  const std::time_t gps = t - kGpsEpoch + kLeapSeconds;
  const auto week = gps / 604800;
  const auto seconds_of_week = gps % 604800;
  const std::uint32_t set_time = kSetTimeStart + 100 * count;
  const std::int32_t drift = kClockDrift + wander(count, kDriftField, 8);
  const std::int64_t bias = kClockBias + static_cast<std::int64_t>(kClockDrift) * count + wander(count, kBiasField, 40);

  // 1108, UTC time mark; words 9-13 stay 0 (reserved).
  std::vector<std::uint16_t> mark(m1108::kDataWords, 0);
  put_raw(m1108::kSetTime, mark, set_time - 24);  // the mark's set time, just before
  put_raw(m1108::kSequence, mark, count);
  put_raw(m1108::kUtcSeconds, mark, (seconds_of_week - kLeapSeconds + 604800) % 604800);
  put_raw(m1108::kGpsUtcOffset, mark, kLeapSeconds);
  put_raw(m1108::kValid, mark, 1);
  put_raw(m1108::kWords18And19, mark, 500 + wander(count, kMarkField, 400));  // a mark offset, ns

  // 1000, geodetic position status.
  std::vector<std::uint16_t> pos(m1000::kDataWords, 0);
  put_raw(m1000::kSetTime, pos, set_time);
  put_raw(m1000::kSequence, pos, count);
  put_raw(m1000::kMeasurementSequence, pos, count);
  put_raw(m1000::kValidity, pos, 0);        // valid
  put_raw(m1000::kSolutionType, pos, 0x0004);  // 3-D
  put_raw(m1000::kUsed, pos, static_cast<std::int64_t>(kSky.size()));
  put_raw(m1000::kPolar, pos, 0);
  put_raw(m1000::kGpsWeek, pos, week);
  put_raw(m1000::kGpsSeconds, pos, seconds_of_week);
  put_raw(m1000::kGpsNanoseconds, pos, 0);
  put_raw(m1000::kDay, pos, tm.tm_mday);
  put_raw(m1000::kMonth, pos, tm.tm_mon + 1);
  put_raw(m1000::kYear, pos, tm.tm_year + 1900);
  put_raw(m1000::kHour, pos, tm.tm_hour);
  put_raw(m1000::kMinute, pos, tm.tm_min);
  put_raw(m1000::kSecond, pos, tm.tm_sec);
  put_raw(m1000::kUtcNanoseconds, pos, 0);
  put_raw(m1000::kLatitude, pos, raw_of(m1000::kLatitude, kLatitude) + wander(count, kLatitudeField, 30));
  put_raw(m1000::kLongitude, pos, raw_of(m1000::kLongitude, kLongitude) + wander(count, kLongitudeField, 30));
  put_raw(m1000::kHeight, pos, raw_of(m1000::kHeight, kHeight + kGeoid) + wander(count, kHeightField, 150));
  put_value(m1000::kGeoidSeparation, pos, kGeoid);
  put_raw(m1000::kSpeed, pos, 2 + wander(count, kSpeedField, 2));
  put_raw(m1000::kCourse, pos, 3141 + wander(count, kCourseField, 3141));
  put_raw(m1000::kMagneticVariation, pos, control_bytes ? 26 : 0);
  put_raw(m1000::kClimb, pos, wander(count, kClimbField, 5));
  put_raw(m1000::kMapDatum, pos, 0);  // WGS-84
  put_raw(m1000::kEhpe, pos, 850 + wander(count, kEhpeField, 40));
  put_raw(m1000::kEvpe, pos, 1210 + wander(count, kEvpeField, 60));
  put_raw(m1000::kEte, pos, 30 + wander(count, kEteField, 3));
  put_raw(m1000::kEhve, pos, kEhve);
  put_raw(m1000::kClockBias, pos, bias);
  put_raw(m1000::kClockBiasDeviation, pos, 95);
  put_raw(m1000::kClockDrift, pos, drift);
  put_raw(m1000::kClockDriftDeviation, pos, 12);

  // 1002, channel summary: the sky on the first channels, the rest empty.
  std::vector<std::uint16_t> chan(m1002::kDataWords, 0);
  put_raw(m1002::kSetTime, chan, set_time);
  put_raw(m1002::kSequence, chan, count);
  put_raw(m1002::kMeasurementSequence, chan, count);
  put_raw(m1002::kGpsWeek, chan, week);
  put_raw(m1002::kGpsSeconds, chan, seconds_of_week);
  put_raw(m1002::kGpsNanoseconds, chan, 0);
  const Group& channels = *find_layout(1002)->group;
  for (std::size_t i = 0; i < kSky.size(); ++i) {
    const int prn = control_bytes && kSky[i].prn == 5 ? 26 : kSky[i].prn;
    put_raw(m1002::kStatus, chan, kChannelTracked, &channels, i);
    put_raw(m1002::kPrn, chan, prn, &channels, i);
    put_raw(m1002::kCno, chan, kSky[i].snr + wander(count, kSnrField + static_cast<std::uint32_t>(i), 2), &channels, i);
  }

  std::vector<Message> out{Message{1108, 0, std::move(mark)}, Message{1000, 0, std::move(pos)},
                           Message{1002, 0, std::move(chan)}};
  return out;
}

Message visible_satellites(std::uint32_t count) {
  using namespace protocol;
  VisibleSatellites v;
  v.sequence = static_cast<std::uint16_t>(count);
  // The DOPs the GSA sentence shows (PDOP 1.8, HDOP 1.0, VDOP 1.5).
  v.gdop = 2.0;
  v.pdop = 1.8;
  v.hdop = 1.0;
  v.vdop = 1.5;
  v.tdop = 0.9;
  v.visible = static_cast<std::uint16_t>(kSky.size());
  // The azimuth is a signed 16-bit count of 10^-4 radians, which reaches
  // only 187 degrees: an azimuth past 180 goes as its negative (210 as -150).
  for (std::size_t i = 0; i < kSky.size(); ++i) {
    const int azimuth = kSky[i].azimuth > 180 ? kSky[i].azimuth - 360 : kSky[i].azimuth;
    v.sets[i] = {static_cast<std::uint16_t>(kSky[i].prn), static_cast<double>(azimuth),
                 static_cast<double>(kSky[i].elevation)};
  }
  return Message{1003, 0, encode_visible(v, kSetTimeStart + 100 * count)};
}

Message receiver_id(std::uint32_t count, std::uint16_t sequence) {
  using namespace protocol;
  const ReceiverId id{"12", std::string("jupiter-sim ") + kVersion, "12-26-2026", "simulated"};
  return Message{1011, 0, encode_receiver_id(id, kSetTimeStart + 100 * count, sequence)};
}

}  // namespace jupiter::sim
