#include "link/nmea_check.hpp"

#include <cstdint>

namespace jupiter {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool is_good_sentence(std::string_view line, std::string_view type) {
  const std::size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) return false;
  const std::size_t star = line.find('*', dollar);
  if (star == std::string_view::npos || star + 3 > line.size()) return false;
  const std::string_view body = line.substr(dollar + 1, star - dollar - 1);
  const std::string_view address = body.substr(0, body.find(','));
  if (!address.ends_with(type)) return false;
  const int high = hex_digit(line[star + 1]);
  const int low = hex_digit(line[star + 2]);
  if (high < 0 || low < 0) return false;
  for (char c : line.substr(star + 3)) {
    if (c != ' ' && c != '\n') return false;
  }
  std::uint8_t sum = 0;
  for (char c : body) sum = static_cast<std::uint8_t>(sum ^ static_cast<std::uint8_t>(c));
  return sum == high * 16 + low;
}

}  // namespace jupiter
