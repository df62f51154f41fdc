#include "link/message_line.hpp"

#include <cctype>
#include <cstdlib>

namespace jupiter {
namespace {

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) != 0) ++at;
    std::size_t end = at;
    while (end < line.size() && std::isspace(static_cast<unsigned char>(line[end])) == 0) ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// A word: decimal or 0x hexadecimal, -32768..65535, as its 16-bit pattern.
std::optional<std::uint16_t> parse_word(std::string_view w) {
  bool negative = false;
  std::string_view digits = w;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  long value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * base + d;
  }
  if (negative) value = -value;
  if (value < -32768 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

std::optional<std::uint16_t> parse_flags(std::string_view w, std::string& problem) {
  if (w == "-") return std::uint16_t{0};
  std::uint16_t bits = 0;
  for (char c : w) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t p = up == '.' ? std::string_view::npos : kFlagLetters.find(up);
    if (p == std::string_view::npos) {
      problem = "flags '" + std::string(w) + "': '" + std::string(1, c) + "' is none of " + flag_letter_list(' ') +
                " (- for none)";
      return std::nullopt;
    }
    const auto bit = static_cast<std::uint16_t>(0x8000U >> p);
    if ((bits & bit) != 0) {
      problem = "flags '" + std::string(w) + "': " + std::string(1, up) + " twice";
      return std::nullopt;
    }
    bits = static_cast<std::uint16_t>(bits | bit);
  }
  return bits;
}

}  // namespace

ParsedLine parse_message_line(std::string_view line) {
  ParsedLine out;
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  const std::vector<std::string_view> words = split_words(line);
  if (words.empty()) return out;
  if (words.size() < 2) {
    out.problem = "a message needs an ID and FLAGS (- for none), then its data words";
    return out;
  }
  MessageLine m;
  const auto id = parse_word(words[0]);
  if (!id) {
    out.problem = "ID '" + std::string(words[0]) + "' is no number from -32768 to 65535 (decimal, or hex with 0x)";
    return out;
  }
  m.id = *id;
  const auto flags = parse_flags(words[1], out.problem);
  if (!flags) return out;
  m.flag_bits = *flags;
  if (words.size() - 2 > static_cast<std::size_t>(kMaxDataWords)) {
    out.problem = std::to_string(words.size() - 2) + " data words; a message holds at most 11";
    return out;
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    const auto w = parse_word(words[i]);
    if (!w) {
      out.problem = "data word " + std::to_string(i - 1) + " '" + std::string(words[i]) +
                    "' is no number from -32768 to 65535 (decimal, or hex with 0x)";
      return out;
    }
    m.data.push_back(*w);
  }
  out.message = std::move(m);
  return out;
}

bool firmware_rejects(std::uint16_t checksum) { return checksum == 0x0000 || checksum == 0x8000; }

SteeredMessage steer_header_checksum(const MessageLine& line, int asked) {
  SteeredMessage s;
  s.message.id = line.id;
  s.message.data = line.data;
  for (int k = 0; k < kIdentifierCount; ++k) {
    const int identifier = (asked + k) % kIdentifierCount;
    s.message.flags = static_cast<std::uint16_t>(line.flag_bits | identifier);
    const std::uint16_t sum = s.message.header_checksum();
    if (k == 0) s.rejected = sum;
    if (!firmware_rejects(sum)) {
      s.identifier = identifier;
      s.moved = k != 0;
      if (!s.moved) s.rejected = 0;
      return s;
    }
  }
  s.identifier = asked;  // not reached: the identifiers give 64 different sums
  return s;
}

}  // namespace jupiter
