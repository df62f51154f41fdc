// KeyDecoder: bytes typed on the terminal in, key texts out.
//
// The bytes come from the terminal and are not trusted: every byte sequence
// gives either nothing or valid key texts, and each key text is one
// character byte (Enter 13, Esc 27, Backspace 8, a typed non-ASCII character
// as its code-page-437 byte) or 0 and a scan code (F1-F10 59-68, F11 133,
// F12 134, cursor and editing keys, Shift-Tab 15, Alt+letter, Alt+digit
// 120-129, Alt+minus 130, Alt+equals 131, Ctrl-@ 3).
// Ctrl-C is not a key: it is reported as the break.
//
// Decoded without terminfo, from the sequences that xterm, VT100/VT220, the
// Linux console, rxvt, screen and tmux send: CSI (ESC [ or the byte 0x9B)
// with the finals A-F, H, P-S, Z (no parameter, or 1 and a modifier) and
// ~ ^ @ (a key number and a modifier); SS3 (ESC O or 0x8F) with the cursor,
// F1-F4 and keypad finals; the Linux console's ESC [ [ A-E. Modifiers are
// ignored. Any other complete CSI or SS3 sequence, one with an intermediate
// byte (0x20-0x2F) or a private marker, and one cut short by a control or
// non-ASCII byte is dropped whole; that byte then counts on its own.
// A control string (DCS ESC P, SOS ESC X, OSC ESC ], PM ESC ^, APC ESC _,
// or their 8-bit forms) is a terminal's reply, never a key: it is swallowed
// whole up to its ST (ESC \, or 0x9C after an 8-bit introducer) or BEL;
// CAN and SUB cancel it, Ctrl-C cuts it short and is the break, any other
// ESC ends it and begins a sequence of its own, and after 64 KiB it is
// given up and the bytes count as typed again.
// ESC before a letter is Alt+letter; before a digit, minus or equals it is
// Alt with that key (scan codes 120-131, as the PC keyboard gives them);
// before a C0 control other than Enter, line feed, Tab, Backspace and
// Ctrl-C it is dropped with it (Alt with a Ctrl key has no key text); ESC
// before a sequence is ignored; ESC before anything else is the Esc key
// followed by that key. Typed characters are UTF-8; one that is malformed or
// has no code-page-437 byte is dropped, and so is every byte that cannot
// start a key.
//
// The decoder never reads a clock: it is told the time of every feed and
// expire. A sequence that may still be incomplete (a lone Esc, a split escape
// sequence, control string or UTF-8 character) is held until `escape_wait`
// after its last byte arrived; then it is taken as it stands: a lone Esc is
// the Esc key, ESC O is Alt+O, ESC P and ESC X are Alt+P and Alt+X, and
// anything longer (ESC [ too: a CSI that never finishes) is dropped.
//
// While a cursor-position report is expected (expect_cursor_report), the
// report ESC [ row ; col R is swallowed once, however it is split across
// feeds; a started ESC [ that may still become one is held until the end of
// the expectation rather than `escape_wait`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "screen/clock.hpp"
#include "screen/text.hpp"

namespace jupiter {

class KeyDecoder {
 public:
  // What the decoder hands out, in the order typed: a key text, or the
  // break (Ctrl-C) as nullopt. Bytes in, keys out: the decoder calls nobody.
  using Keys = std::vector<std::optional<Text>>;

  explicit KeyDecoder(Nanos escape_wait);

  // Bytes read at time `now`; every key they complete is appended to `out`. A held
  // sequence whose time was up before `now` is taken as it stands first.
  void feed(std::string_view bytes, Nanos now, Keys& out);
  // Hands out a held sequence whose time is up at `now`.
  void expire(Nanos now, Keys& out);
  // The time at which a held sequence will be taken as it stands; none if
  // nothing is held.
  std::optional<Nanos> deadline() const;
  // Drops everything held (an expected cursor report stays expected).
  void clear();
  // A cursor-position report may arrive until `until`: swallow the first one.
  void expect_cursor_report(Nanos until);
  // A report is expected at `now` and has not come yet.
  bool report_expected(Nanos now) const { return report_until_ && now <= *report_until_; }

 private:
  enum class State : std::uint8_t { ground, escape, csi, linux_fn, ss3, string, string_esc, utf8 };

  void take(unsigned char b, Nanos now, Keys& out);
  void finish_csi(unsigned char final, Nanos now, Keys& out);
  void finish_ss3(unsigned char final, Keys& out);
  void flush(Keys& out);
  void end_string(Keys& out);
  void reset_sequence();
  bool may_be_report() const;
  Nanos hold_until() const;

  static constexpr int kMaxParams = 4;

  Nanos escape_wait_;
  Nanos last_input_{0};
  State state_ = State::ground;
  // The sequence being read.
  bool alt_esc_ = false;        // an ESC came before the ESC that began it
  bool eight_bit_ = false;      // it began with 0x9B or 0x8F, not ESC
  bool bad_ = false;            // it can no longer be a key: dropped at its end
  bool any_byte_ = false;       // a parameter or intermediate byte came
  int nparams_ = 0;             // parameters begun (0: none)
  int params_[kMaxParams] = {};
  std::uint8_t present_ = 0;    // bit i: parameter i has digits
  // The control string being swallowed.
  unsigned char string_intro_ = 0;  // the byte after ESC (or the 8-bit introducer)
  std::size_t string_len_ = 0;      // bytes of it after the introducer
  // The UTF-8 character being read.
  char32_t cp_ = 0;
  int utf8_left_ = 0;
  int utf8_len_ = 0;
  std::optional<Nanos> report_until_;
};

}  // namespace jupiter
