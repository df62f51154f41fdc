/*
 * Cuts a byte stream, fed in pieces of any size, into binary frames, NMEA sentences, mode switch
 * lines and garbage. A state machine gathers the current piece in pending_: hunt looks for an
 * opening, and the other states collect until their frame is complete or breaks down. Every byte
 * ends up in the bytes of exactly one frame, in stream order, once finish has flushed the rest.
 * feed copies uneventful stretches in bulk through take_run and leaves each byte that may change
 * the state to feed_byte.
 */
#include "protocol/splitter.hpp"

#include <algorithm>
#include <span>

#include "codec/little_endian.hpp"

namespace jupiter::protocol {
namespace {

// Five words: sync, id, count, flags and header checksum.
constexpr std::size_t kHeaderBytes = 10;
constexpr std::uint8_t kSyncLow = 0xFF;
constexpr std::uint8_t kSyncHigh = 0x81;

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The first place from 2 on in a bad header's ten bytes where another frame
// could begin; 10 when there is none.
std::size_t restart_point(std::string_view h) {
  for (std::size_t k = 2; k < h.size(); ++k) {
    const std::uint8_t b = byte_at(h, k);
    const bool last = k + 1 == h.size();
    if (b == kSyncLow && (last || byte_at(h, k + 1) == kSyncHigh)) return k;
    if (b == '@' && (last || h[k + 1] == '@')) return k;
    if (b == '$') return k;
  }
  return h.size();
}

Frame binary_frame(std::string_view bytes) {
  Frame f;
  f.kind = Frame::Kind::binary;
  f.id = word_at(bytes, 2);
  f.count = word_at(bytes, 4);
  f.flags = word_at(bytes, 6);
  f.header_checksum = word_at(bytes, 8);
  return f;
}

bool header_ok(std::string_view h) {
  const std::uint16_t head[4] = {word_at(h, 0), word_at(h, 2), word_at(h, 4), word_at(h, 6)};
  // The limit on the count keeps the splitter from waiting for an oversized block of data.
  return checksum(head) == word_at(h, 8) && head[2] <= Splitter::kMaxDataWords;
}

}  // namespace

void Splitter::feed(std::string_view bytes, std::vector<Frame>& out) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t run = take_run(bytes.substr(i));
    i += run;
    // When no run can be taken one byte is consumed here, so the loop moves on in every state.
    if (run == 0) feed_byte(static_cast<std::uint8_t>(bytes[i++]), out);
  }
}

// Takes bytes that cannot end the frame and returns how many. It stops one short of the full
// length, so the deciding byte goes through feed_byte: with the 2 sync bytes pending, at most 7
// header bytes are taken and the tenth triggers end_header.
std::size_t Splitter::take_run(std::string_view rest) {
  std::size_t n = 0;
  switch (state_) {
    case State::header:
      n = std::min(rest.size(), kHeaderBytes - 1 - pending_.size());
      break;
    case State::data:
      n = std::min(rest.size(), kHeaderBytes + data_bytes_ - 1 - pending_.size());
      break;
    case State::sentence: {
      if (after_cr_) return 0;
      const std::size_t most = std::min(rest.size(), kMaxSentence - 1 - pending_.size());
      while (n < most) {
        const auto b = static_cast<std::uint8_t>(rest[n]);
        if (b < 0x20 || b > 0x7E || b == '$') break;
        ++n;
      }
      break;
    }
    case State::hunt:
    // Here each byte has to be compared with the one before it, so there is no bulk copy.
    case State::mode_line:
      return 0;
  }
  pending_.append(rest.data(), n);
  return n;
}

void Splitter::feed_byte(std::uint8_t b, std::vector<Frame>& out) {
  switch (state_) {
    case State::hunt:
      hunt(b, out);
      break;
    case State::header:
      pending_.push_back(static_cast<char>(b));
      if (pending_.size() == kHeaderBytes) end_header(out);
      break;
    case State::data:
      pending_.push_back(static_cast<char>(b));
      if (pending_.size() == kHeaderBytes + data_bytes_) end_data(out);
      break;
    case State::sentence:
      text(b, kMaxSentence, Frame::Kind::nmea, out);
      break;
    case State::mode_line:
      text(b, kMaxModeLine, Frame::Kind::mode_switch, out);
      break;
  }
}

void Splitter::start(State s, std::string_view opening) {
  pending_.assign(opening);
  state_ = s;
  after_cr_ = false;
}

void Splitter::hunt(std::uint8_t b, std::vector<Frame>& out) {
  if (!pending_.empty()) {
    const std::uint8_t last = byte_at(pending_, pending_.size() - 1);
    if (last == kSyncLow && b == kSyncHigh) {
      // The FF is already in pending_: what precedes it goes out as garbage, and start then
      // replaces it with the full sync word.
      emit(pending_.size() - 1, Frame::Kind::garbage, out);
      start(State::header, "\xFF\x81");
      return;
    }
    if (last == '@' && b == '@') {
      emit(pending_.size() - 1, Frame::Kind::garbage, out);
      start(State::mode_line, "@@");
      return;
    }
  }
  if (b == '$') {
    emit(pending_.size(), Frame::Kind::garbage, out);
    start(State::sentence, "$");
    return;
  }
  pending_.push_back(static_cast<char>(b));
  // Long garbage is given out in pieces, which bounds the memory it takes.
  if (pending_.size() >= kMaxGarbageRun) {
    // An FF or "@" at the end may begin the next frame.
    const std::size_t keep = (b == kSyncLow || b == '@') ? 1 : 0;
    emit(pending_.size() - keep, Frame::Kind::garbage, out);
  }
}

