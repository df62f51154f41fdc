// Binary messages: checksums, word order, bytes on the line, flag letters.
#include "codec/message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pty_fixture.hpp"

namespace jupiter {
namespace {

using testing::hex;

struct ChecksumCase {
  const char* what;
  std::vector<std::uint16_t> words;
  std::uint16_t expected;
};

TEST(Checksum, IsTheTwosComplementOfTheSumModulo65536) {
  const ChecksumCase cases[] = {
      {"no words", {}, 0x0000},
      {"a single 0", {0x0000}, 0x0000},
      {"a single 1", {0x0001}, 0xFFFF},
      {"a single -1", {0xFFFF}, 0x0001},
      {"a single -32768", {0x8000}, 0x8000},
      {"a run summing to 0x8000", {0x4000, 0x4000}, 0x8000},
      {"a run already summing to 0 modulo 65536", {0xFFFF, 0x0001}, 0x0000},
      {"three times 30000 leaves the 16-bit range", {30000, 30000, 30000}, 0xA070},
      {"header of the NMEA-select message", {0x81FF, 0x0533, 0x0003, 0x0000}, 0x78CB},
      {"header with Request and sequence 5", {0x81FF, 0x0533, 0x0003, 0x0405}, 0x74C6},
      {"data of the NMEA-select message", {0, 0, 1}, 0xFFFF},
      {"eleven words of 0xFFFF", std::vector<std::uint16_t>(11, 0xFFFF), 0x000B},
  };
  for (const ChecksumCase& c : cases) {
    EXPECT_EQ(checksum(c.words), c.expected) << c.what;
  }
}

TEST(Checksum, WordsPlusChecksumAlwaysAddUpToZero) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> word(0, 0xFFFF);
  std::uniform_int_distribution<int> length(1, 40);
  for (int run = 0; run < 500; ++run) {
    std::vector<std::uint16_t> words(static_cast<std::size_t>(length(rng)));
    for (auto& w : words) w = static_cast<std::uint16_t>(word(rng));
    std::uint32_t sum = checksum(words);
    for (std::uint16_t w : words) sum += w;
    EXPECT_EQ(sum % 0x10000U, 0U) << "run " << run;
  }
}

struct MessageCase {
  const char* what;
  Message message;
  std::vector<std::uint16_t> words;
  std::string bytes;  // as hex
};

TEST(MessageBytes, WorkedExamplesByteForByte) {
  const MessageCase cases[] = {
      {"NMEA-select message",
       {0x0533, 0x0000, {0, 0, 1}},
       {0x81FF, 0x0533, 0x0003, 0x0000, 0x78CB, 0, 0, 1, 0xFFFF},
       "FF 81 33 05 03 00 00 00 CB 78 00 00 00 00 01 00 FF FF"},
      {"the same with Request and sequence number 5",
       {0x0533, 0x0405, {0, 0, 1}},
       {0x81FF, 0x0533, 0x0003, 0x0405, 0x74C6, 0, 0, 1, 0xFFFF},
       "FF 81 33 05 03 00 05 04 C6 74 00 00 00 00 01 00 FF FF"},
      {"message 7, no data, Query, sequence 0: ten bytes and no data checksum",
       {7, 0x0800, {}},
       {0x81FF, 0x0007, 0x0000, 0x0800, 0x75FA},
       "FF 81 07 00 00 00 00 08 FA 75"},
      {"negative data words go out as their two's-complement patterns",
       {1, 0, {0xFFFF, 0x8000}},
       {0x81FF, 0x0001, 0x0002, 0x0000, 0x7DFE, 0xFFFF, 0x8000, 0x8001},
       "FF 81 01 00 02 00 00 00 FE 7D FF FF 00 80 01 80"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(c.message.words(), c.words) << c.what;
    EXPECT_EQ(hex(c.message.bytes()), c.bytes) << c.what;
  }
}

TEST(MessageBytes, LengthIsTenOrTwelvePlusTwoN) {
  for (std::size_t n = 0; n <= 11; ++n) {
    Message m{1331, 0, std::vector<std::uint16_t>(n, 0x1234)};
    EXPECT_EQ(m.bytes().size(), n == 0 ? 10U : 12U + 2 * n) << "N = " << n;
    EXPECT_EQ(m.words()[2], n) << "the data word count carries N";
    if (n > 0) {
      EXPECT_EQ(m.words().back(), m.data_checksum()) << "the data checksum ends the message";
    }
  }
}

TEST(Flags, LettersStandForBitsFifteenToEightWithBitTwelveUnnamed) {
  const struct {
    std::uint16_t flags;
    const char* letters;
  } cases[] = {
      {0x0000, ""},
      {0x8000, "D"},
      {0x4000, "C"},
      {0x2000, "L"},
      {0x1000, ""},  // bit 12: the "." of the flag letters
      {0x0800, "Q"},
      {0x0400, "R"},
      {0x0200, "A"},
      {0x0100, "N"},
      {0x0405, "R"},  // the sequence number is no letter
      {0xEF3F, "DCLQRAN"},
      {0xFFFF, "DCLQRAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flag_letters(c.flags), c.letters) << std::hex << c.flags;
  }
}

TEST(Flags, AllSevenLettersAndSequence63MakeEF3F) {
  std::uint16_t flags = 0;
  for (std::size_t p = 0; p < kFlagLetters.size(); ++p) {
    if (kFlagLetters[p] != '.') flags = static_cast<std::uint16_t>(flags | (0x8000U >> p));
  }
  flags = static_cast<std::uint16_t>(flags + (63 & kSequenceMask));
  EXPECT_EQ(flags, 0xEF3F);
  EXPECT_EQ(flags & 0x1000, 0) << "bit 12 stays 0";
}

}  // namespace
}  // namespace jupiter
