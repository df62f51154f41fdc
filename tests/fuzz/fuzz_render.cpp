// The renderer against a real terminal emulator: random console operations,
// and at random points the renderer's output is fed into libvterm, which
// must then show every cell of the view as the model holds it (glyph,
// colours, blink) with the cursor where the model has it. The output may
// hold only the renderer's own sequences: CSI with numeric parameters ending
// in H C m r K J, reverse index, line feed and printable characters.
//
// The terminal's character set is UTF-8 or one of a few 8-bit sets. In an
// 8-bit set every glyph must be one printable byte (no C0 or C1 control).
// libvterm has no 8-bit sets of its own, so there the output reaches it with
// each byte above 0x7F as the code point of the same number, and a cell is
// compared with the byte its glyph was sent as.
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "screen/ending.hpp"
#include "terminal/memory_terminal.hpp"
#include "transforms/cp437.hpp"
#include "transforms/renderer.hpp"
#include "screen_ops.hpp"

namespace jupiter::fuzz {
namespace {

// Length of the UTF-8 sequence at out[i] that encodes a printable code
// point (no C0, DEL or C1 control); 0 if there is none.
std::size_t printable_utf8(const std::string& out, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(out[i]);
  std::size_t n = 0;
  char32_t cp = 0;
  if (b >= 0x20 && b < 0x7F) return 1;
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1Fu;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0Fu;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07u;
  } else {
    return 0;
  }
  if (i + n > out.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<std::uint8_t>(out[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if (cp < 0xA0) return 0;  // overlong, or a C1 control
  return n;
}

// The character sets tried, as nl_langinfo(CODESET) names them.
constexpr const char* kCodesets[] = {"UTF-8", "ISO-8859-1", "ANSI_X3.4-1968", "KOI8-R", "CP1252", "ISO-8859-15"};

// Length of the printable byte at out[i] in an 8-bit set: 1, or 0 for a
// control (C0, DEL, C1).
std::size_t printable_8bit(const std::string& out, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(out[i]);
  return (b >= 0x20 && b < 0x7F) || b >= 0xA0 ? 1 : 0;
}

void check_sequences(const std::string& out, bool utf8) {
  for (std::size_t i = 0; i < out.size();) {
    const char ch = out[i];
    if (ch == '\n' || ch == '\r') {
      ++i;
    } else if (ch == '\x1b') {
      FUZZ_CHECK(i + 1 < out.size(), "a lone ESC at the end of a frame");
      if (out[i + 1] == 'M') {
        i += 2;
        continue;
      }
      FUZZ_CHECK(out[i + 1] == '[', "ESC starts only CSI and reverse index");
      std::size_t j = i + 2;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      FUZZ_CHECK(j < out.size() && std::string_view("HCmrKJ").find(out[j]) != std::string_view::npos,
                 "a CSI sequence that is not the renderer's own");
      i = j + 1;
    } else {
      const std::size_t n = utf8 ? printable_utf8(out, i) : printable_8bit(out, i);
      FUZZ_CHECK(n != 0, "a control byte or a broken UTF-8 sequence among the glyphs");
      i += n;
    }
  }
}

// The palette index libvterm shows for CGA colour c (0-15).
int palette_index(int c) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[c & 7] + (c & 8);
}

class Emulator {
 public:
  Emulator(int rows, int cols, std::string_view codeset)
      : vt_(vterm_new(rows, cols)), utf8_(codeset == "UTF-8"), glyphs_(cp437_glyphs(codeset)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void resize(int rows, int cols) { vterm_set_size(vt_, rows, cols); }
  void write(const std::string& bytes) {
    if (utf8_) {
      vterm_input_write(vt_, bytes.data(), bytes.size());
      return;
    }
    std::string u;
    for (const char ch : bytes) {
      const auto b = static_cast<std::uint8_t>(ch);
      if (b < 0x80) {
        u.push_back(ch);
      } else {
        u.push_back(static_cast<char>(0xC0 | (b >> 6)));
        u.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
    vterm_input_write(vt_, u.data(), u.size());
  }

  // The terminal's cursor stands at the model's cursor in a view of the
  // model (min(rows, 25) x min(cols, 80) cells at its top left), and every
  // non-inherited model cell in that view shows as the model holds it.
  void check(const Screen& s, int rows, int cols) {
    const int view_rows = std::min(rows, kRows);
    const int view_cols = std::min(cols, kCols);
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    const int top = s.cursor.row - p.row;  // model row at terminal row 1
    const int left = s.cursor.col - p.col;
    FUZZ_CHECK(p.row < view_rows && p.col < view_cols && top >= 1 && top + view_rows - 1 <= kRows && left >= 1 &&
                   left + view_cols - 1 <= kCols,
               "the terminal's cursor is not the model's in any view of the model");
    for (int tr = 1; tr <= view_rows; ++tr) {
      for (int tc = 1; tc <= view_cols; ++tc) {
        const Cell& m = s.at(top + tr - 1, left + tc - 1);
        if (m.inherited) continue;
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{tr - 1, tc - 1}, &c);
        const char32_t shown = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
        const char32_t want = utf8_ ? cp437_codepoint(m.ch) : static_cast<std::uint8_t>(glyphs_[m.ch][0]);
        FUZZ_CHECK(shown == want, "a cell shows another glyph than the model's");
        FUZZ_CHECK(VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg) &&
                       c.fg.indexed.idx == palette_index(m.attr & 15),
                   "a cell shows another foreground than the model's");
        FUZZ_CHECK(VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg) &&
                       c.bg.indexed.idx == palette_index((m.attr >> 4) & 7),
                   "a cell shows another background than the model's");
        FUZZ_CHECK((c.attrs.blink != 0) == ((m.attr & 0x80) != 0), "a cell's blink differs from the model's");
      }
    }
  }

 private:
  VTerm* vt_;
  bool utf8_;
  GlyphTable glyphs_;
  VTermScreen* screen_;
};

}  // namespace
}  // namespace jupiter::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace jupiter;
  fuzz::Input in(data, size);
  // The first byte: the terminal's rows, its character set, and whether it
  // is taken to erase in the pen's colours (libvterm does).
  const std::uint8_t first = in.byte();
  int rows = 1 + first % 30;
  const std::string_view codeset = fuzz::kCodesets[first / 30 % std::size(fuzz::kCodesets)];
  // The second: its columns, and whether a line feed keeps the column (no
  // output processing, as in raw mode) and the renderer counts on it.
  const std::uint8_t second = in.byte();
  int cols = 1 + second % 90;
  const bool keep_column = second >= 128;
  FakeClock clock{Nanos{1'000'000'000}};
  MemoryTerminal terminal(&clock, Pos{1 + in.byte() % kRows, 1 + in.byte() % kCols});
  clear_pending_error();
  Console console(terminal, clock);
  fuzz::Emulator emulator(rows, cols, codeset);
  Renderer renderer(codeset);
  renderer.set_erases_in_pen(first >= 180);
  renderer.set_line_feeds_keep_column(keep_column);
  renderer.reset(rows, cols, console.screen().cursor, console.screen().scrolls);
  std::string out;
  // A paced frame may leave the blanks after the cursor owed: the terminal
  // then matches the model only after the next full frame.
  const auto show = [&](bool paced) {
    out.clear();
    renderer.render(console.screen(), out, paced);
    fuzz::check_sequences(out, codeset == "UTF-8");
    emulator.write(out);
    if (!paced || !renderer.owes()) emulator.check(console.screen(), rows, cols);
  };
  try {
    while (!in.empty()) {
      const std::uint8_t op = in.byte();
      if (op < 0x40) {
        show(op < 0x10);
      } else if (op < 0x44) {
        // A resize: the terminal may show anything now, so it is cleared.
        rows = 1 + in.byte() % 30;
        cols = 1 + in.byte() % 90;
        emulator.resize(rows, cols);
        renderer.reset(rows, cols, console.screen().cursor, console.screen().scrolls);
        out.clear();
        renderer.clear_terminal(out);
        fuzz::check_sequences(out, codeset == "UTF-8");
        emulator.write(out);
      } else {
        fuzz::screen_op(console, terminal, in, false);
      }
    }
    show(false);
  } catch (const ProgramEnd& end) {
    fuzz::check_end(end);
  }
  clear_pending_error();
  return 0;
}
