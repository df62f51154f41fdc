// Key decoding: one byte at a time through a small state machine that keeps
// no bytes, only what the sequence read so far can still become.
#include "transforms/key_decoder.hpp"

#include <algorithm>
#include <array>

#include "transforms/cp437.hpp"

namespace jupiter {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCtrlC = 0x03;
constexpr unsigned char kCsi8 = 0x9B;  // CSI as one byte
constexpr unsigned char kSs38 = 0x8F;  // SS3 as one byte

// A parameter never needs more than this; larger values stay at it.
constexpr int kParamCap = 10000;
// A control string longer than this is given up: the bytes after it count
// as typed again, so a string that never ends cannot swallow the keyboard.
constexpr std::size_t kMaxString = 64 * 1024;

Text scan(int code) { return Text{'\0', static_cast<char>(code)}; }
Text byte(unsigned char b) { return Text(1, static_cast<char>(b)); }

// PC keyboard scan codes of the letter keys a-z.
constexpr std::array<unsigned char, 26> kLetterScan = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a-m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n-z
};

// PC keyboard scan codes of Alt with the top row: 1-9, 0, minus and equals.
std::optional<Text> alt_top_row(unsigned char b) {
  if (b >= '1' && b <= '9') return scan(120 + (b - '1'));
  if (b == '0') return scan(129);
  if (b == '-') return scan(130);
  if (b == '=') return scan(131);
  return std::nullopt;
}

// The C0 controls that ESC turns into nothing (Alt with a Ctrl key, which
// has no key text); Enter, Tab, line feed and Backspace after ESC stay keys
// of their own, and Ctrl-C stays the break.
bool alt_control(unsigned char b) {
  return b < 0x20 && b != kEsc && b != kCtrlC && b != '\r' && b != '\n' && b != '\t' && b != 0x08;
}

// The bytes after ESC that begin a control string: DCS (P), SOS (X), OSC
// (]), PM (^), APC (_); and their 8-bit forms.
bool string_introducer(unsigned char b) { return b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_'; }
bool string_introducer8(unsigned char b) { return b == 0x90 || b == 0x98 || b == 0x9D || b == 0x9E || b == 0x9F; }
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kSt8 = 0x9C;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;

std::optional<Text> alt_letter(unsigned char b) {
  if (b >= 'a' && b <= 'z') return scan(kLetterScan[static_cast<std::size_t>(b - 'a')]);
  if (b >= 'A' && b <= 'Z') return scan(kLetterScan[static_cast<std::size_t>(b - 'A')]);
  return std::nullopt;
}

// The keys whose CSI or SS3 final is a letter (parameters at most a
// modifier): cursor keys, Home/End, keypad 5, F1-F4, Shift-Tab.
std::optional<Text> letter_key(unsigned char final) {
  switch (final) {
    case 'A': return scan(72);  // Up
    case 'B': return scan(80);  // Down
    case 'C': return scan(77);  // Right
    case 'D': return scan(75);  // Left
    case 'E': return scan(76);  // keypad 5 without Num Lock
    case 'F': return scan(79);  // End
    case 'H': return scan(71);  // Home
    case 'P': return scan(59);  // F1
    case 'Q': return scan(60);  // F2
    case 'R': return scan(61);  // F3
    case 'S': return scan(62);  // F4
    case 'Z': return scan(15);  // Shift-Tab
    default: return std::nullopt;
  }
}

// CSI n ~ (rxvt: ^ with Ctrl, @ with Ctrl and Shift; its $ for Shift is an
// intermediate byte, so those sequences have no final and are dropped).
std::optional<Text> tilde_key(int n) {
  switch (n) {
    case 1: case 7: return scan(71);  // Home (VT220 Find; rxvt)
    case 2: return scan(82);          // Ins
    case 3: return scan(83);          // Del
    case 4: case 8: return scan(79);  // End (VT220 Select; rxvt)
    case 5: return scan(73);          // PgUp
    case 6: return scan(81);          // PgDn
    case 11: case 12: case 13: case 14: case 15:  // F1-F5 (rxvt F1-F4)
      return scan(59 + n - 11);
    case 17: case 18: case 19: case 20: case 21:  // F6-F10
      return scan(64 + n - 17);
    case 23: return scan(133);  // F11
    case 24: return scan(134);  // F12
    default: return std::nullopt;  // F13 and above: modified keys whose meaning depends on the terminal
  }
}

// SS3 finals of the keypad in application mode: the characters they stand for.
std::optional<Text> keypad_key(unsigned char final) {
  if (final == 'M') return byte('\r');
  if (final == 'X') return byte('=');
  if (final >= 'j' && final <= 'y') return byte(static_cast<unsigned char>("*+,-./0123456789"[final - 'j']));
  return std::nullopt;
}

}  // namespace

KeyDecoder::KeyDecoder(Nanos escape_wait) : escape_wait_(std::max(escape_wait, Nanos{0})) {}

