// Bytes shown for readable comparisons and failures.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace jupiter::support {

// Each byte as two hexadecimal digits, blank-separated: "FF 81 07".
inline std::string hex(std::string_view bytes) {
  std::string s;
  char buf[4];
  for (char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

}  // namespace jupiter::support
