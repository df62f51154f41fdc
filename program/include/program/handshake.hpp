// The protocol-mode handshake: send a command until the receiver answers
// with a line holding a marker.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "codec/message.hpp"
#include "link/serial_link.hpp"
#include "program/status.hpp"

namespace jupiter {

// Error locations of the handshake, 400-449 (see screen/errors.hpp).
enum HandshakeLocation : int {
  kHandshakeAttempt = 401,  // the attempt counter passes 32767
};

// Per attempt: send `bytes` and a line end, count the attempt (checked,
// error 6 past 32767) and show it as a number item, wait 0.3 s, read one
// line if a byte waits. Returns once `received_line` holds `marker`. Bytes
// the receive buffer had no room for while it runs, and a line that begins
// with 0x1A, are the receiver's chatter and forgiven; line errors are not.
// Each attempt counted goes to `status` (if any).
void send_until_marker(Console& console, SerialLink& link, std::string_view bytes,
                       std::string_view marker, std::int16_t& attempts, Text& received_line,
                       Status* status = nullptr);

}  // namespace jupiter
