// The message catalogue: every binary message ID the receiver sends or takes,
// with its name, as the receiver family's designer's guide lists them (Navman
// MN002000A, "Jupiter GPS receiver module designer's guide", Table 3-4).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace jupiter::protocol {

enum class Direction { output, input };  // output: receiver to host

struct CatalogueEntry {
  std::uint16_t id;
  Direction direction;
  std::string_view name;  // "geodetic position status"
  bool by_default;        // sent once a second from power-up (1000, 1002, 1003, 1108)
};

// Every entry, outputs first, each in ascending ID order.
std::span<const CatalogueEntry> catalogue();

// The entry of `id`, nullptr for an ID the receiver neither sends nor takes.
const CatalogueEntry* find_message(std::uint16_t id);

// The name of `id`, "" when unknown.
std::string_view message_name(std::uint16_t id);

}  // namespace jupiter::protocol