void KeyDecoder::reset_sequence() {
  bad_ = false;
  any_byte_ = false;
  nparams_ = 0;
  present_ = 0;
  std::fill(std::begin(params_), std::end(params_), 0);
}

bool KeyDecoder::may_be_report() const {
  return state_ == State::csi && !bad_ && nparams_ <= 2;
}

Nanos KeyDecoder::hold_until() const {
  // Saturates: any time the caller hands in is valid, the largest included.
  Nanos until = last_input_ > Nanos::max() - escape_wait_ ? Nanos::max() : last_input_ + escape_wait_;
  if (report_until_ && may_be_report()) until = std::max(until, *report_until_);
  return until;
}

std::optional<Nanos> KeyDecoder::deadline() const {
  if (state_ == State::ground) return std::nullopt;
  return hold_until();
}

void KeyDecoder::clear() {
  state_ = State::ground;
  string_len_ = 0;
  alt_esc_ = false;
  reset_sequence();
  utf8_left_ = 0;
}

void KeyDecoder::expect_cursor_report(Nanos until) { report_until_ = until; }

void KeyDecoder::expire(Nanos now, Keys& out) {
  if (state_ != State::ground && now >= hold_until()) flush(out);
  if (report_until_ && now > *report_until_) report_until_.reset();
}

void KeyDecoder::feed(std::string_view bytes, Nanos now, Keys& out) {
  expire(now, out);
  for (const char c : bytes) {
    take(static_cast<unsigned char>(c), now, out);
    last_input_ = now;
  }
}

// A held sequence taken as it stands.
void KeyDecoder::flush(Keys& out) {
  const State s = state_;
  const bool introducer_only = !eight_bit_ && !any_byte_;
  const bool alt_esc = alt_esc_;
  const std::size_t string_len = string_len_;
  const unsigned char intro = string_intro_;
  clear();
  if (s == State::escape) {
    if (alt_esc) out.emplace_back(byte(kEsc));
    out.emplace_back(byte(kEsc));
  } else if (s == State::csi && introducer_only) {
    if (alt_esc) out.emplace_back(byte(kEsc));  // ESC [ alone is dropped: no key sends it
  } else if (s == State::ss3 && introducer_only) {
    out.emplace_back(alt_letter('O'));
  } else if (s == State::string && !eight_bit_ && string_len == 0 && alt_letter(intro)) {
    out.emplace_back(alt_letter(intro));  // ESC P, ESC X alone: Alt+P, Alt+X
  } else if ((s == State::string || s == State::string_esc) && alt_esc) {
    out.emplace_back(byte(kEsc));  // an unfinished control string is dropped; an Esc typed before it is not
  }
  // Anything longer, and a cut-short UTF-8 character, is dropped.
}

