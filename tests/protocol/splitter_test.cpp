// The frame splitter over mixed streams: binary messages, NMEA sentences,
// mode-switch lines and garbage, whole, split anywhere, corrupt, and cut off
// at the end of a file. Every byte lands in exactly one frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/message.hpp"
#include "protocol/nmea.hpp"
#include "protocol/splitter.hpp"

namespace jupiter::protocol {
namespace {

using Kind = Frame::Kind;

std::string message(std::uint16_t id, std::vector<std::uint16_t> data = {}, std::uint16_t flags = 0) {
  return Message{id, flags, std::move(data)}.bytes();
}
// The message with its header checksum (byte 8) or its last byte changed.
std::string bad_header(std::string m) {
  m[8] = static_cast<char>(m[8] ^ 0x01);
  return m;
}
std::string bad_data(std::string m) {
  m.back() = static_cast<char>(m.back() ^ 0x40);
  return m;
}

const std::string kPosition = message(1000, std::vector<std::uint16_t>(49, 0x1234));
const std::string kAnswer = message(1331, {}, 0x0225);  // header only: A and identifier 37
const std::string kRmc = nmea_sentence("GPRMC,163404.00,A,5205.1185,N,00507.5655,E,0.02,84.3,241226,,,A");
const std::string kGga = nmea_sentence("GPGGA,163404.00,5205.1185,N,00507.5655,E,1,08,1.0,12.3,M,47.0,M,,");
const std::string kSwitch{"\x40\x40\x57\x62\x01\x34\x0D\x0A", 8};

struct Expected {
  Kind kind;
  std::string bytes;
  bool ok = true;  // binary: every checksum OK
};

std::vector<Frame> split(std::string_view stream, std::size_t piece) {
  Splitter s;
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < stream.size(); at += piece) s.feed(stream.substr(at, piece), frames);
  s.finish(frames);
  EXPECT_TRUE(s.idle());
  return frames;
}

struct Row {
  const char* what;
  std::string stream;
  std::vector<Expected> frames;
};

std::vector<Row> rows() {
  return {
      {"a message alone", kPosition, {{Kind::binary, kPosition}}},
      {"a header-only answer", kAnswer, {{Kind::binary, kAnswer}}},
      {"NMEA beside binary", kRmc + kPosition + kGga,
       {{Kind::nmea, kRmc}, {Kind::binary, kPosition}, {Kind::nmea, kGga}}},
      {"garbage before, between and after", "xy" + kPosition + "\x01\x02" + kRmc + "\xFF",
       {{Kind::garbage, "xy"}, {Kind::binary, kPosition}, {Kind::garbage, "\x01\x02"}, {Kind::nmea, kRmc},
        {Kind::garbage, "\xFF"}}},
      {"a corrupt data checksum keeps its frame", bad_data(kPosition) + kAnswer,
       {{Kind::binary, bad_data(kPosition), false}, {Kind::binary, kAnswer}}},
      {"a corrupt header checksum: its N is not trusted", bad_header(kPosition) + kAnswer,
       {{Kind::binary, bad_header(kPosition).substr(0, 10), false},
        {Kind::garbage, kPosition.substr(10)},
        {Kind::binary, kAnswer}}},
      {"a good message inside a bad header", bad_header(kAnswer).substr(0, 4) + kAnswer,
       {{Kind::binary, bad_header(kAnswer).substr(0, 4), false}, {Kind::binary, kAnswer}}},
      {"a sentence inside a bad header", std::string("\xFF\x81\x01\x02", 4) + kRmc,
       {{Kind::binary, std::string("\xFF\x81\x01\x02", 4), false}, {Kind::nmea, kRmc}}},
      {"a header claiming too many words", message(1000, std::vector<std::uint16_t>(1025, 0)).substr(0, 10) + kRmc,
       {{Kind::binary, message(1000, std::vector<std::uint16_t>(1025, 0)).substr(0, 10), false},
        {Kind::nmea, kRmc}}},
      {"the mode-switch command and its answer", kSwitch + "\r@@Wb OK\r\n" + kPosition,
       {{Kind::mode_switch, kSwitch}, {Kind::garbage, "\r"}, {Kind::mode_switch, "@@Wb OK\r\n"},
        {Kind::binary, kPosition}}},
      {"a sentence cut by a sync word", kRmc.substr(0, 20) + kAnswer,
       {{Kind::garbage, kRmc.substr(0, 20)}, {Kind::binary, kAnswer}}},
      {"a sentence cut by another", kRmc.substr(0, 20) + kGga,
       {{Kind::garbage, kRmc.substr(0, 20)}, {Kind::nmea, kGga}}},
      {"a mode line cut by a sync word", "@@Wb" + kAnswer, {{Kind::garbage, "@@Wb"}, {Kind::binary, kAnswer}}},
      {"a sentence ended by CR alone", "$GPTXT,hi*00\r" + kAnswer,
       {{Kind::nmea, "$GPTXT,hi*00\r"}, {Kind::binary, kAnswer}}},
      {"a message at the very end of a file", kRmc + kPosition, {{Kind::nmea, kRmc}, {Kind::binary, kPosition}}},
      {"a message cut off by the end of a file", kRmc + kPosition.substr(0, 40),
       {{Kind::nmea, kRmc}, {Kind::garbage, kPosition.substr(0, 40)}}},
      {"a sentence lacking only its line end at the end", kGga.substr(0, kGga.size() - 2),
       {{Kind::nmea, kGga.substr(0, kGga.size() - 2)}}},
      {"a sentence cut inside at the end", kGga.substr(0, 30), {{Kind::garbage, kGga.substr(0, 30)}}},
      {"a sentence too long", "$" + std::string(200, 'A') + "\r\n",
       {{Kind::garbage, "$" + std::string(127, 'A')}, {Kind::garbage, std::string(73, 'A') + "\r\n"}}},
      {"a mode line with no room left for its line feed", "@@" + std::string(61, 'x') + "\r\n",
       {{Kind::garbage, "@@" + std::string(61, 'x') + "\r"}, {Kind::garbage, "\n"}}},
      {"a long garbage run in pieces", std::string(5000, 'z') + kAnswer,
       {{Kind::garbage, std::string(4096, 'z')}, {Kind::garbage, std::string(904, 'z')}, {Kind::binary, kAnswer}}},
  };
}

TEST(Splitter, MixedStreams) {
  for (const Row& r : rows()) {
    // Whole, byte by byte, and in pieces of 7: the same frames.
    for (const std::size_t piece : {r.stream.size(), std::size_t{1}, std::size_t{7}}) {
      const std::vector<Frame> frames = split(r.stream, piece);
      ASSERT_EQ(frames.size(), r.frames.size()) << r.what << ", pieces of " << piece;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].kind, r.frames[i].kind) << r.what << ", frame " << i;
        EXPECT_EQ(frames[i].bytes, r.frames[i].bytes) << r.what << ", frame " << i;
        if (frames[i].kind == Kind::binary) {
          EXPECT_EQ(frames[i].binary_ok(), r.frames[i].ok) << r.what << ", frame " << i;
        }
      }
    }
  }
}

