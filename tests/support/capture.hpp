// The recorded output of a real receiver: the file's path, and its bytes
// after the '#' header lines (the messages and, as in any text file, one
// final line feed), read by the same reader as jupiter-sim --replay. Tests
// skip when the file is absent.
#pragma once

#include <optional>
#include <string>

#include "codec/capture.hpp"

namespace jupiter::testing {

inline std::string capture_path() { return JUPITER_SHARED_DATA "/jupiter-binary-capture.log"; }

// nullopt when the capture cannot be read.
inline std::optional<std::string> capture_bytes() {
  std::string error;
  std::optional<Capture> c = read_capture(capture_path(), error);
  if (!c) return std::nullopt;
  return std::move(c->bytes);
}

}  // namespace jupiter::testing
