/*
 * Builds NMEA sentences, splits received ones into talker, type and fields, and reads the typed
 * content of GGA, RMC, GSA, GSV and VTG. parse_sentence records the state of the checksum but
 * accepts a sentence with a bad one, and the read functions do not look at it, so a caller who
 * cares has to test it in between. A blank or malformed field does not fail the sentence: it
 * becomes an empty optional or a default value. The overloads that fill a caller's object reuse
 * its storage from one sentence to the next.
 */
#include "protocol/nmea.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace jupiter::protocol {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The whole string must be a number, so "12x" gives nothing.
std::optional<double> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars does not take a leading plus sign.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars accepts "inf" and "nan", which the last test turns away.
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// hhmmss or hhmmss.ss
std::optional<NmeaTime> time_of(std::string_view s) {
  // The digit test covers the characters used for arithmetic below, and makes the seconds start
  // with two digits.
  if (s.size() < 6 || !all_digits(s.substr(0, 6))) return std::nullopt;
  NmeaTime t;
  t.hour = (s[0] - '0') * 10 + (s[1] - '0');
  t.minute = (s[2] - '0') * 10 + (s[3] - '0');
  // Parsed from the fifth character on to keep the fraction: "123519.50" gives 12, 35 and 19.5.
  const std::optional<double> sec = number(s.substr(4));
  // Seconds run up to just under 61 to let a leap second through.
  if (!sec || t.hour > 23 || t.minute > 59 || *sec < 0 || *sec >= 61) return std::nullopt;
  t.second = *sec;
  return t;
}

// ddmmyy
std::optional<NmeaDate> date_of(std::string_view s) {
  if (s.size() != 6 || !all_digits(s)) return std::nullopt;
  const auto two = [&](std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
  // Two-digit years are taken as 2000 to 2099: "150624" is 15 June 2024.
  NmeaDate d{two(0), two(2), 2000 + two(4)};
  if (d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12) return std::nullopt;
  return d;
}

// ddmm.mmmm (or dddmm.mmmm) with its hemisphere letter, in signed degrees.
std::optional<double> angle_of(std::string_view value, std::string_view hemisphere, char positive, char negative,
                               double limit) {
  const std::optional<double> v = number(value);
  // Rejects values far out of range before they are split; for a limit of 90 this lets everything
  // below 9100 through, and the exact test follows on the degrees.
  if (!v || !(*v >= 0 && *v < 100 * (limit + 1)) || hemisphere.size() != 1) return std::nullopt;
  // The hundreds are whole degrees and the rest is minutes: 4807.038 is 48 degrees and 7.038
  // minutes, or 48.1173 degrees.
  const double whole = std::floor(*v / 100);
  const double minutes = *v - whole * 100;
  if (minutes >= 60) return std::nullopt;
  const double degrees = whole + minutes / 60.0;
  // Catches what the coarse test let pass: 9000.5 is 90 degrees and half a minute, just over the
  // limit.
  if (degrees > limit) return std::nullopt;
  if (hemisphere[0] == positive) return degrees;
  if (hemisphere[0] == negative) return -degrees;
  return std::nullopt;
}

// Past the last field this gives an empty view, so a short sentence reads like one with blank
// fields. The view points into s and lasts as long as that field is left unchanged.
std::string_view field(const Sentence& s, std::size_t i) {
  return i < s.fields.size() ? std::string_view(s.fields[i]) : std::string_view{};
}

}  // namespace

// XOR of all bytes between "$" and "*", both excluded; an empty body gives 0.
std::uint8_t nmea_checksum(std::string_view body) {
  std::uint8_t x = 0;
  for (char c : body) x = static_cast<std::uint8_t>(x ^ static_cast<std::uint8_t>(c));
  return x;
}

// Expects the body without "$", "*" and line end, which are added here.
std::string nmea_sentence(std::string_view body) {
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", nmea_checksum(body));
  return "$" + std::string(body) + tail;
}

