/*
 * Bytes read by pump() or handed to feed() go through the decoder into decoded_, which
 * queue_decoded() empties into the key queue and the break flag before either returns.
 */
#include "tty/input.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>


namespace jupiter::tty {

TtyInput::TtyInput(int fd, Nanos escape_wait) : fd_(fd), decoder_(escape_wait) {}

void TtyInput::queue_decoded() {
  for (std::optional<Text>& key : decoded_) {
    // An empty entry is the break, tested before the queue limit so that it registers even with
    // 256 keys waiting.
    if (!key) {
      break_ = true;
    } else if (keys_.size() < kMaxQueuedKeys) {
      keys_.push_back(std::move(*key));
    }
  }
  decoded_.clear();
}

bool TtyInput::read_waiting(std::string& into) {
  bool got = false;
  char buf[512];
  for (;;) {
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) {
      if (errno != EINTR) hung_up_ = true;
      break;
    }
    if (waiting <= 0) break;
    // With 700 bytes waiting this asks for 512, then the loop checks again and asks for the other
    // 188.
    const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, static_cast<std::size_t>(waiting)));
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) hung_up_ = true;  // EIO: the terminal hung up
    break;
  }
  return got;
}

void TtyInput::look(Nanos now) {
  if (looked_ && now - *looked_ < kLookInterval) return;
  pump(now);
}

void TtyInput::pump(Nanos now) {
  looked_ = now;
  std::string bytes;
  if (read_waiting(bytes)) feed(bytes, now);
  // Runs even when nothing was read: a lone Esc is released by time, not by another byte.
  decoder_.expire(now, decoded_);
  queue_decoded();
}

void TtyInput::feed(std::string_view bytes, Nanos now) {
  decoder_.feed(bytes, now, decoded_);
  queue_decoded();
}

std::optional<Text> TtyInput::take_key() {
  if (keys_.empty()) return std::nullopt;
  Text k = std::move(keys_.front());
  keys_.pop_front();
  return k;
}

void TtyInput::discard() {
  // A break already taken from the decoder survives this.
  keys_.clear();
  decoder_.clear();
}

}  // namespace jupiter::tty
