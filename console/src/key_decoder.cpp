// Key decoding with libtermkey, and the map from its keys to PC key texts.
#include "console/key_decoder.hpp"

#include <termkey.h>

#include <array>
#include <cstdlib>
#include <string>
#include <stdexcept>

#include "cp437.hpp"

namespace jupiter {
namespace {

Text scan(int code) { return Text{'\0', static_cast<char>(code)}; }

// PC keyboard scan codes of the letter keys a-z.
constexpr std::array<int, 26> kLetterScan = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a-m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n-z
};

std::optional<Text> keysym_text(TermKeySym sym, int mods) {
  switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:  // the Backspace key of most terminals sends 127
      return Text("\b");
    case TERMKEY_SYM_TAB:
      return (mods & TERMKEY_KEYMOD_SHIFT) ? scan(15) : Text("\t");
    case TERMKEY_SYM_ENTER:
      return Text("\r");
    case TERMKEY_SYM_ESCAPE:
      return Text("\x1b");
    case TERMKEY_SYM_SUSPEND:  // Ctrl-Z, which the Linux console's terminfo names
      return Text("\x1a");
    case TERMKEY_SYM_SPACE:
      return Text(" ");
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:  // VT220 keypad: Find stands where Home is
      return scan(71);
    case TERMKEY_SYM_UP:
      return scan(72);
    case TERMKEY_SYM_PAGEUP:
      return scan(73);
    case TERMKEY_SYM_LEFT:
      return scan(75);
    case TERMKEY_SYM_BEGIN:  // keypad 5 without Num Lock
      return scan(76);
    case TERMKEY_SYM_RIGHT:
      return scan(77);
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:  // VT220 keypad: Select stands where End is
      return scan(79);
    case TERMKEY_SYM_DOWN:
      return scan(80);
    case TERMKEY_SYM_PAGEDOWN:
      return scan(81);
    case TERMKEY_SYM_INSERT:
      return scan(82);
    case TERMKEY_SYM_DELETE:
      return scan(83);
    default:
      return std::nullopt;
  }
}

std::optional<Text> function_text(int number) {
  if (number >= 1 && number <= 10) return scan(58 + number);
  if (number == 11) return scan(133);
  if (number == 12) return scan(134);
  return std::nullopt;  // F13 and above: modified keys whose meaning depends on the terminal
}

// A character typed without Alt.
std::optional<Text> char_text(long cp, int mods) {
  if (mods & TERMKEY_KEYMOD_CTRL) {
    if (cp == ' ' || cp == '@' || cp == '2') return scan(3);  // Ctrl-@ gives 0 3
    if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
    if (cp >= '@' && cp <= '_') return Text(1, static_cast<char>(cp & 0x1F));
    return std::nullopt;
  }
  if (cp >= 0x20 && cp < 0x7F) return Text(1, static_cast<char>(cp));
  if (auto b = cp437_from_codepoint(static_cast<char32_t>(cp))) return Text(1, static_cast<char>(*b));
  return std::nullopt;  // no code-page-437 character: the key is ignored
}

bool is_break(const TermKeyKey& k) {
  return k.type == TERMKEY_TYPE_UNICODE && (k.modifiers & TERMKEY_KEYMOD_CTRL) &&
         !(k.modifiers & TERMKEY_KEYMOD_ALT) && (k.code.codepoint == 'c' || k.code.codepoint == 'C');
}