// On false, s may be partly overwritten, as the checksum members are set before the address is
// checked. True means the sentence could be split, not that its checksum is right.
bool parse_sentence(std::string_view line, Sentence& s) {
  if (line.empty() || line.front() != '$') return false;
  line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string_view body = line;
  std::optional<std::string_view> sum;
  if (const std::size_t star = line.rfind('*'); star != std::string_view::npos) {
    body = line.substr(0, star);
    sum = line.substr(star + 1);
  }
  s.computed = nmea_checksum(body);
  s.given = 0;
  s.checksum = Sentence::Checksum::missing;
  if (sum) {
    if (sum->size() == 2 && hex_digit((*sum)[0]) >= 0 && hex_digit((*sum)[1]) >= 0) {
      s.given = static_cast<std::uint8_t>(hex_digit((*sum)[0]) * 16 + hex_digit((*sum)[1]));
      s.checksum = s.given == s.computed ? Sentence::Checksum::ok : Sentence::Checksum::bad;
    } else {
      // A star not followed by exactly two hex digits counts as a bad checksum, not as a missing
      // one.
      s.checksum = Sentence::Checksum::bad;
    }
  }
  const std::size_t comma = body.find(',');
  const std::string_view address = body.substr(0, comma);
  if (address.size() < 2) return false;
  // An address beginning with P is proprietary and has a one-letter talker; the others have two
  // letters, so "GPGGA" splits into "GP" and "GGA".
  if (address.front() == 'P') {
    s.talker.assign("P");
    s.type.assign(address.substr(1));
  } else {
    s.talker.assign(address.substr(0, 2));
    s.type.assign(address.substr(2));
  }
  // The fields over the strings already there: a field string keeps its
  // room from one sentence to the next.
  std::size_t n = 0;
  // Without a comma there are no fields at all, while "GPGGA," has one empty field and "GPGGA,,"
  // has two.
  if (comma != std::string_view::npos) {
    std::string_view rest = body.substr(comma + 1);
    for (;;) {
      const std::size_t next = rest.find(',');
      const std::string_view value = rest.substr(0, next);
      if (n < s.fields.size()) {
        s.fields[n].assign(value);
      } else {
        s.fields.emplace_back(value);
      }
      ++n;
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
  }
  // Drops fields left over from a longer sentence parsed into s before.
  s.fields.resize(n);
  return true;
}

std::optional<Sentence> parse_sentence(std::string_view line) {
  Sentence s;
  if (!parse_sentence(line, s)) return std::nullopt;
  return s;
}

// Skips anything before the first "$". The type is compared with the end of the address, so "GGA"
// fits every talker and "GPGGA" just the one.
bool is_good_sentence(std::string_view line, std::string_view type) {
  const std::size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) return false;
  std::string_view sentence = line.substr(dollar);
  // Spaces have to go here, since parse_sentence strips only CR and LF and would count a trailing
  // space as part of the checksum.
  while (!sentence.empty() && (sentence.back() == ' ' || sentence.back() == '\n' || sentence.back() == '\r')) {
    sentence.remove_suffix(1);
  }
  const std::optional<Sentence> s = parse_sentence(sentence);
  return s && s->ok() && (s->talker + s->type).ends_with(type);
}

std::optional<Gga> read_gga(const Sentence& s) {
  if (s.type != "GGA") return std::nullopt;
  Gga g;
  g.time = time_of(field(s, 0));
  g.latitude = angle_of(field(s, 1), field(s, 2), 'N', 'S', 90);
  g.longitude = angle_of(field(s, 3), field(s, 4), 'E', 'W', 180);
  g.quality = integer(field(s, 5)).value_or(0);
  g.satellites = integer(field(s, 6));
  g.hdop = number(field(s, 7));
  g.altitude = number(field(s, 8));
  // Index 9 is passed over, being the unit letter of the altitude.
  g.geoid_separation = number(field(s, 10));
  return g;
}

std::optional<Rmc> read_rmc(const Sentence& s) {
  if (s.type != "RMC") return std::nullopt;
  Rmc r;
  r.time = time_of(field(s, 0));
  r.active = field(s, 1) == "A";
  r.latitude = angle_of(field(s, 2), field(s, 3), 'N', 'S', 90);
  r.longitude = angle_of(field(s, 4), field(s, 5), 'E', 'W', 180);
  r.speed_knots = number(field(s, 6));
  r.course = number(field(s, 7));
  r.date = date_of(field(s, 8));
  return r;
}

bool read_gsa(const Sentence& s, Gsa& g) {
  if (s.type != "GSA") return false;
  const std::string_view mode = field(s, 0);
  g.mode = mode.size() == 1 ? mode[0] : '\0';
  g.fix = integer(field(s, 1)).value_or(0);
  g.prns.clear();
  // Twelve satellite slots; blank ones are skipped, so a position in prns does not tell the slot.
  for (std::size_t i = 2; i < 14; ++i) {
    if (const std::optional<int> prn = integer(field(s, i))) g.prns.push_back(*prn);
  }
  g.pdop = number(field(s, 14));
  g.hdop = number(field(s, 15));
  g.vdop = number(field(s, 16));
  return true;
}

std::optional<Gsa> read_gsa(const Sentence& s) {
  Gsa g;
  if (!read_gsa(s, g)) return std::nullopt;
  return g;
}

bool read_gsv(const Sentence& s, Gsv& g) {
  if (s.type != "GSV") return false;
  g.total = integer(field(s, 0)).value_or(0);
  g.number = integer(field(s, 1)).value_or(0);
  g.in_view = integer(field(s, 2)).value_or(0);
  g.satellites.clear();
  // Four fields per satellite. A blank or zero number marks an unused group, and a group cut short
  // leaves its missing values empty.
  for (std::size_t i = 3; i < s.fields.size(); i += 4) {
    const std::optional<int> prn = integer(field(s, i));
    if (!prn || *prn == 0) continue;
    g.satellites.push_back({*prn, integer(field(s, i + 1)), integer(field(s, i + 2)), integer(field(s, i + 3))});
  }
  return true;
}

std::optional<Gsv> read_gsv(const Sentence& s) {
  Gsv g;
  if (!read_gsv(s, g)) return std::nullopt;
  return g;
}

std::optional<Vtg> read_vtg(const Sentence& s) {
  if (s.type != "VTG") return std::nullopt;
  // Fields: course T, "T", course M, "M", speed N, "N", speed K, "K".
  return Vtg{number(field(s, 0)), number(field(s, 2)), number(field(s, 4)), number(field(s, 6))};
}

}  // namespace jupiter::protocol
