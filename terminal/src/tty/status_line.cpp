#include "tty/status_line.hpp"

#include <vector>

#include "screen/screen.hpp"
#include "tty/raw_mode.hpp"

namespace jupiter::tty {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (not
// empty), or 1 if it does not start with one.
std::size_t utf8_length(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0xc2 || b > 0xf4) return 1;
  const std::size_t len = b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  if (s.size() < len) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xc0) != 0x80) return 1;
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  if ((b == 0xe0 && b1 < 0xa0) || (b == 0xed && b1 > 0x9f) || (b == 0xf0 && b1 < 0x90) || (b == 0xf4 && b1 > 0x8f)) {
    return 1;  // overlong, a surrogate, or beyond U+10FFFF
  }
  return len;
}

char32_t decode_utf8(std::string_view s) {
  char32_t cp = static_cast<unsigned char>(s[0]) & (0x7fu >> s.size());
  for (std::size_t k = 1; k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3fu);
  return cp;
}

// Not a C1 control, and none of the invisible format characters that could
// reorder what follows.
bool printable(char32_t cp) {
  return cp >= 0xa0 && !(cp >= 0x200b && cp <= 0x200f) && !(cp >= 0x202a && cp <= 0x202e) &&
         !(cp >= 0x2066 && cp <= 0x2069);
}

// The characters of `s`: each well-formed UTF-8 sequence one, each other
// byte one.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_length(s.substr(i));
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string joined(const std::vector<std::string_view>& chars, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s.append(chars[i]);
  return s;
}

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kTailMark = " | ";
// A title that long is long enough; the rest is not worth its bytes.
constexpr int kTitleColumns = 256;

}  // namespace

std::string fit_status(std::string_view text, int cols) {
  const std::vector<std::string_view> all = characters(text);
  if (cols <= 0) return {};
  if (all.size() <= static_cast<std::size_t>(cols)) return std::string(text);
  const std::size_t mark = text.rfind(kTailMark);
  if (mark != std::string_view::npos) {
    const std::size_t head = characters(text.substr(0, mark + kTailMark.size())).size();
    const std::vector<std::string_view> tail = characters(text.substr(mark + kTailMark.size()));
    // The tail keeps its end, after an ellipsis, if a few characters of it fit.
    constexpr std::size_t kMinTail = 8;
    if (head + 1 + kMinTail <= static_cast<std::size_t>(cols)) {
      const std::size_t keep = static_cast<std::size_t>(cols) - head - 1;
      return std::string(text.substr(0, mark + kTailMark.size())) + std::string(kEllipsis) +
             joined(tail, tail.size() - keep, tail.size());
    }
  }
  return joined(all, 0, static_cast<std::size_t>(cols - 1)) + std::string(kEllipsis);
}

void append_status_text(std::string& out, std::string_view text, int cols) {
  int used = 0;
  std::size_t i = 0;
  while (i < text.size() && used < cols) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = utf8_length(text.substr(i));
    if (len == 1 && b >= 0x20 && b < 0x7f) {
      out.push_back(static_cast<char>(b));
    } else if (len > 1 && printable(decode_utf8(text.substr(i, len)))) {
      out.append(text.substr(i, len));
    } else {
      out.push_back('?');
    }
    i += len;
    ++used;
  }
}

bool StatusLine::set(std::string_view text) {
  if (text == text_) return false;
  text_.assign(text);
  due_ = true;
  return true;
}

void StatusLine::draw(std::string& out, int rows, int cols) {
  due_ = false;
  if (rows <= kRows) {
    shown_ = false;  // no such row: nothing of ours was drawn on it
    if (!titles_ || (text_.empty() && !title_pushed_)) return;
    if (!title_pushed_) out += kPushTitle;
    title_pushed_ = true;
    // OSC 2; the text sanitised, so that nothing in it ends the sequence.
    out += "\x1b]2;";
    append_status_text(out, text_, kTitleColumns);
    out += "\x07";
    return;
  }
  if (title_pushed_) {
    // Row 26 is back (a taller terminal): the title is the terminal's again.
    out += kPopTitle;
    title_pushed_ = false;
  }
  if (text_.empty() && !shown_) return;
  out += "\x1b" "7\x1b[" + std::to_string(kRows + 1) + ";1H\x1b[0m\x1b[K";
  append_status_text(out, fit_status(text_, cols), cols);
  out += "\x1b" "8";
  shown_ = !text_.empty();
}

void StatusLine::forget(bool title_kept) {
  shown_ = false;
  if (!title_kept) title_pushed_ = false;
  due_ = !text_.empty();
}

void StatusLine::given_back() {
  shown_ = false;
  title_pushed_ = false;
  due_ = false;
}

}  // namespace jupiter::tty
