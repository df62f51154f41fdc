// Binary messages of the receiver's native protocol: 16-bit words sent low
// byte first. Header: sync word, message ID, data word count N, flags word,
// header checksum; then, when N is not 0, N data words and the data checksum.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jupiter {

inline constexpr std::uint16_t kSyncWord = 0x81FF;
// The letter at position p (from 1) stands for flag bit 16 - p; "." holds the
// place of bit 12, which no letter names.
inline constexpr std::string_view kFlagLetters = "DCL.QRAN";
inline constexpr std::uint16_t kSequenceMask = 0x003F;

// The command that asks the receiver to switch to its binary protocol; it
// answers with a line holding "@@".
inline constexpr std::string_view kModeSwitchCommand{"\x40\x40\x57\x62\x01\x34\x0D\x0A", 8};

// Two's complement of the sum of `words` modulo 65536: the words plus their
// checksum add up to 0 modulo 65536.
std::uint16_t checksum(std::span<const std::uint16_t> words);

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<std::uint16_t> data;

  std::uint16_t header_checksum() const;
  std::uint16_t data_checksum() const { return checksum(data); }
  // Every word in line order: 5 header words, then the data words and the
  // data checksum when there are any.
  std::vector<std::uint16_t> words() const;
  // The bytes on the line: each word low byte first.
  std::string bytes() const;
};

// The flag letters of a flags word, e.g. "R" for 0x0405, "" for none.
std::string flag_letters(std::uint16_t flags);
// Every flag letter in order, `separator` between two: "D C L Q R A N" for
// a blank, as prompts, help texts and messages list them.
std::string flag_letter_list(char separator);

}  // namespace jupiter
