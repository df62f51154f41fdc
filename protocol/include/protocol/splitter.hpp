// The frame splitter: cuts a mixed byte stream from the receiver into
// frames, one byte at a time, so that every byte lands in exactly one frame.
//
// Frames, in stream order:
//  - binary: a message of the receiver's binary protocol, from its sync word
//    FF 81: the header, and when the header checksum is OK and N is not 0,
//    N data words and the data checksum, each checksum found OK or BAD.
//  - nmea: "$" and printable bytes up to and including the line feed (CR LF
//    or a lone CR or LF ends it), at most kMaxSentence bytes.
//  - mode_switch: a line that begins "@@" (the mode-switch command
//    40 40 57 62 01 34 0D 0A, or the receiver's "@@Wb OK" answer), up to and
//    including its line feed, at most kMaxModeLine bytes.
//  - garbage: a run of bytes that belongs to none of them, at most
//    kMaxGarbageRun bytes a frame.
//
// Resynchronisation: between frames the splitter hunts for FF 81, "$" and
// "@@". A header whose checksum is BAD cannot be trusted for its N: its
// frame ends at the first place inside its ten bytes where another frame
// could begin (FF 81, a "$", "@@", or an FF or "@" as its last byte), and the
// bytes from there are hunted again, so a good message that begins inside a
// bad header is still found and no byte is in two frames. A header with
// an OK checksum that claims more than kMaxDataWords data words is taken for
// a BAD one: no message of the receiver is that long, and waiting for such
// a frame would swallow minutes of the line. A sentence or a mode line cut
// short by a byte that cannot stand in it (a control byte, FF 81, a second
// "$") becomes garbage and the byte is hunted again.
//
// Pure: no descriptors, no clock. Call finish() at the end of a stream:
// what is pending then becomes a frame (an unfinished message is garbage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/message.hpp"

namespace jupiter::protocol {

struct Frame {
  enum class Kind { binary, nmea, mode_switch, garbage };
  Kind kind = Kind::garbage;
  std::string bytes;  // the frame as it stood on the line

  // binary only
  std::uint16_t id = 0;
  std::uint16_t count = 0;  // N as received
  std::uint16_t flags = 0;
  std::uint16_t header_checksum = 0;  // as received
  bool header_ok = false;
  std::vector<std::uint16_t> data;  // empty when N is 0 or the header is BAD
  std::uint16_t data_checksum = 0;  // as received; 0 when there is none
  bool data_ok = false;             // false also when there is none

  // A data checksum was read: the header is OK and N is not 0.
  bool has_data() const { return kind == Kind::binary && header_ok && count != 0; }
  // A binary frame whose checksums are all OK.
  bool binary_ok() const { return kind == Kind::binary && header_ok && (count == 0 || data_ok); }
  unsigned identifier() const { return flags & kSequenceMask; }
};

class Splitter {
 public:
  static constexpr std::size_t kMaxSentence = 128;  // NMEA allows 82; some receivers send more
  static constexpr std::size_t kMaxModeLine = 64;
  static constexpr std::size_t kMaxGarbageRun = 4096;
  static constexpr std::uint16_t kMaxDataWords = 1024;

  // Appends the frames that `bytes` complete to `out`.
  void feed(std::string_view bytes, std::vector<Frame>& out);
  // Ends the stream: what is pending becomes its frame (garbage for an
  // unfinished message or mode line; a sentence lacking only its line end
  // is a sentence). The splitter then hunts afresh.
  void finish(std::vector<Frame>& out);
  // True when no byte waits in an unfinished frame.
  bool idle() const { return pending_.empty(); }
  // Bytes waiting in an unfinished frame.
  std::size_t pending() const { return pending_.size(); }

 private:
  enum class State { hunt, header, data, sentence, mode_line };

  void feed_byte(std::uint8_t b, std::vector<Frame>& out);
  // Appends to pending_ the first bytes of `rest` that the current frame
  // takes as they are, without a decision (inside a header or data, the
  // printable bytes of a sentence short of its limit; never the byte that
  // completes or ends a frame), and returns how many: feed_byte then needs
  // to see only the bytes that decide something.
  std::size_t take_run(std::string_view rest);
  void hunt(std::uint8_t b, std::vector<Frame>& out);
  void end_header(std::vector<Frame>& out);
  void end_data(std::vector<Frame>& out);
  void text(std::uint8_t b, std::size_t limit, Frame::Kind kind, std::vector<Frame>& out);
  // Emits the first `n` pending bytes as a frame of `kind`.
  void emit(std::size_t n, Frame::Kind kind, std::vector<Frame>& out);
  void start(State s, std::string_view opening);

  State state_ = State::hunt;
  std::string pending_;  // keeps its room: frames take copies of it
  std::size_t data_bytes_ = 0;  // data: 2N data bytes and the checksum
  bool after_cr_ = false;       // sentence or mode line: its last byte was CR
};

}  // namespace jupiter::protocol
