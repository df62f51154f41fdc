// The layouts against bytes no one here produced: the published capture of a
// real receiver, split into frames and decoded field by field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "protocol/catalogue.hpp"
#include "protocol/layout.hpp"
#include "protocol/splitter.hpp"
#include "support/capture.hpp"

namespace jupiter::protocol {
namespace {

using ::testing::ElementsAre;

std::vector<Frame> capture_frames() {
  const std::optional<std::string> bytes = testing::capture_bytes();
  if (!bytes) return {};
  Splitter s;
  std::vector<Frame> frames;
  s.feed(*bytes, frames);
  s.finish(frames);
  return frames;
}

#define SKIP_WITHOUT_CAPTURE(frames) \
  if ((frames).empty()) GTEST_SKIP() << "no capture at " << testing::capture_path()

const Frame& first(const std::vector<Frame>& frames, std::uint16_t id) {
  for (const Frame& f : frames) {
    if (f.kind == Frame::Kind::binary && f.id == id) return f;
  }
  throw std::runtime_error("no message " + std::to_string(id));
}

// 63 binary messages (21 each of 1108, 1000, 1002) with every checksum OK;
// the text file's last line feed is the one byte left over.
TEST(Capture, SplitsIntoSixtyThreeGoodMessages) {
  const std::vector<Frame> frames = capture_frames();
  SKIP_WITHOUT_CAPTURE(frames);
  std::map<std::uint16_t, int> by_id;
  int binary = 0;
  for (const Frame& f : frames) {
    if (f.kind != Frame::Kind::binary) continue;
    ++binary;
    EXPECT_TRUE(f.binary_ok()) << "message " << f.id;
    ++by_id[f.id];
    const Layout* l = find_layout(f.id);
    ASSERT_NE(l, nullptr) << f.id;
    EXPECT_EQ(f.count, l->data_words) << "N of " << f.id;
  }
  EXPECT_EQ(binary, 63);
  EXPECT_EQ(by_id, (std::map<std::uint16_t, int>{{1000, 21}, {1002, 21}, {1108, 21}}));
  ASSERT_EQ(frames.size(), 64U);
  EXPECT_EQ(frames.back().kind, Frame::Kind::garbage);
  EXPECT_EQ(frames.back().bytes, "\n");
}

TEST(Capture, FirstPositionIsUtrechtOnTheThirteenthOfJune2005) {
  const std::vector<Frame> frames = capture_frames();
  SKIP_WITHOUT_CAPTURE(frames);
  const std::optional<Position> p = decode_position(first(frames, 1000).data);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::tie(p->year, p->month, p->day, p->hour, p->minute, p->second),
            std::make_tuple(2005, 6, 13, 20, 42, 19));
  EXPECT_NEAR(p->latitude, 52.06263, 0.000005);
  EXPECT_NEAR(p->longitude, 5.13854, 0.000005);
  EXPECT_NEAR(p->height, 55.35, 0.005);
  EXPECT_EQ(p->used, 8);
  EXPECT_EQ(p->gps_week, 1327);
  EXPECT_TRUE(p->valid());
}

TEST(Capture, FirstChannelSummaryHoldsTheTwelveChannels) {
  const std::vector<Frame> frames = capture_frames();
  SKIP_WITHOUT_CAPTURE(frames);
  const std::optional<ChannelSummary> s = decode_channels(first(frames, 1002).data);
  ASSERT_TRUE(s);
  std::vector<int> prns, cnos;
  for (const Channel& c : s->channels) {
    prns.push_back(c.prn);
    cnos.push_back(c.cno);
  }
  EXPECT_THAT(prns, ElementsAre(1, 5, 4, 14, 2, 7, 30, 18, 24, 9, 0, 22));
  EXPECT_THAT(cnos, ElementsAre(0, 50, 44, 45, 0, 40, 47, 35, 37, 50, 0, 42));
  EXPECT_EQ(s->gps_week, 1327);
  EXPECT_TRUE(s->channels[1].used());
}

TEST(Capture, TimeMarksCountUpWithThirteenLeapSeconds) {
  const std::vector<Frame> frames = capture_frames();
  SKIP_WITHOUT_CAPTURE(frames);
  std::vector<std::uint32_t> seconds;
  for (const Frame& f : frames) {
    if (f.kind != Frame::Kind::binary || f.id != 1108) continue;
    const std::optional<TimeMark> t = decode_time_mark(f.data);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->gps_utc_offset, 13);
    EXPECT_TRUE(t->valid);
    seconds.push_back(t->utc_seconds);
  }
  ASSERT_EQ(seconds.size(), 21U);
  for (std::size_t i = 1; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], seconds[i - 1] + 1);
  // Monday 20:42:21 UTC: 1 day, 20 h 42 min 21 s into the week.
  EXPECT_EQ(seconds[0], 86400U + 20 * 3600 + 42 * 60 + 21);
}

}  // namespace
}  // namespace jupiter::protocol
