#include "line_speed.hpp"

#include <termios.h>

#include <cmath>
#include <cstdint>

namespace jupiter::sim {
namespace {

struct Speed {
  int baud;
  speed_t speed;
};
constexpr Speed kSpeeds[] = {{300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
                             {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
                             {38400, B38400}, {57600, B57600}, {115200, B115200}};

constexpr int kFrameBits = 10;  // start, eight data bits, stop

// The line's level during sender bit `k` (0 = the first start bit).
int level(std::string_view bytes, long long k) {
  if (k < 0 || k >= static_cast<long long>(bytes.size()) * kFrameBits) return 1;  // idle
  const auto byte = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(k / kFrameBits)]);
  const int pos = static_cast<int>(k % kFrameBits);
  if (pos == 0) return 0;
  if (pos == kFrameBits - 1) return 1;
  return (byte >> (pos - 1)) & 1;
}

}  // namespace

std::string resample(std::string_view bytes, int from, int to) {
  if (from == to || from <= 0 || to <= 0) return std::string(bytes);
  const long long end = static_cast<long long>(bytes.size()) * kFrameBits;
  const double r = static_cast<double>(from) / static_cast<double>(to);  // a reader's bit in sender bits
  std::string out;
  double t = 0;  // the reader hunts for an edge from here
  for (;;) {
    long long k = static_cast<long long>(std::ceil(t));
    while (k < end && !(level(bytes, k - 1) == 1 && level(bytes, k) == 0)) ++k;
    if (k >= end) return out;
    const double edge = static_cast<double>(k);
    const auto sample = [&](double bits) { return level(bytes, static_cast<long long>(std::floor(edge + bits * r))); };
    std::uint8_t b = 0;
    for (int i = 0; i < 8; ++i) b = static_cast<std::uint8_t>(b | (sample(1.5 + i) << i));
    out.push_back(static_cast<char>(b));
    t = edge + 9.5 * r;
  }
}

std::optional<int> baud_of_speed(unsigned speed) {
  for (const Speed& s : kSpeeds) {
    if (s.speed == speed) return s.baud;
  }
  return std::nullopt;
}

std::optional<unsigned> speed_of_baud(int baud) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) return s.speed;
  }
  return std::nullopt;
}

}  // namespace jupiter::sim
