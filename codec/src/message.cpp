#include "codec/message.hpp"

#include <array>

#include "codec/little_endian.hpp"

namespace jupiter {

std::uint16_t checksum(std::span<const std::uint16_t> words) {
  std::uint32_t sum = 0;
  for (std::uint16_t w : words) sum += w;
  return static_cast<std::uint16_t>((0x10000U - (sum & 0xFFFFU)) & 0xFFFFU);
}

std::uint16_t Message::header_checksum() const {
  const std::array<std::uint16_t, 4> head{kSyncWord, id, static_cast<std::uint16_t>(data.size()), flags};
  return checksum(head);
}

std::vector<std::uint16_t> Message::words() const {
  std::vector<std::uint16_t> w{kSyncWord, id, static_cast<std::uint16_t>(data.size()), flags, header_checksum()};
  if (!data.empty()) {
    w.insert(w.end(), data.begin(), data.end());
    w.push_back(data_checksum());
  }
  return w;
}

std::string Message::bytes() const { return bytes_of_words(words()); }

std::string flag_letters(std::uint16_t flags) {
  std::string s;
  for (std::size_t p = 0; p < kFlagLetters.size(); ++p) {
    if (kFlagLetters[p] != '.' && (flags & (0x8000U >> p)) != 0) s.push_back(kFlagLetters[p]);
  }
  return s;
}

std::string flag_letter_list(char separator) {
  std::string s;
  for (const char letter : kFlagLetters) {
    if (letter == '.') continue;
    if (!s.empty()) s.push_back(separator);
    s.push_back(letter);
  }
  return s;
}

}  // namespace jupiter
