// The layouts against the simulator's defaults (its position, its sky, its
// time), the writers and readers against each other, the catalogue and the
// acknowledgement rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <tuple>

#include "codec/little_endian.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/layout.hpp"
#include "protocol/splitter.hpp"
#include "reports.hpp"

namespace jupiter::protocol {
namespace {

using ::testing::ElementsAre;

// 2026-12-24 16:00:00 UTC.
constexpr std::time_t kChristmasEve = 1798128000;

struct DecodedReport {
  Position position;
  ChannelSummary channels;
  TimeMark mark;
};

// One second of the simulator's binary output, through the splitter and the
// decoders, as the monitor reads it.
DecodedReport decode_report(std::time_t t, std::uint32_t count) {
  std::string line;
  for (const Message& m : sim::binary_report(t, count, false)) line += m.bytes();
  Splitter s;
  std::vector<Frame> frames;
  s.feed(line, frames);
  EXPECT_TRUE(s.idle());
  DecodedReport r;
  EXPECT_EQ(frames.size(), 3U);
  for (const Frame& f : frames) {
    EXPECT_TRUE(f.binary_ok());
    if (f.id == 1000) r.position = decode_position(f.data).value();
    if (f.id == 1002) r.channels = decode_channels(f.data).value();
    if (f.id == 1108) r.mark = decode_time_mark(f.data).value();
  }
  return r;
}

TEST(SimulatorReport, PositionNearUtrechtAtTheTimeItWasMadeFor) {
  for (const std::uint32_t count : {0U, 1U, 977U, 0x1A00U}) {
    const std::time_t t = kChristmasEve + count;
    std::tm tm{};
    gmtime_r(&t, &tm);
    const Position p = decode_report(t, count).position;
    EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second),
              std::make_tuple(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
    // 52.0853 N 5.1261 E, wandering by at most 30 × 10^-8 rad (0.02 arc second).
    EXPECT_NEAR(p.latitude, 52.0853, 0.00002) << count;
    EXPECT_NEAR(p.longitude, 5.1261, 0.00002) << count;
    EXPECT_NEAR(p.height, 59.3, 1.5) << count;  // 12.3 m above a geoid 47 m up
    EXPECT_NEAR(p.geoid_separation, 47.0, 0.005);
    EXPECT_EQ(p.used, 8);
    EXPECT_TRUE(p.valid());
  }
}

TEST(SimulatorReport, SkyOfEightTrackedSatellitesOnTheFirstChannels) {
  const ChannelSummary s = decode_report(kChristmasEve, 5).channels;
  std::vector<int> prns;
  for (std::size_t k = 0; k < 8; ++k) {
    const Channel& c = s.channels[k];
    prns.push_back(c.prn);
    EXPECT_TRUE(c.used() && c.ephemeris() && c.valid()) << "channel " << k;
    EXPECT_GE(c.cno, 28);
    EXPECT_LE(c.cno, 47);
  }
  EXPECT_THAT(prns, ElementsAre(5, 7, 10, 13, 15, 18, 21, 29));
  for (std::size_t k = 8; k < 12; ++k) EXPECT_EQ(s.channels[k].prn, 0) << "channel " << k;
}

TEST(SimulatorReport, TimeMarkHoldsUtcSecondsOfTheWeek) {
  const std::time_t t = kChristmasEve;
  const TimeMark m = decode_report(t, 3).mark;
  // 1970-01-01 was a Thursday; the GPS week starts on Sunday.
  EXPECT_EQ(m.utc_seconds, static_cast<std::uint32_t>((t + 4 * 86400) % 604800));
  EXPECT_EQ(m.gps_utc_offset, 18);
  EXPECT_TRUE(m.valid);
}

// Fields written by the writers read back the same through the readers,
// signs, 32-bit halves and texts included.
TEST(Layout, WrittenFieldsReadBack) {
  VisibleSatellites v;
  v.sequence = 7;
  v.gdop = 2.5;
  v.pdop = 1.8;
  v.hdop = 1.0;
  v.vdop = 1.5;
  v.tdop = 0.9;
  v.visible = 2;
  v.sets[0] = {5, 45.0, 30.0};
  v.sets[1] = {29, -160.0, -2.5};
  const std::vector<std::uint16_t> data = encode_visible(v, 0x12345678);
  ASSERT_EQ(data.size(), m1003::kDataWords);
  const VisibleSatellites back = decode_visible(data).value();
  EXPECT_DOUBLE_EQ(back.set_time, 0x12345678 * 0.01);
  EXPECT_EQ(back.visible, 2);
  EXPECT_NEAR(back.gdop, 2.5, 1e-9);
  EXPECT_NEAR(back.tdop, 0.9, 1e-9);
  EXPECT_EQ(back.sets[1].prn, 29);
  EXPECT_NEAR(back.sets[0].azimuth, 45.0, 0.006);  // 10^-4 rad is 0.0057 degrees
  EXPECT_NEAR(back.sets[1].azimuth, -160.0, 0.006);
  EXPECT_NEAR(back.sets[1].elevation, -2.5, 0.006);
  EXPECT_EQ(back.sets[2].prn, 0);

  const ReceiverId id{"12", "2.21", "03/12/04", "0003"};
  const std::vector<std::uint16_t> rid = encode_receiver_id(id, 100, 1);
  ASSERT_EQ(rid.size(), m1011::kDataWords);
  EXPECT_EQ(rid[m1011::kChannels.word - kFirstDataWord], make_word('1', '2'));  // line order: low byte first
  const ReceiverId rback = decode_receiver_id(rid).value();
  EXPECT_EQ(rback.channels, "12");
  EXPECT_EQ(rback.software_version, "2.21");
  EXPECT_EQ(rback.software_date, "03/12/04");
  EXPECT_EQ(rback.options, "0003");
  // A text that fills its field has no NUL and still ends there.
  std::vector<std::uint16_t> full(m1011::kDataWords, 0);
  put_text(m1011::kSoftwareDate, full, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(text_value(m1011::kSoftwareDate, full), "ABCDEFGHIJKLMNOPQRST");
}

// A message shorter than its layout decodes to nothing, and no reader looks
// past the data it was given.
TEST(Layout, ShortDataDecodeToNothing) {
  const std::vector<std::uint16_t> short_data(10, 0xFFFF);
  EXPECT_FALSE(decode_position(short_data));
  EXPECT_FALSE(decode_channels(short_data));
  EXPECT_FALSE(decode_visible(short_data));
  EXPECT_FALSE(decode_receiver_id(short_data));
  EXPECT_FALSE(decode_time_mark(std::vector<std::uint16_t>(13, 0)));
  EXPECT_FALSE(value(m1000::kLatitude, short_data));
  EXPECT_EQ(value(m1000::kSequence, short_data), -1.0);  // word 8 is inside, and signed
  const Group& channels = *find_layout(1002)->group;
  EXPECT_FALSE(raw_value(m1002::kCno, std::vector<std::uint16_t>(44, 0), &channels, 11));
  EXPECT_TRUE(raw_value(m1002::kCno, std::vector<std::uint16_t>(45, 0), &channels, 11));
}

TEST(Catalogue, NamesAndDirections) {
  struct Row {
    std::uint16_t id;
    std::string_view name;
    Direction direction;
    bool by_default;
  };
  const Row rows[] = {
      {1000, "geodetic position status", Direction::output, true},
      {1002, "channel summary", Direction::output, true},
      {1003, "visible satellites", Direction::output, true},
      {1011, "receiver ID", Direction::output, false},
      {1108, "UTC time mark", Direction::output, true},
      {1190, "error and status", Direction::output, false},
      {1303, "restart command", Direction::input, false},
      {1331, "message protocol control", Direction::input, false},
  };
  for (const Row& r : rows) {
    const CatalogueEntry* e = find_message(r.id);
    ASSERT_NE(e, nullptr) << r.id;
    EXPECT_EQ(e->name, r.name);
    EXPECT_EQ(e->direction, r.direction) << r.id;
    EXPECT_EQ(e->by_default, r.by_default) << r.id;
  }
  EXPECT_EQ(message_name(1001), "");
  EXPECT_EQ(find_message(0), nullptr);
  // Every ID once, and every layout's ID in the catalogue.
  std::set<std::uint16_t> ids;
  for (const CatalogueEntry& e : catalogue()) EXPECT_TRUE(ids.insert(e.id).second) << e.id;
  for (const Layout* l : layouts()) EXPECT_TRUE(ids.contains(l->id)) << l->id;
}

TEST(Acknowledgement, RequestsAndAnswers) {
  struct Row {
    const char* what;
    std::uint16_t flags;
    bool asks, silent_if_accepted;
  };
  const Row rows[] = {
      {"no flags", 0x0000, false, false},
      {"R alone", kFlagRequest, false, false},
      {"R+A", kFlagRequest | kFlagAck, true, false},
      {"R+N: silence means accepted", kFlagRequest | kFlagNak, true, true},
      {"R+A+N", kFlagRequest | kFlagAck | kFlagNak, true, false},
      {"A without R", kFlagAck | 5, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(asks_acknowledgement(r.flags), r.asks) << r.what;
    EXPECT_EQ(silent_when_accepted(r.flags), r.silent_if_accepted) << r.what;
  }
  const Message yes = acknowledgement_message(1331, true, 0x25);
  EXPECT_EQ(yes.flags, kFlagAck | 0x25);
  EXPECT_TRUE(yes.data.empty());
  EXPECT_EQ(yes.bytes().size(), 10U);
  const std::optional<Acknowledgement> a = acknowledgement(yes.id, 0, yes.flags);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->accepted);
  EXPECT_EQ(a->identifier, 0x25U);
  const std::optional<Acknowledgement> n = acknowledgement(1303, 0, acknowledgement_message(1303, false, 63).flags);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->accepted);
  EXPECT_EQ(n->identifier, 63U);
  EXPECT_FALSE(acknowledgement(1331, 3, kFlagAck)) << "an answer has no data";
  EXPECT_FALSE(acknowledgement(1331, 0, kFlagRequest | kFlagAck)) << "a request is no answer";
  EXPECT_FALSE(acknowledgement(1331, 0, kFlagAck | kFlagNak)) << "both at once";
  EXPECT_FALSE(acknowledgement(1331, 0, 0));
}

}  // namespace
}  // namespace jupiter::protocol
