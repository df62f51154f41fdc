// What a serial line delivers when its two ends run at different speeds.
//
// Bytes go on the line back to back as 8N1 frames: a start bit (0), eight
// data bits, low bit first, a stop bit (1); the line idles at 1 before and
// after. A UART at another speed waits for a falling edge, samples the data
// bits in the middle of its own bit times (1.5, 2.5 ... 8.5 of them after
// the edge) and the stop bit at 9.5, then hunts for the next edge. What it
// samples is what it delivers, also when the stop bit reads 0 (a framing
// error): so a line at the wrong speed gives wrong bytes, more of them
// than were sent when the reader is faster, fewer when it is slower.
// Pure: no descriptors, no clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jupiter::sim {

// What a reader at `to` baud takes from `bytes` sent at `from` baud; the
// bytes themselves when the speeds are equal.
std::string resample(std::string_view bytes, int from, int to);

// The baud rate of a termios speed constant (B4800: 4800), nullopt for one
// outside B300..B115200.
std::optional<int> baud_of_speed(unsigned speed);
// The termios speed constant of `baud`, nullopt for a speed outside the table.
std::optional<unsigned> speed_of_baud(int baud);

}  // namespace jupiter::sim
