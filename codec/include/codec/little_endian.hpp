// Words of the receiver's binary protocol on the line: every 16-bit word is
// two bytes, the low byte first; a 32-bit field is two words, the low word
// first. Every place that puts words into bytes or takes them out uses these,
// never a structure cast over a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jupiter {

constexpr std::uint8_t low_byte(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFFU); }
constexpr std::uint8_t high_byte(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
constexpr std::uint16_t make_word(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | (high << 8));
}

// Puts `word` at the end of `out`, low byte first.
inline void append_word(std::string& out, std::uint16_t word) {
  out.push_back(static_cast<char>(low_byte(word)));
  out.push_back(static_cast<char>(high_byte(word)));
}

// The bytes of `words` in order, each low byte first.
inline std::string bytes_of_words(std::span<const std::uint16_t> words) {
  std::string out;
  out.reserve(2 * words.size());
  for (std::uint16_t w : words) append_word(out, w);
  return out;
}

// The word whose low byte stands at `offset` of `bytes` (offset + 1 < size).
inline std::uint16_t word_at(std::string_view bytes, std::size_t offset) {
  return make_word(static_cast<std::uint8_t>(bytes[offset]), static_cast<std::uint8_t>(bytes[offset + 1]));
}

// The words of `bytes` taken low byte first; an odd last byte is dropped.
inline std::vector<std::uint16_t> words_of(std::string_view bytes) {
  std::vector<std::uint16_t> words;
  words.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(word_at(bytes, i));
  return words;
}

// A 32-bit field as the receiver sends it: the low word, then the high word.
inline void append_long(std::vector<std::uint16_t>& words, std::uint32_t value) {
  words.push_back(static_cast<std::uint16_t>(value & 0xFFFFU));
  words.push_back(static_cast<std::uint16_t>(value >> 16));
}

}  // namespace jupiter
