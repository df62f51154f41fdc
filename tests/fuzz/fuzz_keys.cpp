// The key decoder on arbitrary terminal input, arriving in pieces at
// arbitrary times. Every key it hands out is a key text (one byte, or 0 and
// a scan code), and a sequence it holds back is handed out once its time is
// up.
#include <chrono>
#include <cstdint>
#include <optional>

#include "transforms/key_decoder.hpp"
#include "input.hpp"

namespace jupiter::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr Nanos kEscapeWait = 50ms;

void check_key(const std::optional<Text>& key) {
  if (!key) return;  // the break
  FUZZ_CHECK(key->size() == 1 || (key->size() == 2 && (*key)[0] == '\0' && (*key)[1] != '\0'),
             "a key text is one byte, or 0 and a scan code");
}

}  // namespace
}  // namespace jupiter::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace jupiter;
  using namespace std::chrono_literals;
  fuzz::Input in(data, size);
  KeyDecoder decoder(fuzz::kEscapeWait);
  KeyDecoder::Keys keys;
  // Every key handed out is checked, then dropped.
  const auto check = [&keys] {
    for (const auto& key : keys) fuzz::check_key(key);
    keys.clear();
  };
  Nanos now{1'000'000'000};
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    if (op & 0x80) {
      // A pause of 0-127 ms.
      now += Nanos{std::chrono::milliseconds(op & 0x7F)};
    } else if (op & 0x40) {
      if (op & 0x20) {
        decoder.clear();
        FUZZ_CHECK(!decoder.deadline(), "nothing is held after clear");
      } else if (op & 0x10) {
        // The terminal was asked where its cursor is: a report may come.
        decoder.expect_cursor_report(now + Nanos{std::chrono::milliseconds(16 * (op & 0x0F))});
      } else {
        decoder.expire(now, keys);
        check();
      }
    } else {
      const Text bytes = in.bytes(op & 0x3F);
      decoder.feed(bytes, now, keys);
      check();
    }
    // What is due is taken, as the terminal does when its wait ends.
    if (decoder.deadline() && *decoder.deadline() <= now) decoder.expire(now, keys);
    check();
    if (const auto d = decoder.deadline()) FUZZ_CHECK(*d > now, "a sequence is still held after its time was up");
  }
  // The end of input: whatever is held comes out when its time is up.
  if (const auto d = decoder.deadline()) {
    now = std::max(now, *d);
    decoder.expire(now, keys);
    check();
    FUZZ_CHECK(!decoder.deadline(), "a held sequence is handed out once its time is up");
  }
  return 0;
}
