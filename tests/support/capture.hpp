// The recorded output of a real receiver: the file's path, and its bytes
// after the '#' header lines (the messages and, as in any text file, one
// final line feed). Tests skip when the file is absent.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace jupiter::testing {

inline std::string capture_path() { return JUPITER_SHARED_DATA "/jupiter-binary-capture.log"; }

// nullopt when the capture cannot be read.
inline std::optional<std::string> capture_bytes() {
  std::ifstream in(capture_path(), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  while (pos < all.size() && all[pos] == '#') {
    const std::size_t nl = all.find('\n', pos);
    pos = nl == std::string::npos ? all.size() : nl + 1;
  }
  return all.substr(pos);
}

}  // namespace jupiter::testing
