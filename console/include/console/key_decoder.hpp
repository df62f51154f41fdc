// KeyDecoder: bytes typed on the terminal in, key texts out.
//
// libtermkey does the decoding (terminfo of $TERM plus its own tables of the
// CSI and SS3 sequences of xterm, the Linux console, rxvt, screen and tmux);
// this class only maps its keys onto the key texts of the PC keyboard: one
// character byte (Enter 13, Esc 27, Backspace 8, a typed non-ASCII character
// as its code-page-437 byte) or 0 and a scan code (F1-F10 59-68, cursor and
// editing keys, Alt+letter). Ctrl-C is not a key: it is reported as the break.
//
// The decoder never reads a clock: it is told the time of every feed and
// decode. A sequence that may still be incomplete (a lone Esc, a split
// escape sequence) is held until `escape_wait` after its last byte arrived;
// then it is taken as it stands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/clock.hpp"
#include "console/text.hpp"

struct TermKey;

namespace jupiter {

class KeyDecoder {
 public:
  // What the decoder hands out: a key text, or the break (Ctrl-C).
  using Sink = std::function<void(std::optional<Text> key)>;  // nullopt: break

  // A lone Esc, or the start of a sequence that stops coming, is taken as it
  // stands once `escape_wait` has passed since its last byte.
  // Throws std::runtime_error if libtermkey cannot start.
  explicit KeyDecoder(Nanos escape_wait);
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Bytes read at time `now`; every key they complete goes to `sink`.
  void feed(std::string_view bytes, Nanos now, const Sink& sink);
  // Hands out a held sequence whose time is up at `now`.
  void expire(Nanos now, const Sink& sink);
  // The time at which a held sequence will be taken as complete; none if
  // nothing is held.
  std::optional<Nanos> deadline() const;
  // Drops everything held.
  void clear();

 private:
  void push(std::string_view bytes, Nanos now, const Sink& sink);
  void drain(Nanos now, const Sink& sink);

  TermKey* tk_;
  Nanos escape_wait_;
  Nanos last_input_{0};
  bool holding_ = false;  // libtermkey holds the start of a sequence
  std::string held_;      // bytes kept back from libtermkey (see feed)
};

}  // namespace jupiter