void emit(const TermKeyKey& k, const KeyDecoder::Sink& sink) {
  if (is_break(k)) {
    sink(std::nullopt);
    return;
  }
  std::optional<Text> text;
  switch (k.type) {
    case TERMKEY_TYPE_UNICODE: {
      const long cp = k.code.codepoint;
      if (k.modifiers & TERMKEY_KEYMOD_ALT) {
        if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) {
          const long letter = cp >= 'a' ? cp - 'a' : cp - 'A';
          text = scan(kLetterScan[static_cast<std::size_t>(letter)]);
        } else if (auto plain = char_text(cp, k.modifiers & ~TERMKEY_KEYMOD_ALT)) {
          // Esc typed just before the key: both keys, in their order.
          sink(Text("\x1b"));
          text = plain;
        }
      } else {
        text = char_text(cp, k.modifiers);
      }
      break;
    }
    case TERMKEY_TYPE_KEYSYM:
      text = keysym_text(k.code.sym, k.modifiers);
      if (text && text->size() == 1 && (k.modifiers & TERMKEY_KEYMOD_ALT)) {
        // Alt on a one-byte key (Esc, Backspace, Enter, Tab) is an Esc typed
        // just before it.
        sink(Text("\x1b"));
      }
      break;
    case TERMKEY_TYPE_FUNCTION:
      text = function_text(k.code.number);
      break;
    default:  // mouse, reports, unknown sequences: not keys
      break;
  }
  if (text) sink(std::move(text));
}

}  // namespace

KeyDecoder::KeyDecoder(Nanos escape_wait) : escape_wait_(escape_wait) {
  const char* term = std::getenv("TERM");
  const int flags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP;
  tk_ = termkey_new_abstract(term != nullptr ? term : "", flags);
  if (tk_ == nullptr) tk_ = termkey_new_abstract("xterm", flags);
  if (tk_ == nullptr) throw std::runtime_error("libtermkey cannot start");
  termkey_set_buffer_size(tk_, 4096);
}

KeyDecoder::~KeyDecoder() { termkey_destroy(tk_); }

// The Linux console's F1-F5 are ESC [ [ A-E. libtermkey's CSI table takes
// ESC [ [ alone for a whole (unknown) sequence, so when a read ends there the
// prefix is kept back until the next byte or the escape time-out.
constexpr std::string_view kLinuxFunctionPrefix = "\x1b[[";

void KeyDecoder::feed(std::string_view input, Nanos now, const Sink& sink) {
  std::string data = std::move(held_);
  held_.clear();
  data.append(input);
  if (data.size() >= kLinuxFunctionPrefix.size() &&
      std::string_view(data).substr(data.size() - kLinuxFunctionPrefix.size()) == kLinuxFunctionPrefix) {
    held_ = kLinuxFunctionPrefix;
    data.resize(data.size() - kLinuxFunctionPrefix.size());
  }
  last_input_ = now;
  push(data, now, sink);
}

void KeyDecoder::push(std::string_view bytes, Nanos now, const Sink& sink) {
  while (!bytes.empty()) {
    std::size_t n = termkey_push_bytes(tk_, bytes.data(), bytes.size());
    if (n == 0) {
      // The buffer is full of something that never completes: take it as it stands.
      TermKeyKey k;
      while (termkey_getkey_force(tk_, &k) == TERMKEY_RES_KEY) emit(k, sink);
      n = termkey_push_bytes(tk_, bytes.data(), bytes.size());
      if (n == 0) return;
    }
    bytes.remove_prefix(n);
    drain(now, sink);
  }
}

void KeyDecoder::expire(Nanos now, const Sink& sink) {
  if (!held_.empty() && now - last_input_ >= escape_wait_) {
    const std::string held = std::move(held_);
    held_.clear();
    push(held, now, sink);
  }
  if (holding_) drain(now, sink);
}

std::optional<Nanos> KeyDecoder::deadline() const {
  if (!holding_ && held_.empty()) return std::nullopt;
  return last_input_ + escape_wait_;
}

void KeyDecoder::clear() {
  TermKeyKey k;
  while (termkey_getkey_force(tk_, &k) == TERMKEY_RES_KEY) {
  }
  holding_ = false;
  held_.clear();
}

void KeyDecoder::drain(Nanos now, const Sink& sink) {
  for (;;) {
    TermKeyKey k;
    TermKeyResult r = termkey_getkey(tk_, &k);
    if (r == TERMKEY_RES_AGAIN && now - last_input_ >= escape_wait_) r = termkey_getkey_force(tk_, &k);
    if (r == TERMKEY_RES_KEY) {
      emit(k, sink);
      continue;
    }
    holding_ = r == TERMKEY_RES_AGAIN;
    return;
  }
}

}  // namespace jupiter
