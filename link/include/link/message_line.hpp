// Messages written as text, one a line, for the script modes of sendbin:
//
//   ID FLAGS WORD...     e.g. "1331 RA 0 0 1", "1303 - 0 0"
//
// ID and the words are decimal, or hexadecimal after 0x, from -32768 to
// 65535 (a negative value is sent as its two's complement, as the
// interactive sendbin sends a typed -1). FLAGS is a word of the flag letters
// D C L Q R A N in any order and case, each at most once, or "-" for none.
// At most eleven data words. '#' starts a comment; a line that holds only
// blanks and a comment is no message.
//
// The receiver's firmware rejects a checksum whose value is 0 or 0x8000.
// The low six bits of the flags word are an identifier that the receiver
// echoes and otherwise ignores, so a header checksum can be steered off
// those values by taking another identifier; a data checksum cannot.
// (Jupiter designer's guide, binary message header and checksums.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/message.hpp"

namespace jupiter {

inline constexpr int kMaxDataWords = 11;
inline constexpr int kIdentifierCount = 64;  // identifiers 0-63, in the flags word's bits 5-0

// One message as the line gives it: its ID, its flag bits (no identifier)
// and its data words.
struct MessageLine {
  std::uint16_t id = 0;
  std::uint16_t flag_bits = 0;
  std::vector<std::uint16_t> data;
};

struct ParsedLine {
  std::optional<MessageLine> message;  // none for an empty or comment line, or on a problem
  std::string problem;                 // what is wrong, "" when nothing is
};

// Reads one line.
ParsedLine parse_message_line(std::string_view line);

// True for a checksum the receiver's firmware rejects: 0 or 0x8000.
bool firmware_rejects(std::uint16_t checksum);

// The message that goes out with `identifier` (0-63), and where its header
// checksum would be rejected, the first identifier after it (counting on
// modulo 64) with which it is not. Two of the 64 identifiers at most give a
// rejected checksum, so one is always found.
struct SteeredMessage {
  Message message;
  int identifier = 0;          // the identifier in the flags word
  bool moved = false;          // the identifier was moved off `asked`
  std::uint16_t rejected = 0;  // with `moved`: the header checksum the asked identifier gave
};
SteeredMessage steer_header_checksum(const MessageLine& line, int asked);

}  // namespace jupiter
