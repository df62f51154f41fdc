// What the fuzz targets share: a fuzz input read as a stream of small
// decisions, and a check that stops the run loudly.
//
// An exhausted input reads as zeros, so every input, however short, is a
// complete run.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace jupiter::fuzz {

// Ends the process with a message when `ok` is false: libFuzzer keeps the
// input as a crasher, the replay test fails.
#define FUZZ_CHECK(ok, what)                                                             \
  do {                                                                                   \
    if (!(ok)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }

  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  bool flag() { return (byte() & 1) != 0; }

  // An integer argument whose valid range is lo..hi: mostly inside it,
  // otherwise just outside it, at the extremes of int, or anything.
  int arg(int lo, int hi) {
    const std::uint8_t pick = byte();
    switch (pick % 8) {
      case 0:
        return lo - 1 - (pick >> 3);
      case 1:
        return hi + 1 + (pick >> 3);
      case 2:
        return (pick & 8) ? INT_MIN : INT_MAX;
      case 3:
        return static_cast<int>(u32());
      default: {
        const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo + 1);
        return static_cast<int>(lo + static_cast<std::int64_t>(u32() % span));
      }
    }
  }

  // A double: a small whole number, a fraction, or any bit pattern
  // (infinities and NaNs included).
  double number() {
    switch (byte() % 4) {
      case 0:
        return static_cast<double>(static_cast<std::int8_t>(byte()));
      case 1:
        return static_cast<double>(static_cast<std::int32_t>(u32())) / 1000.0;
      default: {
        const std::uint64_t bits = (std::uint64_t{u32()} << 32) | u32();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
    }
  }

  // Up to `max` bytes: a length byte (scaled to max), then the bytes.
  std::string bytes(std::size_t max = 255) {
    std::size_t n = byte();
    if (max > 255) n = n * max / 255;
    n = std::min({n, max, left()});
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace jupiter::fuzz