void KeyDecoder::take(unsigned char b, Nanos now, Keys& out) {
  switch (state_) {
    case State::ground:
      break;

    case State::escape:
      if (b == kEsc) {
        // ESC ESC: Alt on the sequence that may follow (rxvt), or two Escs.
        if (alt_esc_) out.emplace_back(byte(kEsc));
        alt_esc_ = true;
        return;
      }
      if (b == '[' || b == 'O') {
        state_ = b == '[' ? State::csi : State::ss3;
        eight_bit_ = false;
        reset_sequence();  // an Alt ESC before it stays in alt_esc_
        return;
      }
      if (string_introducer(b)) {
        state_ = State::string;
        eight_bit_ = false;
        string_intro_ = b;
        string_len_ = 0;
        return;
      }
      state_ = State::ground;
      if (alt_esc_) out.emplace_back(byte(kEsc));
      alt_esc_ = false;
      if (auto alt = alt_letter(b)) {
        out.emplace_back(std::move(alt));
        return;
      }
      if (auto alt = alt_top_row(b)) {
        out.emplace_back(std::move(alt));
        return;
      }
      if (alt_control(b)) return;  // Alt with a Ctrl key: dropped
      out.emplace_back(byte(kEsc));  // Esc typed just before the key
      break;

    case State::string:
      // Swallowed up to its end (ST, or BEL as xterm ends OSC); 0x9C is ST
      // only in a string that began with an 8-bit introducer, since in
      // UTF-8 it is a continuation byte of the string's own text.
      if (b == kEsc) {
        state_ = State::string_esc;
        return;
      }
      if (b == kBel || b == kCan || b == kSub || (eight_bit_ && b == kSt8)) {
        end_string(out);  // ended (BEL, ST) or cancelled (CAN, SUB): nothing typed
        return;
      }
      if (b == kCtrlC) {
        end_string(out);
        break;  // Ctrl-C is the break, wherever it comes
      }
      if (++string_len_ > kMaxString) {
        end_string(out);
        break;  // too long for any reply: typed again from this byte on
      }
      return;

    case State::string_esc:
      if (b == '\\') {
        end_string(out);  // ESC \ (ST) ends it
        return;
      }
      // Any other ESC ends the string and begins a sequence of its own.
      end_string(out);
      state_ = State::escape;
      take(b, now, out);
      return;

    case State::csi:
    case State::ss3:
      if (state_ == State::csi && b == '[' && !any_byte_) {
        state_ = State::linux_fn;
        return;
      }
      if (b >= 0x30 && b <= 0x3F) {
        any_byte_ = true;
        if (b <= '9') {
          if (nparams_ == 0) nparams_ = 1;
          if (nparams_ <= kMaxParams) {
            int& p = params_[nparams_ - 1];
            p = std::min(p * 10 + (b - '0'), kParamCap);
            present_ = static_cast<std::uint8_t>(present_ | (1U << (nparams_ - 1)));
          }
        } else if (b == ';') {
          nparams_ = std::min(std::max(nparams_, 1) + 1, kMaxParams + 1);
        } else {
          bad_ = true;  // ':' sub-parameters and the private markers < = > ?
        }
        if (nparams_ > kMaxParams) bad_ = true;
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {  // intermediate bytes: no key has them
        any_byte_ = true;
        bad_ = true;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (state_ == State::csi) {
          finish_csi(b, now, out);
        } else {
          finish_ss3(b, out);
        }
        clear();
        return;
      }
      // A control byte or a byte above 0x7E cuts the sequence short: it is
      // dropped, and the byte counts on its own.
      clear();
      break;

    case State::linux_fn:
      clear();
      if (b >= 'A' && b <= 'E') {
        out.emplace_back(scan(59 + (b - 'A')));  // F1-F5
        return;
      }
      if (b >= 0x20 && b <= 0x7E) return;  // dropped with the sequence
      break;

    case State::utf8:
      if (b >= 0x80 && b <= 0xBF) {
        cp_ = (cp_ << 6) | static_cast<char32_t>(b & 0x3F);
        if (--utf8_left_ > 0) return;
        state_ = State::ground;
        // Overlong forms, surrogates and values above U+10FFFF are not characters.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp_ < kMin[utf8_len_] || (cp_ >= 0xD800 && cp_ <= 0xDFFF) || cp_ > 0x10FFFF) return;
        if (auto cp437 = cp437_from_codepoint(cp_)) out.emplace_back(byte(*cp437));
        return;  // no code-page-437 character: the key is ignored
      }
      clear();  // cut short: dropped; the byte counts on its own
      break;
  }

  // The ground state: the byte starts something new.
  if (b == kCtrlC) {
    out.emplace_back(std::nullopt);
  } else if (b == kEsc) {
    state_ = State::escape;
  } else if (b == 0x00) {
    out.emplace_back(scan(3));  // Ctrl-@
  } else if (b == 0x08 || b == 0x7F) {
    out.emplace_back(byte(8));  // the Backspace key of most terminals sends 127
  } else if (b < 0x7F) {
    out.emplace_back(byte(b));
  } else if (b == kCsi8 || b == kSs38) {
    state_ = b == kCsi8 ? State::csi : State::ss3;
    eight_bit_ = true;
    reset_sequence();
  } else if (string_introducer8(b)) {
    state_ = State::string;
    eight_bit_ = true;
    string_intro_ = b;
    string_len_ = 0;
  } else if (b >= 0xC2 && b <= 0xF4) {
    state_ = State::utf8;
    utf8_len_ = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    utf8_left_ = utf8_len_ - 1;
    cp_ = static_cast<char32_t>(b & (0x7F >> utf8_len_));
  }
  // Other bytes above 0x7E (stray continuation bytes, C1 controls, bytes
  // that never occur in UTF-8) are dropped.
}

// A control string is over: it gave no key, but an Esc typed before it stays.
void KeyDecoder::end_string(Keys& out) {
  const bool alt_esc = alt_esc_;
  clear();
  if (alt_esc) out.emplace_back(byte(kEsc));
}

void KeyDecoder::finish_csi(unsigned char final, Nanos now, Keys& out) {
  if (bad_) return;
  if (final == 'R' && report_expected(now) && nparams_ == 2 && present_ == 0b11) {
    report_until_.reset();  // the late cursor report: not a key
    if (alt_esc_) out.emplace_back(byte(kEsc));  // but an Esc typed just before it is
    return;
  }
  // Alt (an ESC before the sequence) is ignored on a key, like any modifier.
  if (final == '~' || final == '^' || final == '@') {
    if (nparams_ >= 1 && nparams_ <= 2 && (present_ & 1) != 0) {
      if (auto key = tilde_key(params_[0])) out.emplace_back(std::move(key));
    }
    return;
  }
  // A letter final: no parameter, or 1 and a modifier.
  if (nparams_ <= 2 && params_[0] <= 1) {
    if (auto key = letter_key(final)) out.emplace_back(std::move(key));
  }
}

void KeyDecoder::finish_ss3(unsigned char final, Keys& out) {
  if (bad_ || nparams_ > 2) return;
  if (auto key = letter_key(final)) {
    out.emplace_back(std::move(key));
  } else if (auto kp = keypad_key(final)) {
    out.emplace_back(std::move(kp));
  }
}

}  // namespace jupiter
