#include "codec/capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jupiter {

namespace {

constexpr off_t kMaxSize = 64 * 1024 * 1024;

bool printable(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// The length of the header at the start of `contents`: the leading '#'
// lines, each printable and ended by a line feed. 0 when there is none.
std::size_t header_length(std::string_view contents) {
  std::size_t pos = 0;
  while (pos < contents.size() && contents[pos] == '#') {
    const std::size_t lf = contents.find('\n', pos);
    if (lf == std::string_view::npos) return 0;
    for (std::size_t i = pos; i < lf; ++i) {
      if (!printable(contents[i])) return 0;
    }
    pos = lf + 1;
  }
  return pos;
}

}  // namespace

Capture parse_capture(std::string contents) {
  Capture c;
  const std::size_t header = header_length(contents);
  if (header == 0) {
    c.bytes = std::move(contents);
    return c;
  }
  c.format = Capture::Format::annotated;
  c.header = contents.substr(0, header);
  c.bytes = contents.substr(header);
  return c;
}

std::optional<Capture> read_capture(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::string contents;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = path + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = path + ": " + std::strerror(EISDIR);
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ok = false;
  } else if (st.st_size > kMaxSize) {
    error = path + ": larger than " + std::to_string(kMaxSize / (1024 * 1024)) + " MiB";
    ok = false;
  }
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      contents.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = path + ": " + std::strerror(errno);
      ok = false;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  if (contents.empty()) {
    error = path + ": the file is empty";
    return std::nullopt;
  }
  Capture c = parse_capture(std::move(contents));
  if (c.bytes.empty()) {
    error = path + ": nothing after its '#' lines";
    return std::nullopt;
  }
  return c;
}

}  // namespace jupiter
