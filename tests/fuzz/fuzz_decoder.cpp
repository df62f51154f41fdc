// The message decoder on an arbitrary byte stream, flushed now and then.
// Every message it accepts is checked again: its checksums recomputed from
// the bytes it stood in, its fields read from them. Every event is the
// stream's bytes where the event stands: after the previous one (0x0D
// between events skipped), or, after a bad header, at the first sync word
// inside that header. Nothing is reported twice and nothing is lost.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"
#include "codec/decoder.hpp"
#include "codec/message.hpp"

namespace jupiter::fuzz {
namespace {

void check_message(const DecodedMessage& m, const std::string& bytes) {
  FUZZ_CHECK(m.bytes == bytes, "a message event's bytes are its message's");
  FUZZ_CHECK(bytes.size() >= 10 && bytes.compare(0, 2, "\xFF\x81") == 0, "a message starts with a whole header");
  const std::vector<std::uint16_t> w = words_of(bytes);
  FUZZ_CHECK(m.id == w[1] && m.count == w[2] && m.flags == w[3] && m.header_checksum == w[4],
             "a message's header fields are its header's words");
  FUZZ_CHECK(m.header_ok == (checksum(std::span<const std::uint16_t>(w.data(), 4)) == w[4]),
             "a header checksum found OK exactly when it is");
  if (!m.header_ok || m.count == 0) {
    FUZZ_CHECK(bytes.size() == 10 && m.data.empty() && !m.data_ok, "a message without data is its header alone");
    return;
  }
  FUZZ_CHECK(bytes.size() == 10 + 2u * m.count + 2u, "a message holds N data words and the data checksum");
  FUZZ_CHECK(m.data.size() == m.count && std::equal(m.data.begin(), m.data.end(), w.begin() + 5),
             "a message's data are its data words");
  FUZZ_CHECK(m.data_checksum == w.back(), "a message's data checksum is its last word");
  FUZZ_CHECK(m.data_ok == (checksum(m.data) == m.data_checksum), "a data checksum found OK exactly when it is");
}

// Follows the events through the stream.
class Placement {
 public:
  explicit Placement(std::string_view stream) : stream_(stream) {}

  void place(const StreamEvent& e) {
    switch (e.kind) {
      case StreamEvent::Kind::message:
        check_message(e.message, e.bytes);
        break;
      case StreamEvent::Kind::mode_switch:
        FUZZ_CHECK(e.bytes == kModeSwitchCommand, "a mode switch is the mode-switch command");
        break;
      case StreamEvent::Kind::garbage:
        FUZZ_CHECK(!e.bytes.empty() && e.bytes.size() <= Decoder::kMaxGarbageRun, "a garbage run of 1 to 4096 bytes");
        break;
    }
    std::size_t at = std::string_view::npos;
    if (after_bad_header_ && e.kind == StreamEvent::Kind::message) {
      for (std::size_t q = start_ + 2; q < start_ + 10 && q + 1 < stream_.size(); ++q) {
        if (stream_[q] == '\xFF' && stream_[q + 1] == '\x81') {
          at = q;
          break;
        }
      }
    }
    if (at == std::string_view::npos) {
      // Right after the previous event, or after the 0x0D bytes between.
      at = stream_.substr(end_, e.bytes.size()) == e.bytes ? end_ : skip_returns(end_);
    }
    FUZZ_CHECK(stream_.substr(at, e.bytes.size()) == e.bytes, "an event is not the bytes where it stands");
    start_ = at;
    end_ = std::max(end_, at + e.bytes.size());
    after_bad_header_ = e.kind == StreamEvent::Kind::message && !e.message.header_ok;
  }
  // A flush ends the hunt inside a bad header: the decoder starts afresh.
  void flushed() { after_bad_header_ = false; }
  // After the last flush: nothing but 0x0D is left unplaced.
  void finish(std::size_t fed) const {
    FUZZ_CHECK(skip_returns(end_) >= fed, "bytes fed were never reported");
  }

 private:
  std::size_t skip_returns(std::size_t p) const {
    while (p < stream_.size() && stream_[p] == '\r') ++p;
    return p;
  }

  std::string_view stream_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool after_bad_header_ = false;
};

}  // namespace
}  // namespace jupiter::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace jupiter;
  if (size == 0) return 0;
  // The first byte: how many bytes go in between two flushes (0: flushed
  // only at the end). The rest is the stream.
  const std::size_t period = std::size_t{data[0]} * 7;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::Placement placement(stream);
  Decoder decoder;
  std::vector<StreamEvent> events;
  std::size_t fed = 0;
  while (fed < stream.size()) {
    const std::size_t n = period == 0 ? stream.size() - fed : std::min(period, stream.size() - fed);
    for (const char c : stream.substr(fed, n)) decoder.feed(static_cast<std::uint8_t>(c), events);
    fed += n;
    if (period != 0) {
      decoder.flush(events);
      FUZZ_CHECK(decoder.idle() && !decoder.in_message(), "a flush leaves nothing pending");
    }
    for (const StreamEvent& e : events) placement.place(e);
    if (period != 0) placement.flushed();
    events.clear();
  }
  decoder.flush(events);
  for (const StreamEvent& e : events) placement.place(e);
  FUZZ_CHECK(decoder.idle() && !decoder.in_message(), "a flush leaves nothing pending");
  placement.finish(fed);
  return 0;
}
