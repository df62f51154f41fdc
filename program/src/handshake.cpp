#include "program/handshake.hpp"

#include "screen/ending.hpp"
#include "screen/text.hpp"

namespace jupiter {
void send_until_marker(Console& console, SerialLink& link, std::string_view bytes, std::string_view marker,
                       std::int16_t& attempts, Text& received_line, Status* status) {
  const Text wanted(marker);
  for (;;) {
    link.send_bytes(bytes);
    link.send_line_end();
    attempts = checked_inc(attempts, kHandshakeAttempt);
    if (status != nullptr) status->count(attempts);
    console.write_number(attempts);
    console.wait_seconds(0.3);
    // At most one line per attempt, and only when a byte waits; otherwise the
    // old line is tested again. A receiver talks all the time, faster than
    // one line per attempt is taken, so the receive buffer fills up while the
    // handshake hunts for its marker. What it had no room for is chatter the
    // handshake would have skipped anyway, and the receiver repeats its
    // command until its answer is read: a dropped byte is forgiven here. So
    // is a line that begins with 0x1A: a receiver in binary mode puts a 0x1A
    // after a 0x0D now and then, and that line is chatter too.
    if (link.waiting_count() >= 1) received_line = link.read_line(SerialLink::Reading::hunting);
    if (find_text(1, received_line, wanted) != 0) return;
  }
}

}  // namespace jupiter
