// The frame splitter and the field decoders on an arbitrary byte stream,
// fed in pieces of a size the input chooses. Every byte lands in exactly
// one frame: the frames' bytes, joined, are the stream. Every binary frame
// is checked again from its bytes; every frame's data go through every
// decoder and every layout's readers, and every sentence through the NMEA
// parser and the five sentence readers, none of which may read out of
// bounds (the sanitizers watch).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"
#include "codec/little_endian.hpp"
#include "codec/message.hpp"
#include "protocol/layout.hpp"
#include "protocol/nmea.hpp"
#include "protocol/splitter.hpp"

namespace jupiter::fuzz {
namespace {

using protocol::Frame;

void check_binary(const Frame& f) {
  const std::string& b = f.bytes;
  FUZZ_CHECK(b.size() >= 2 && b.compare(0, 2, "\xFF\x81") == 0, "a binary frame starts with the sync word");
  if (!f.header_ok) {
    FUZZ_CHECK(b.size() <= 10 && f.data.empty() && !f.data_ok, "a bad header is at most its ten bytes");
    return;
  }
  const std::vector<std::uint16_t> w = words_of(b);
  FUZZ_CHECK(w.size() >= 5 && w[1] == f.id && w[2] == f.count && w[3] == f.flags && w[4] == f.header_checksum,
             "a frame's header fields are its words");
  FUZZ_CHECK(checksum(std::span<const std::uint16_t>(w.data(), 4)) == w[4], "an OK header checksum is right");
  if (f.count == 0) {
    FUZZ_CHECK(b.size() == 10, "a header-only frame is ten bytes");
    return;
  }
  FUZZ_CHECK(b.size() == 12 + 2u * f.count && f.data.size() == f.count, "a frame holds N words and a checksum");
  FUZZ_CHECK(f.data_ok == (checksum(f.data) == f.data_checksum), "a data checksum found OK exactly when it is");
}

void decode_everything(const Frame& f) {
  const std::span<const std::uint16_t> data(f.data);
  (void)protocol::decode_position(data);
  (void)protocol::decode_channels(data);
  (void)protocol::decode_visible(data);
  (void)protocol::decode_receiver_id(data);
  (void)protocol::decode_time_mark(data);
  for (const protocol::Layout* l : protocol::layouts()) {
    for (const protocol::Field& field : l->fields) {
      (void)protocol::value(field, data);
      (void)protocol::text_value(field, data);
    }
    if (l->group == nullptr) continue;
    for (std::size_t set = 0; set < l->group->count; ++set) {
      for (const protocol::Field& field : l->group->fields) (void)protocol::value(field, data, l->group, set);
    }
  }
}

void check_sentence(const Frame& f) {
  FUZZ_CHECK(!f.bytes.empty() && f.bytes.front() == '$', "a sentence starts with $");
  FUZZ_CHECK(f.bytes.size() <= protocol::Splitter::kMaxSentence, "a sentence is not too long");
  const std::optional<protocol::Sentence> s = protocol::parse_sentence(f.bytes);
  // One Sentence reused from input to input, as the monitor reuses it:
  // what it holds is what a fresh parse gives.
  static protocol::Sentence reused;
  FUZZ_CHECK(protocol::parse_sentence(f.bytes, reused) == s.has_value(), "a reused sentence parses as a fresh one");
  if (!s) return;
  FUZZ_CHECK(reused.talker == s->talker && reused.type == s->type && reused.fields == s->fields &&
                 reused.checksum == s->checksum && reused.given == s->given && reused.computed == s->computed,
             "a reused sentence holds what a fresh one holds");
  (void)protocol::read_gga(*s);
  (void)protocol::read_rmc(*s);
  (void)protocol::read_gsa(*s);
  (void)protocol::read_gsv(*s);
  (void)protocol::read_vtg(*s);
}

}  // namespace
}  // namespace jupiter::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace jupiter;
  if (size == 0) return 0;
  // The first byte: the size of the pieces fed (0: all at once).
  const std::size_t piece = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  protocol::Splitter splitter;
  std::vector<protocol::Frame> frames;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = piece == 0 ? stream.size() : std::min(piece, stream.size() - at);
    splitter.feed(stream.substr(at, n), frames);
    at += n;
  }
  splitter.finish(frames);
  FUZZ_CHECK(splitter.idle(), "finish leaves nothing pending");
  std::string joined;
  for (const protocol::Frame& f : frames) {
    FUZZ_CHECK(!f.bytes.empty(), "no frame is empty");
    joined += f.bytes;
    switch (f.kind) {
      case protocol::Frame::Kind::binary:
        fuzz::check_binary(f);
        fuzz::decode_everything(f);
        break;
      case protocol::Frame::Kind::nmea:
        fuzz::check_sentence(f);
        break;
      case protocol::Frame::Kind::mode_switch:
        FUZZ_CHECK(f.bytes.compare(0, 2, "@@") == 0 && f.bytes.size() <= protocol::Splitter::kMaxModeLine,
                   "a mode line starts with @@ and is not too long");
        break;
      case protocol::Frame::Kind::garbage:
        FUZZ_CHECK(f.bytes.size() <= protocol::Splitter::kMaxGarbageRun, "a garbage run of at most 4096 bytes");
        break;
    }
  }
  FUZZ_CHECK(joined == stream, "every byte in exactly one frame, in order");
  // Fed one byte at a time, the same frames: the runs the splitter takes
  // whole from a longer piece decide nothing.
  protocol::Splitter bytewise;
  std::vector<protocol::Frame> single;
  for (const char c : stream) bytewise.feed(std::string_view(&c, 1), single);
  bytewise.finish(single);
  FUZZ_CHECK(single.size() == frames.size(), "byte by byte, as many frames");
  for (std::size_t i = 0; i < frames.size() && i < single.size(); ++i) {
    const protocol::Frame& a = frames[i];
    const protocol::Frame& b = single[i];
    FUZZ_CHECK(a.kind == b.kind && a.bytes == b.bytes && a.header_ok == b.header_ok && a.data == b.data &&
                   a.data_ok == b.data_ok,
               "byte by byte, the same frames");
  }
  return 0;
}