// Split at every place, a stream of everything: the same frames each time,
// and their bytes are the stream.
TEST(Splitter, EveryCutGivesTheSameFrames) {
  std::string stream;
  for (const Row& r : rows()) {
    if (r.stream.size() < 1000) stream += r.stream;
  }
  std::vector<Frame> whole;
  Splitter one;
  one.feed(stream, whole);
  one.finish(whole);
  std::string joined;
  for (const Frame& f : whole) joined += f.bytes;
  EXPECT_EQ(joined, stream);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    Splitter s;
    std::vector<Frame> frames;
    s.feed(std::string_view(stream).substr(0, cut), frames);
    s.feed(std::string_view(stream).substr(cut), frames);
    s.finish(frames);
    ASSERT_EQ(frames.size(), whole.size()) << "cut at " << cut;
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].bytes, whole[i].bytes) << "cut at " << cut;
  }
}

TEST(Splitter, BinaryFieldsAsReceived) {
  std::vector<Frame> frames;
  Splitter s;
  s.feed(message(1002, {1, 2, 3}, 0x0407) + bad_data(message(1003, {9})), frames);
  ASSERT_EQ(frames.size(), 2U);
  const Frame& f = frames[0];
  EXPECT_EQ(f.id, 1002);
  EXPECT_EQ(f.count, 3);
  EXPECT_EQ(f.flags, 0x0407);
  EXPECT_EQ(f.identifier(), 7U);
  EXPECT_TRUE(f.header_ok && f.data_ok && f.has_data());
  EXPECT_EQ(f.data, (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(f.data_checksum, checksum(f.data));
  EXPECT_TRUE(frames[1].header_ok);
  EXPECT_FALSE(frames[1].data_ok);
  EXPECT_FALSE(frames[1].binary_ok());
}

}  // namespace
}  // namespace jupiter::protocol
