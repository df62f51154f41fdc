#include "codec/decoder.hpp"

#include <algorithm>

namespace jupiter {

namespace {

constexpr std::size_t kHeaderBytes = 10;
constexpr std::uint8_t kSyncLow = 0xFF;
constexpr std::uint8_t kSyncHigh = 0x81;
constexpr std::uint8_t kCarriageReturn = 0x0D;

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// A message event with the header fields taken from the words of a message:
// sync, ID, N, flags, header checksum, and what follows.
StreamEvent message_event(const std::vector<std::uint16_t>& w) {
  StreamEvent e;
  e.kind = StreamEvent::Kind::message;
  DecodedMessage& m = e.message;
  m.id = w[1];
  m.count = w[2];
  m.flags = w[3];
  m.header_checksum = w[4];
  return e;
}

}  // namespace

void Decoder::feed(std::uint8_t byte, std::vector<StreamEvent>& out) {
  switch (state_) {
    case State::hunt:
      hunt(byte, out);
      break;
    case State::header:
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() == kHeaderBytes) end_header(out);
      break;
    case State::data:
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() == kHeaderBytes + data_bytes_) end_data(out);
      break;
  }
}

std::vector<StreamEvent> Decoder::feed(std::string_view bytes) {
  std::vector<StreamEvent> out;
  for (char c : bytes) feed(static_cast<std::uint8_t>(c), out);
  return out;
}

void Decoder::hunt(std::uint8_t byte, std::vector<StreamEvent>& out) {
  if (pending_.empty() && byte == kCarriageReturn) return;
  if (!pending_.empty() && byte_at(pending_, pending_.size() - 1) == kSyncLow && byte == kSyncHigh) {
    // The FF may be the last byte of a bad header, already reported.
    const bool sync_reported = reported_ >= pending_.size();
    pending_.pop_back();
    emit_garbage(0, out);
    reported_ = sync_reported ? 1 : 0;
    pending_.assign("\xFF\x81");
    state_ = State::header;
    return;
  }
  pending_.push_back(static_cast<char>(byte));
  if (pending_.size() >= kModeSwitchCommand.size() && pending_.ends_with(kModeSwitchCommand)) {
    pending_.resize(pending_.size() - kModeSwitchCommand.size());
    emit_garbage(0, out);
    StreamEvent e;
    e.kind = StreamEvent::Kind::mode_switch;
    e.bytes.assign(kModeSwitchCommand);
    out.push_back(std::move(e));
    return;
  }
  // Keep a possible start of the mode-switch command for the next bytes.
  if (pending_.size() >= kMaxGarbageRun) emit_garbage(kModeSwitchCommand.size() - 1, out);
}

void Decoder::end_header(std::vector<StreamEvent>& out) {
  const std::vector<std::uint16_t> w = words_of(pending_);  // sync, ID, N, flags, checksum
  StreamEvent e = message_event(w);
  DecodedMessage& m = e.message;
  m.header_ok = checksum(std::span<const std::uint16_t>(w.data(), 4)) == w[4];
  if (m.header_ok && m.count != 0) {
    data_bytes_ = 2U * m.count + 2U;
    state_ = State::data;
    return;
  }
  m.bytes = pending_;
  e.bytes = pending_;
  out.push_back(std::move(e));
  state_ = State::hunt;
  reported_ = 0;
  if (m.header_ok) {
    pending_.clear();
    return;
  }
  // Hunt again from the byte after this header's sync word. A sync word
  // found there starts a message at once; a lone FF at the end may still
  // pair with the next byte. Either way those bytes are already in this
  // header's event: they are marked reported, so that a flush or the
  // garbage run they may start leaves them out.
  const std::string rest = pending_.substr(2);
  pending_.clear();
  for (std::size_t k = 0; k < rest.size(); ++k) {
    if (byte_at(rest, k) != kSyncLow) continue;
    if (k + 1 == rest.size()) {
      pending_.assign(1, static_cast<char>(kSyncLow));
      reported_ = 1;
      return;
    }
    if (byte_at(rest, k + 1) == kSyncHigh) {
      pending_ = rest.substr(k);  // fewer than ten bytes: the header goes on
      reported_ = pending_.size();
      state_ = State::header;
      return;
    }
  }
}

void Decoder::end_data(std::vector<StreamEvent>& out) {
  const std::vector<std::uint16_t> w = words_of(pending_);
  StreamEvent e = message_event(w);
  DecodedMessage& m = e.message;
  m.header_ok = true;
  m.data.assign(w.begin() + 5, w.end() - 1);
  m.data_checksum = w.back();
  m.data_ok = checksum(m.data) == m.data_checksum;
  m.bytes = std::move(pending_);
  e.bytes = m.bytes;
  out.push_back(std::move(e));
  pending_.clear();
  reported_ = 0;
  state_ = State::hunt;
}

void Decoder::emit_garbage(std::size_t keep, std::vector<StreamEvent>& out) {
  const std::size_t end = pending_.size() - std::min(keep, pending_.size());
  const std::size_t begin = std::min(reported_, end);
  if (end > begin) {
    StreamEvent e;
    e.kind = StreamEvent::Kind::garbage;
    e.bytes = pending_.substr(begin, end - begin);
    out.push_back(std::move(e));
  }
  reported_ = reported_ > end ? reported_ - end : 0;
  pending_.erase(0, end);
}

void Decoder::flush(std::vector<StreamEvent>& out) {
  emit_garbage(0, out);
  reported_ = 0;
  state_ = State::hunt;
}

std::vector<StreamEvent> Decoder::flush() {
  std::vector<StreamEvent> out;
  flush(out);
  return out;
}

}  // namespace jupiter
