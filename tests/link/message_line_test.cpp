// Message lines of sendbin's script modes and the steering of a header checksum
// off the values the receiver's firmware rejects.
#include "link/message_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jupiter {
namespace {

TEST(MessageLine, GoodLines) {
  const struct {
    const char* line;
    std::uint16_t id;
    std::uint16_t flag_bits;
    std::vector<std::uint16_t> data;
  } cases[] = {
      {"1331 RA 0 0 1", 1331, 0x0600, {0, 0, 1}},
      {"  1331\tra 0 0 1   # the NMEA select, acknowledged", 1331, 0x0600, {0, 0, 1}},
      {"7 Q", 7, 0x0800, {}},
      {"1303 - 0 0", 1303, 0, {0, 0}},
      {"0x517 DCLQRAN", 1303, 0xEF00, {}},
      {"1 N -1 -32768 65535 0xFFFF 0x8000 +5", 1, 0x0100, {0xFFFF, 0x8000, 0xFFFF, 0xFFFF, 0x8000, 5}},
      {"-600 D", 0xFDA8, 0x8000, {}},
      {"1 - 1 2 3 4 5 6 7 8 9 10 11", 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedLine p = parse_message_line(c.line);
    EXPECT_EQ(p.problem, "");
    ASSERT_TRUE(p.message.has_value());
    EXPECT_EQ(p.message->id, c.id);
    EXPECT_EQ(p.message->flag_bits, c.flag_bits);
    EXPECT_EQ(p.message->data, c.data);
  }
}

TEST(MessageLine, NoMessageOnEmptyAndCommentLines) {
  for (const char* line : {"", "   ", "# a comment", "   # indented comment", "\t"}) {
    const ParsedLine p = parse_message_line(line);
    EXPECT_FALSE(p.message.has_value()) << line;
    EXPECT_EQ(p.problem, "") << line;
  }
}

TEST(MessageLine, BadLinesSayWhatIsWrong) {
  const struct {
    const char* line;
    const char* problem_part;
  } cases[] = {
      {"1331", "needs an ID and FLAGS"},
      {"1331 0 0 1", "flags '0'"},
      {"1331 RX 0", "'X' is none of D C L Q R A N"},
      {"1331 R. 0", "'.' is none of"},
      {"1331 RR 0", "R twice"},
      {"abc R", "ID 'abc'"},
      {"65536 R", "ID '65536'"},
      {"1331 R 0 -32769", "data word 2 '-32769'"},
      {"1331 R 0x", "data word 1 '0x'"},
      {"1331 R 1.5", "data word 1 '1.5'"},
      {"1331 R 0xG1", "data word 1 '0xG1'"},
      {"1 - 1 2 3 4 5 6 7 8 9 10 11 12", "12 data words; a message holds at most 11"},
  };
  for (const auto& c : cases) {
    const ParsedLine p = parse_message_line(c.line);
    EXPECT_FALSE(p.message.has_value()) << c.line;
    EXPECT_NE(p.problem.find(c.problem_part), std::string::npos) << c.line << ": " << p.problem;
  }
}

TEST(SteerHeaderChecksum, KeepsTheIdentifierUnlessTheFirmwareWouldRejectTheChecksum) {
  // 0x81FF + 0x7801 + 0 + 0x0600 = 0x10000: checksum 0 with identifier 0;
  // 0x81FF + 0xF801 + 0 + 0x0600 = 0x18000: checksum 0x8000.
  const struct {
    const char* what;
    MessageLine line;
    int asked;
    int identifier;
    std::uint16_t rejected;
  } cases[] = {
      {"a checksum the firmware takes", {1331, 0x0600, {0, 0, 1}}, 5, 5, 0},
      {"checksum 0 moves to the next identifier", {0x7801, 0x0600, {}}, 0, 1, 0x0000},
      {"checksum 0x8000 moves too", {0xF801, 0x0600, {}}, 0, 1, 0x8000},
      {"identifier 63 wraps to 0", {0x7801 - 63, 0x0600, {}}, 63, 0, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SteeredMessage s = steer_header_checksum(c.line, c.asked);
    EXPECT_EQ(s.identifier, c.identifier);
    EXPECT_EQ(s.moved, c.identifier != c.asked);
    EXPECT_EQ(s.rejected, c.rejected);
    EXPECT_EQ(s.message.flags, c.line.flag_bits | c.identifier);
    EXPECT_FALSE(firmware_rejects(s.message.header_checksum()));
    EXPECT_EQ(s.message.data, c.line.data);
  }
}

TEST(SteerHeaderChecksum, EveryMessageFindsAnIdentifier) {
  // Whatever the ID, count and flags, some identifier gives a checksum the
  // firmware takes, and the first one from the asked identifier on is used.
  for (std::uint32_t id = 0; id < 0x10000; id += 0x3F1) {
    for (const std::uint16_t bits : {std::uint16_t{0x0000}, std::uint16_t{0x0600}, std::uint16_t{0xEF00}}) {
      const MessageLine line{static_cast<std::uint16_t>(id), bits, {1, 2}};
      for (int asked = 0; asked < 64; asked += 21) {
        const SteeredMessage s = steer_header_checksum(line, asked);
        ASSERT_FALSE(firmware_rejects(s.message.header_checksum())) << id;
        for (int k = asked; k != s.identifier; k = (k + 1) % 64) {
          Message m{line.id, static_cast<std::uint16_t>(bits | k), line.data};
          EXPECT_TRUE(firmware_rejects(m.header_checksum())) << "identifier " << k << " was skipped";
        }
      }
    }
  }
}

}  // namespace
}  // namespace jupiter
