#include "link/serial_link.hpp"

#include "codec/little_endian.hpp"
#include "termios_link.hpp"

namespace jupiter {

std::unique_ptr<SerialLink> SerialLink::open(EventLoop& loop, const std::string& path,
                                             const LinkSettings& settings) {
  return TermiosLink::open(loop, path, settings);
}

void send_word(SerialLink& link, std::uint16_t word) {
  const char bytes[2] = {static_cast<char>(low_byte(word)), static_cast<char>(high_byte(word))};
  link.send_bytes(std::string_view(bytes, 2));
}

}  // namespace jupiter