void Splitter::end_header(std::vector<Frame>& out) {
  Frame f = binary_frame(pending_);
  f.header_ok = header_ok(pending_);
  if (f.header_ok && f.count != 0) {
    // The data words and their checksum word: a count of 3 gives 8 bytes, and 18 with the header.
    data_bytes_ = 2U * f.count + 2U;
    state_ = State::data;
    return;
  }
  state_ = State::hunt;
  // A good header with a count of 0 is a whole frame with no data checksum.
  if (f.header_ok) {
    f.bytes.assign(pending_);
    pending_.clear();
    out.push_back(std::move(f));
    return;
  }
  const std::size_t k = restart_point(pending_);
  f.bytes = pending_.substr(0, k);
  // Copied, because feeding these bytes again changes pending_. The bad frame is pushed first to
  // keep the stream order. At most 8 bytes remain, too few to complete another header within this
  // loop.
  const std::string rest = pending_.substr(k);
  pending_.clear();
  out.push_back(std::move(f));
  for (const char c : rest) feed_byte(static_cast<std::uint8_t>(c), out);
}

void Splitter::end_data(std::vector<Frame>& out) {
  Frame f = binary_frame(pending_);
  f.header_ok = true;
  const std::size_t words = pending_.size() / 2;
  f.data.reserve(f.count);
  // Skips the five header words and stops before the checksum: of 9 words, 5, 6 and 7 are data. A
  // frame whose data checksum fails is still given out, with data_ok false.
  for (std::size_t i = 5; i + 1 < words; ++i) f.data.push_back(word_at(pending_, 2 * i));
  f.data_checksum = word_at(pending_, pending_.size() - 2);
  f.data_ok = checksum(f.data) == f.data_checksum;
  f.bytes.assign(pending_);
  pending_.clear();
  state_ = State::hunt;
  out.push_back(std::move(f));
}

void Splitter::text(std::uint8_t b, std::size_t limit, Frame::Kind kind, std::vector<Frame>& out) {
  if (after_cr_) {
    after_cr_ = false;
    state_ = State::hunt;
    if (b == '\n') {
      pending_.push_back('\n');
      emit(pending_.size(), kind, out);
      return;
    }
    // The byte after the CR belongs to whatever comes next, so it is hunted afresh.
    emit(pending_.size(), kind, out);  // a line ended by CR alone
    hunt(b, out);
    return;
  }
  const bool sentence = kind == Frame::Kind::nmea;
  bool stands = true;
  if (sentence) {
    stands = (b >= 0x20 && b <= 0x7E && b != '$') || b == '\r' || b == '\n';
  } else {
    // Mode lines may hold any byte, and just a sync word breaks them off.
    stands = !(b == kSyncHigh && byte_at(pending_, pending_.size() - 1) == kSyncLow);
  }
  if (!stands) {
    // The line so far is garbage; the byte (with an FF before it, for a
    // sync word) is hunted again.
    state_ = State::hunt;
    // The FF kept for a mode line lets hunt see the complete sync pair.
    const std::size_t keep = sentence ? 0 : 1;
    emit(pending_.size() - keep, Frame::Kind::garbage, out);
    hunt(b, out);
    return;
  }
  pending_.push_back(static_cast<char>(b));
  if (b == '\n') {
    state_ = State::hunt;
    emit(pending_.size(), kind, out);
  } else if (pending_.size() >= limit) {
    // No room left for the line feed.
    state_ = State::hunt;
    emit(pending_.size(), Frame::Kind::garbage, out);
  } else if (b == '\r') {
    after_cr_ = true;
  }
}

void Splitter::emit(std::size_t n, Frame::Kind kind, std::vector<Frame>& out) {
  // Lets callers flush without first checking for an empty run.
  if (n == 0) return;
  Frame f;
  f.kind = kind;
  f.bytes.assign(pending_, 0, n);
  pending_.erase(0, n);
  out.push_back(std::move(f));
}

// Call at the end of the stream. An unended sentence still counts if it stopped after its CR or
// has a star third from the end, as in "$A*41"; partial binary frames become garbage. The splitter
// is then back in hunt.
void Splitter::finish(std::vector<Frame>& out) {
  Frame::Kind kind = Frame::Kind::garbage;
  if (state_ == State::sentence) {
    const std::size_t n = pending_.size();
    if (after_cr_ || (n >= 4 && pending_[n - 3] == '*')) kind = Frame::Kind::nmea;
  } else if (state_ == State::mode_line && after_cr_) {
    kind = Frame::Kind::mode_switch;
  }
  emit(pending_.size(), kind, out);
  state_ = State::hunt;
  after_cr_ = false;
}

}  // namespace jupiter::protocol
