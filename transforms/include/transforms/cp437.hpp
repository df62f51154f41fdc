// Code page 437: the glyph of every byte value, its form in the terminal's
// character set, and the way back from a typed character to its byte.
//
// All 256 values have a glyph, the control range included (0x01 is ☺, 0x1B
// is ←, 0x7F is ⌂); 0x00 is a blank and 0xFF the no-break space. Every glyph
// is one column wide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jupiter {

// The UTF-8 encoding of the glyph of `byte`.
std::string_view cp437_utf8(std::uint8_t byte);
// The Unicode code point of the glyph of `byte`.
char32_t cp437_codepoint(std::uint8_t byte);
// The printable ASCII character that stands in for the glyph of `byte` where
// a character set lacks it (0x20-0x7E are themselves).
char cp437_ascii(std::uint8_t byte);

// What the terminal is sent for each byte, in the character set `codeset`
// (named as nl_langinfo and iconv name them): UTF-8 gives every glyph; any
// other set gives a glyph where the set has it as one printable byte (never
// a C0 or C1 control, never a multi-byte or shifted form) and the ASCII
// stand-in elsewhere. An unknown set gives the stand-ins.
// Each glyph is held in place, not on the heap: its bytes (at most three,
// the longest UTF-8 form of a code-page-437 glyph), then their count.
using Glyph = std::array<char, 4>;
using GlyphTable = std::array<Glyph, 256>;
GlyphTable cp437_glyphs(std::string_view codeset);
// The bytes of `g`.
inline std::string_view glyph_bytes(const Glyph& g) { return {g.data(), static_cast<std::size_t>(g[3])}; }

// The byte whose glyph is `cp` (ASCII 0x20-0x7E as themselves); none if the
// code page has no such character. A blank always gives 0x20, never 0x00.
std::optional<std::uint8_t> cp437_from_codepoint(char32_t cp);

}  // namespace jupiter
