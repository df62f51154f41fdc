// NMEA sentences: splitting with checksum verdicts, then the five sentence
// types the receiver sends read into values; the simulator's own sentences
// through both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "protocol/nmea.hpp"
#include "reports.hpp"

namespace jupiter::protocol {
namespace {

using ::testing::ElementsAre;

TEST(Sentence, SplitsWithChecksumVerdicts) {
  struct Row {
    const char* what;
    std::string_view line;
    Sentence::Checksum checksum;
    const char* talker;
    const char* type;
    std::size_t fields;
  };
  const Row rows[] = {
      {"GGA with CR LF", "$GPGGA,163404.00,5205.1185,N,00507.5655,E,1,08,1.0,12.3,M,47.0,M,,*5C\r\n",
       Sentence::Checksum::ok, "GP", "GGA", 14},
      {"a wrong checksum", "$GPGGA,163404.00,5205.1185,N,00507.5655,E,1,08,1.0,12.3,M,47.0,M,,*5D\r\n",
       Sentence::Checksum::bad, "GP", "GGA", 14},
      {"lower-case hex digits", "$GPRMC,163404.00,A,5205.1185,N,00507.5655,E,0.02,84.3,241226,,,A*58",
       Sentence::Checksum::ok, "GP", "RMC", 12},
      {"one hex digit", "$GPRMC,1*5\r\n", Sentence::Checksum::bad, "GP", "RMC", 1},
      {"no checksum", "$GPVTG,84.3,T,,M,0.02,N,0.04,K\r\n", Sentence::Checksum::missing, "GP", "VTG", 8},
      {"proprietary (the guide's sample)", "$PRWIRID,12,00.90,12/25/95,0003,*40\r\n", Sentence::Checksum::ok, "P",
       "RWIRID", 5},
      {"no fields", "$GPTXT*1C\n", Sentence::Checksum::bad, "GP", "TXT", 0},
  };
  for (const Row& r : rows) {
    const std::optional<Sentence> s = parse_sentence(r.line);
    ASSERT_TRUE(s) << r.what;
    EXPECT_EQ(s->checksum, r.checksum) << r.what;
    EXPECT_EQ(s->talker, r.talker) << r.what;
    EXPECT_EQ(s->type, r.type) << r.what;
    EXPECT_EQ(s->fields.size(), r.fields) << r.what;
  }
  EXPECT_EQ(nmea_sentence("PRWIRID,12,00.90,12/25/95,0003,"), "$PRWIRID,12,00.90,12/25/95,0003,*40\r\n");
  EXPECT_FALSE(parse_sentence("GPGGA,1*00"));
  EXPECT_FALSE(parse_sentence("$G*00"));
  EXPECT_FALSE(parse_sentence(""));
}

TEST(Sentence, ReadsTheFiveTypes) {
  const Sentence gga = *parse_sentence("$GPGGA,163404.00,5205.1185,N,00507.5655,E,1,08,1.0,12.3,M,47.0,M,,*5C");
  const Gga g = read_gga(gga).value();
  EXPECT_EQ(g.time->hour, 16);
  EXPECT_EQ(g.time->minute, 34);
  EXPECT_DOUBLE_EQ(g.time->second, 4.0);
  EXPECT_NEAR(*g.latitude, 52.085308, 1e-6);
  EXPECT_NEAR(*g.longitude, 5.126092, 1e-6);
  EXPECT_EQ(g.quality, 1);
  EXPECT_EQ(g.satellites, 8);
  EXPECT_EQ(g.altitude, 12.3);
  EXPECT_EQ(g.geoid_separation, 47.0);
  EXPECT_FALSE(read_rmc(gga)) << "a GGA is no RMC";

  const Rmc r = read_rmc(*parse_sentence("$GPRMC,235959.50,V,3351.000,S,15112.000,W,12.5,270.0,311299,,,A*00")).value();
  EXPECT_FALSE(r.active);
  EXPECT_NEAR(*r.latitude, -33.85, 1e-9);
  EXPECT_NEAR(*r.longitude, -151.2, 1e-9);
  EXPECT_DOUBLE_EQ(r.time->second, 59.5);
  EXPECT_EQ(r.date->year, 2099);
  EXPECT_EQ(r.date->month, 12);
  EXPECT_EQ(r.speed_knots, 12.5);

  const Gsa a = read_gsa(*parse_sentence("$GPGSA,A,3,05,07,,13,,,,,,,,,1.8,1.0,1.5*00")).value();
  EXPECT_EQ(a.mode, 'A');
  EXPECT_EQ(a.fix, 3);
  EXPECT_THAT(a.prns, ElementsAre(5, 7, 13));
  EXPECT_EQ(a.pdop, 1.8);
  EXPECT_EQ(a.vdop, 1.5);

  const Gsv v = read_gsv(*parse_sentence("$GPGSV,2,2,06,21,38,250,40,29,08,020,*00")).value();
  EXPECT_EQ(v.total, 2);
  EXPECT_EQ(v.number, 2);
  EXPECT_EQ(v.in_view, 6);
  ASSERT_EQ(v.satellites.size(), 2U);
  EXPECT_EQ(v.satellites[0].snr, 40);
  EXPECT_EQ(v.satellites[1].prn, 29);
  EXPECT_FALSE(v.satellites[1].snr) << "an empty SNR: not tracked";

  const Vtg t = read_vtg(*parse_sentence("$GPVTG,84.3,T,,M,0.02,N,0.04,K*00")).value();
  EXPECT_EQ(t.course_true, 84.3);
  EXPECT_FALSE(t.course_magnetic);
  EXPECT_EQ(t.speed_kmh, 0.04);
}

// Sentences parsed one after another into one Sentence, and GSA and GSV
// read into one Gsa and one Gsv, as the monitor reads them: each holds
// exactly what a fresh parse gives, whatever the one before held (more
// fields, longer ones, a checksum where this one has none, a failed parse).
TEST(Sentence, ReusedStorageHoldsOnlyTheNewSentence) {
  const std::string_view lines[] = {
      "$GPGSV,3,1,12,05,40,083,46,07,12,145,41,10,55,300,44,13,05,025,38*7A\r\n",
      "$GPGSA,A,3,05,07,10,13,15,18,21,29,,,,,1.8,1.0,1.5*33\r\n",
      "$GPVTG,84.3,T,,M,0.02,N,0.04,K\r\n",
      "$GPGSV,3,3,12,29,08,020,*00\r\n",
      "$PRWIRID,12,00.90,12/25/95,0003,*40\r\n",
      "$GPGSA,M,1,,,,,,,,,,,,,,,*00",
      "$G*00",
      "$GPTXT*1C\n",
      "$GPRMC,1*5\r\n",
      "$GPGSV,1,1,01,0123456789012345678901234567890,1,2,3*00",
      "$GPGSV,1,1,00",
  };
  Sentence reused;
  Gsa gsa;
  Gsv gsv;
  for (const std::string_view line : lines) {
    const std::optional<Sentence> fresh = parse_sentence(line);
    ASSERT_EQ(parse_sentence(line, reused), fresh.has_value()) << line;
    if (!fresh) continue;
    EXPECT_EQ(reused.talker, fresh->talker) << line;
    EXPECT_EQ(reused.type, fresh->type) << line;
    EXPECT_EQ(reused.fields, fresh->fields) << line;
    EXPECT_EQ(reused.checksum, fresh->checksum) << line;
    EXPECT_EQ(reused.given, fresh->given) << line;
    EXPECT_EQ(reused.computed, fresh->computed) << line;
    const std::optional<Gsa> a = read_gsa(*fresh);
    ASSERT_EQ(read_gsa(reused, gsa), a.has_value()) << line;
    if (a) {
      EXPECT_EQ(gsa.mode, a->mode) << line;
      EXPECT_EQ(gsa.fix, a->fix) << line;
      EXPECT_EQ(gsa.prns, a->prns) << line;
      EXPECT_EQ(gsa.pdop, a->pdop) << line;
      EXPECT_EQ(gsa.vdop, a->vdop) << line;
    }
    const std::optional<Gsv> v = read_gsv(*fresh);
    ASSERT_EQ(read_gsv(reused, gsv), v.has_value()) << line;
    if (v) {
      EXPECT_EQ(gsv.total, v->total) << line;
      EXPECT_EQ(gsv.number, v->number) << line;
      EXPECT_EQ(gsv.in_view, v->in_view) << line;
      ASSERT_EQ(gsv.satellites.size(), v->satellites.size()) << line;
      for (std::size_t i = 0; i < v->satellites.size(); ++i) {
        EXPECT_EQ(gsv.satellites[i].prn, v->satellites[i].prn) << line;
        EXPECT_EQ(gsv.satellites[i].snr, v->satellites[i].snr) << line;
      }
    }
  }
}

// Fields that are empty, cut off or not numbers read as absent, never as 0
// or as garbage values.
TEST(Sentence, BadFieldsAreAbsent) {
  const Gga g = read_gga(*parse_sentence("$GPGGA,9999,52x5.1,N,00507.5655,Q,,,,,M")).value();
  EXPECT_FALSE(g.time);
  EXPECT_FALSE(g.latitude);
  EXPECT_FALSE(g.longitude) << "hemisphere Q";
  EXPECT_FALSE(g.satellites);
  EXPECT_FALSE(g.geoid_separation);
  const Rmc r = read_rmc(*parse_sentence("$GPRMC,126000.00,A,9100.000,N,00060.000,E,,,321299")).value();
  EXPECT_FALSE(r.time) << "60 minutes";
  EXPECT_FALSE(r.latitude) << "91 degrees";
  EXPECT_FALSE(r.longitude) << "60 minutes";
  EXPECT_FALSE(r.date) << "the 32nd";
  EXPECT_TRUE(read_gsv(*parse_sentence("$GPGSV")).value().satellites.empty());
  // Numbers the parser would take but no receiver sends: infinities, NaN,
  // and angles too large for any degree count.
  const Rmc n = read_rmc(*parse_sentence("$GPRMC,1200nan,A,inf,N,1e300,E,nan,-inf,241226")).value();
  EXPECT_FALSE(n.time);
  EXPECT_FALSE(n.latitude);
  EXPECT_FALSE(n.longitude);
  EXPECT_FALSE(n.speed_knots);
  EXPECT_FALSE(n.course);
}

// One second of the simulator's NMEA output: every sentence OK, and the
// values it means to send read back.
TEST(Sentence, SimulatorReportReadsBack) {
  const std::time_t t = 1798128000 + 3 * 3600 + 25 * 60 + 7;  // 2026-12-24 19:25:07
  const std::vector<std::string> report = sim::nmea_report(t, false);
  std::vector<std::string> types;
  std::vector<int> in_view;
  for (const std::string& line : report) {
    const std::optional<Sentence> s = parse_sentence(line);
    ASSERT_TRUE(s && s->ok()) << line;
    types.push_back(s->type);
    if (const auto g = read_gga(*s)) {
      EXPECT_NEAR(*g->latitude, 52.0853, 0.0001);
      EXPECT_NEAR(*g->longitude, 5.1261, 0.0001);
      EXPECT_EQ(g->satellites, 8);
      EXPECT_EQ(g->time->hour, 19);
      EXPECT_EQ(g->time->minute, 25);
      EXPECT_EQ(g->time->second, 7.0);
    }
    if (const auto r = read_rmc(*s)) {
      EXPECT_TRUE(r->active);
      EXPECT_EQ(r->date->day, 24);
      EXPECT_EQ(r->date->year, 2026);
    }
    if (const auto a = read_gsa(*s)) {
      EXPECT_THAT(a->prns, ElementsAre(5, 7, 10, 13, 15, 18, 21, 29));
    }
    if (const auto v = read_gsv(*s)) {
      for (const SatelliteInView& sat : v->satellites) in_view.push_back(sat.prn);
    }
  }
  EXPECT_THAT(types, ElementsAre("RMC", "GGA", "GSA", "GSV", "GSV"));
  EXPECT_THAT(in_view, ElementsAre(5, 7, 10, 13, 15, 18, 21, 29));
}

// The proof that the receiver talks NMEA, as setnmea --once reads it from
// lines that begin with the line feed of the line before.
TEST(NmeaProof, GoodAndBadSentences) {
  const struct {
    const char* line;
    const char* type;
    bool good;
  } cases[] = {
      {"$GPRMC,163404.00,A,5205.1185,N,00507.5655,E,0.02,84.3,241226,,,A*58", "RMC", true},
      {"\n$GPRMC,163404.00,A,5205.1185,N,00507.5655,E,0.02,84.3,241226,,,A*58", "RMC", true},
      {"$GPRMC,163404.00,A,5205.1185,N,00507.5655,E,0.02,84.3,241226,,,A*59", "RMC", false},
      {"$GPRMC,163404.00,A,5205.1185,N,00507.5655,E,0.02,84.3,241226,,,A", "RMC", false},
      {"$GPRMC,163404.00,A,5205.1185,N,00507.5655,E,0.02,84.3,241226,,,A*5", "RMC", false},
      {"$GPGGA,163404.00,5205.1185,N,00507.5655,E,1,08,1.0,12.3,M,47.0,M,,*5C", "RMC", false},
      {"$GPGGA,163404.00,5205.1185,N,00507.5655,E,1,08,1.0,12.3,M,47.0,M,,*5C", "GGA", true},
      {"$gprmc,1*7b", "RMC", false},
      {"@@Wb OK", "RMC", false},
      {"xx RMC yy", "RMC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_good_sentence(c.line, c.type), c.good) << c.line;
}

}  // namespace
}  // namespace jupiter::protocol
