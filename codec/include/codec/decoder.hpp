// Decoder: turns a byte stream from or to the receiver into events, one byte
// at a time, resynchronising on the sync word.
//
// Events, in stream order:
//  - message: a binary message, its header checksum and (when N is not 0)
//    its data checksum each found OK or BAD. A message with a BAD header
//    checksum carries only its header fields: its data word count cannot be
//    trusted, so no data is read for it.
//  - mode switch: the eight bytes 40 40 57 62 01 34 0D 0A.
//  - garbage: a run of bytes that belongs to neither.
//
// Resynchronisation: between events the decoder hunts for the byte pair
// FF 81. After a BAD header checksum it hunts again from the byte after the
// sync word of that header, so a good message that begins inside the ten
// bytes of a bad header is still found; those bytes are not reported a
// second time as garbage, neither by a flush nor at the start of a garbage
// run. A 0x0D between events (not inside a garbage run)
// is skipped silently: the programs put one after every command.
//
// Every byte fed ends up in exactly one event or, for a bad header's
// re-hunted bytes, in that header's event and possibly the next message.
// Garbage is reported when the next event begins, when a run reaches
// kMaxGarbageRun bytes, or on flush().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/little_endian.hpp"
#include "codec/message.hpp"

namespace jupiter {

struct DecodedMessage {
  std::uint16_t id = 0;
  std::uint16_t count = 0;  // the data word count N as received
  std::uint16_t flags = 0;
  std::uint16_t header_checksum = 0;  // as received
  bool header_ok = false;
  std::vector<std::uint16_t> data;  // empty when N is 0 or the header is BAD
  std::uint16_t data_checksum = 0;  // as received; 0 when there is none
  bool data_ok = false;             // false also when there is none
  std::string bytes;                // the message as it stood on the line

  // A data checksum was read: the header is OK and N is not 0.
  bool has_data() const { return header_ok && count != 0; }
  // Both checksums that the message carries are OK.
  bool ok() const { return header_ok && (count == 0 || data_ok); }
  unsigned sequence() const { return flags & kSequenceMask; }
  std::string letters() const { return flag_letters(flags); }
};

struct StreamEvent {
  enum class Kind { message, mode_switch, garbage };
  Kind kind = Kind::garbage;
  DecodedMessage message;  // for Kind::message
  std::string bytes;       // the event's bytes (for a message, message.bytes)
};

class Decoder {
 public:
  static constexpr std::size_t kMaxGarbageRun = 4096;

  // Feeds one byte; appends the events it completes to `out`.
  void feed(std::uint8_t byte, std::vector<StreamEvent>& out);
  // Feeds every byte of `bytes`; returns the events completed.
  std::vector<StreamEvent> feed(std::string_view bytes);
  // Reports what is pending as garbage: an unfinished garbage run, and the
  // bytes of a message that has not been completed. The decoder then hunts
  // afresh. Call at the end of the stream or after a pause on the line.
  void flush(std::vector<StreamEvent>& out);
  std::vector<StreamEvent> flush();

  // True while a message has begun and is not complete.
  bool in_message() const { return state_ != State::hunt; }
  // True when no byte waits for the decoder to place it.
  bool idle() const { return pending_.size() <= reported_; }

 private:
  enum class State { hunt, header, data };

  void hunt(std::uint8_t byte, std::vector<StreamEvent>& out);
  void end_header(std::vector<StreamEvent>& out);
  void end_data(std::vector<StreamEvent>& out);
  void emit_garbage(std::size_t keep, std::vector<StreamEvent>& out);

  State state_ = State::hunt;
  std::string pending_;  // hunt: unplaced bytes; header/data: the message so far
  std::size_t reported_ = 0;    // leading bytes of pending_ already in a bad header's event
  std::size_t data_bytes_ = 0;  // length of the data part: 2N data bytes and the checksum
};

}  // namespace jupiter
