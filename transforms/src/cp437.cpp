// The code-page-437 glyph table, its inverse, its ASCII stand-ins and its
// forms in other character sets.
#include "transforms/cp437.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace jupiter {
namespace {

// The glyphs of 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr std::array<char32_t, 32> kLow = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

constexpr std::array<char32_t, 129> kHigh = {
    U'\u2302',  // 0x7F
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// ASCII stand-ins for 0x00-0x1F and 0x7F-0xFF: a look-alike where there is
// one (accents dropped, arrows as < > ^ v), + | - = for box drawing, # for
// blocks and shades.
constexpr std::string_view kAsciiLow = " oo*****#o#*****><|!PS-|^v><L-^v";
constexpr std::string_view kAsciiHigh =
    "^"                  // 0x7F
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--%%!<>"   // 0xA0
    "###|++++++|+++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#####"   // 0xD0
    "aBGpSsutFTOd8fen"   // 0xE0
    "=+><||/~o..vn2# ";  // 0xF0
static_assert(kAsciiLow.size() == 32 && kAsciiHigh.size() == 129);

// Whether `c` may go to a terminal of a non-UTF-8 set as a glyph: printable
// ASCII or a byte of 0xA0-0xFF, never a C0 or C1 control or DEL.
bool printable_byte(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c >= 0xA0; }

bool is_utf8(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return name == "UTF8";
}

std::string utf8(char32_t cp) {
  std::string s;
  const auto put = [&s](std::uint32_t v) { s.push_back(static_cast<char>(v)); };
  const auto v = static_cast<std::uint32_t>(cp);
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
  return s;
}

// `bytes` (at most three) as a Glyph.
Glyph glyph_of(std::string_view bytes) {
  Glyph g{};
  const std::size_t n = std::min<std::size_t>(bytes.size(), 3);
  std::copy_n(bytes.begin(), n, g.begin());
  g[3] = static_cast<char>(n);
  return g;
}

// Built once, in place: no part of them is on the heap.
struct Tables {
  std::array<char32_t, 256> codepoint{};
  GlyphTable encoded{};
  std::array<std::pair<char32_t, std::uint8_t>, 255> byte_of{};  // bytes 1-255 by code point, sorted

  Tables() {
    for (std::size_t b = 0; b < 256; ++b) {
      char32_t cp = 0;
      if (b < 0x20) {
        cp = kLow[b];
      } else if (b < 0x7F) {
        cp = static_cast<char32_t>(b);
      } else {
        cp = kHigh[b - 0x7F];
      }
      codepoint[b] = cp;
      encoded[b] = glyph_of(utf8(cp));
      if (b != 0) byte_of[b - 1] = {cp, static_cast<std::uint8_t>(b)};
    }
    std::sort(byte_of.begin(), byte_of.end());
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

std::string_view cp437_utf8(std::uint8_t byte) { return glyph_bytes(tables().encoded[byte]); }

char32_t cp437_codepoint(std::uint8_t byte) { return tables().codepoint[byte]; }

char cp437_ascii(std::uint8_t byte) {
  if (byte < 0x20) return kAsciiLow[byte];
  if (byte < 0x7F) return static_cast<char>(byte);
  return kAsciiHigh[static_cast<std::size_t>(byte - 0x7F)];
}

GlyphTable cp437_glyphs(std::string_view codeset) {
  GlyphTable table;
  if (is_utf8(codeset)) {
    return tables().encoded;
  }
  for (std::size_t b = 0; b < 256; ++b) table[b] = glyph_of(std::string(1, cp437_ascii(static_cast<std::uint8_t>(b))));
  const iconv_t cd = ::iconv_open(std::string(codeset).c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return table;
  for (std::size_t b = 0; b < 256; ++b) {
    std::string in(cp437_utf8(static_cast<std::uint8_t>(b)));
    char out[16];
    char* inp = in.data();
    char* outp = out;
    std::size_t in_left = in.size();
    std::size_t out_left = sizeof out;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    const std::size_t r = ::iconv(cd, &inp, &in_left, &outp, &out_left);
    const std::size_t r2 = ::iconv(cd, nullptr, nullptr, &outp, &out_left);  // back to the initial state
    const auto n = static_cast<std::size_t>(outp - out);
    const auto c = static_cast<unsigned char>(out[0]);
    if (r != static_cast<std::size_t>(-1) && r2 != static_cast<std::size_t>(-1) && r == 0 && in_left == 0 && n == 1 &&
        printable_byte(c)) {
      table[b] = glyph_of(std::string(1, static_cast<char>(c)));
    }
  }
  ::iconv_close(cd);
  return table;
}

std::optional<std::uint8_t> cp437_from_codepoint(char32_t cp) {
  const auto& m = tables().byte_of;
  const auto it = std::lower_bound(m.begin(), m.end(), std::pair<char32_t, std::uint8_t>{cp, 0});
  if (it == m.end() || it->first != cp) return std::nullopt;
  return it->second;
}

}  // namespace jupiter
