// What a line delivers when its ends run at different speeds: bytes sampled
// at the reader's bit times.
#include "line_speed.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.hpp"

namespace jupiter::sim {
namespace {

TEST(Resample, SampledAtTheReadersSpeed) {
  struct Case {
    const char* what;
    std::string sent;
    int from, to;
    std::string read;
  };
  const Case cases[] = {
      {"the same speed: the same bytes", std::string("\x00\xFF\x0D\x40", 4), 9600, 9600, std::string("\x00\xFF\x0D\x40", 4)},
      // Twice as fast, the reader's eight data bits fall in the first half
      // of the frame: its first sample is still the start bit, and then each
      // sent bit twice.
      {"0xFF read twice as fast", "\xFF", 4800, 9600, "\xFE"},
      // The falling edge from its high to its low data bits starts another.
      {"0x0F read twice as fast", "\x0F", 4800, 9600, "\xFE\x80"},
      // A 0 stop sample is a framing error; the byte is delivered anyway, and
      // the rest of the frame holds no falling edge.
      {"0x00 read twice as fast", std::string(1, '\0'), 4800, 9600, std::string(1, '\0')},
      // Half as fast, one reader byte spans two sent frames.
      {"two 0xFF read half as fast", "\xFF\xFF", 9600, 4800, "\xFF"},
      {"nothing", "", 9600, 4800, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(support::hex(resample(c.sent, c.from, c.to)), support::hex(c.read));
  }
}

// The mode-switch command at the program's 9600 baud, read by a receiver at
// 4800, holds no "@@" any more, and the receiver's answer read the other way
// no "@@" and no line end: neither side can find what it waits for.
TEST(Resample, AWrongSpeedLeavesNoMarkerAndNoLineEnd) {
  const std::string command("\x40\x40\x57\x62\x01\x34\x0D\x0A\x0D", 9);
  for (const int receiver : {1200, 2400, 4800, 19200, 38400}) {
    SCOPED_TRACE(receiver);
    const std::string heard = resample(command, 9600, receiver);
    EXPECT_EQ(heard.find("@@"), std::string::npos) << support::hex(heard);
  }
  const std::string answer = "@@Wb OK\r\n$GPRMC,171555.00,A,5205.1180,N,00507.5660,E,0.02,84.3,261226,,,A*5F\r\n";
  const std::string read = resample(answer, 4800, 9600);
  EXPECT_EQ(read.find("@@"), std::string::npos) << support::hex(read);
  EXPECT_EQ(read.find('\r'), std::string::npos) << support::hex(read);
  EXPECT_GT(read.size(), answer.size()) << "a faster reader sees more bytes";
  EXPECT_LT(resample(answer, 9600, 4800).size(), answer.size()) << "a slower one fewer";
}

TEST(Resample, SpeedTable) {
  for (const int baud : {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
    ASSERT_TRUE(speed_of_baud(baud)) << baud;
    EXPECT_EQ(baud_of_speed(*speed_of_baud(baud)), baud);
  }
  EXPECT_FALSE(speed_of_baud(9601));
  EXPECT_FALSE(speed_of_baud(230400));
}

}  // namespace
}  // namespace jupiter::sim
