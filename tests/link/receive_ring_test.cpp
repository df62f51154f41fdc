// The receive rules on their own: no device, no pty, no clock.
#include "transforms/receive_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jupiter {
namespace {

using Mode = ReceiveRing::Mode;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<std::uint8_t> filler(std::size_t n) { return std::vector<std::uint8_t>(n, 0x55); }

// The loop tests whether take() gave a byte, not the byte's value, so a 0x00 in the ring does not
// end it early.
std::string take_all(ReceiveRing& ring) {
  std::string out;
  while (const auto b = ring.take()) out.push_back(static_cast<char>(*b));
  return out;
}

// Each byte is its index modulo 256, which shows which end was dropped. Of 5000 bytes the oldest
// 256 read 0, 1, 2 and so on; had the newest been kept, the first would be index 4744, value 136.
TEST(ReceiveRing, HoldsAtMost256AndDropsTheNewestWith69) {
  const struct {
    const char* what;
    std::size_t arrive;
    int waiting;
    int error;
  } cases[] = {
      {"255 waiting", 255, 255, 0},
      {"256 waiting: full, nothing lost", 256, 256, 0},
      {"the 257th byte is dropped", 257, 256, 69},
      {"a flood keeps the oldest 256", 5000, 256, 69},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveRing ring;
    std::vector<std::uint8_t> in(c.arrive);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i);
    ring.store(in);
    EXPECT_EQ(ring.count(), c.waiting);
    EXPECT_EQ(ring.pending_error(), c.error);
    const std::string got = take_all(ring);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.waiting));
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(static_cast<std::uint8_t>(got[i]), static_cast<std::uint8_t>(i)) << "oldest first, at " << i;
    }
  }
}

// In all 353 bytes pass through, more than the ring's 256 places, yet at most 203 wait at once, so
// the wrap is exercised without an overflow.
TEST(ReceiveRing, ARingThatWrapsKeepsArrivalOrder) {
  ReceiveRing ring;
  ring.store(filler(200));
  for (int i = 0; i < 150; ++i) ring.take();
  ring.store(bytes_of(std::string(150, 'a') + "xyz"));  // wraps past the end of the array
  EXPECT_EQ(ring.count(), 50 + 153);
  for (int i = 0; i < 50; ++i) ring.take();
  EXPECT_EQ(take_all(ring), std::string(150, 'a') + "xyz");
  EXPECT_EQ(ring.pending_error(), 0);
}

// There is one error slot, not a queue: the 257th byte's 69 overwrites the latched 57, so the
// second take_error() gives 0 and the 57 is never reported.
TEST(ReceiveRing, ALaterErrorReplacesAnUnreportedOneAndReportingEmptiesTheSlot) {
  ReceiveRing ring;
  ring.latch(57);
  ring.store(filler(257));
  EXPECT_EQ(ring.pending_error(), 69) << "the overflow came later";
  EXPECT_EQ(ring.take_error(), 69);
  EXPECT_EQ(ring.take_error(), 0);
  ring.latch(57);
  EXPECT_EQ(ring.take_error(), 57);
  EXPECT_EQ(ring.count(), 256) << "reporting an error takes no byte";
}

// Only a pending 69 is cleared by forgive_overflow(). The 57 is latched after the first call so
// that the second meets a line error alone in the slot.
TEST(ReceiveRing, ForgivingAnOverflowKeepsALineError) {
  ReceiveRing ring;
  ring.store(filler(300));
  ring.forgive_overflow();
  EXPECT_EQ(ring.pending_error(), 0);
  ring.latch(57);
  ring.forgive_overflow();
  EXPECT_EQ(ring.pending_error(), 57);
}

TEST(ReceiveRing, BytesBeforeEnableArrivalsMarkNoArrival) {
  ReceiveRing ring;
  ring.store(bytes_of("early"));
  EXPECT_FALSE(ring.arrival_pending());
  ring.enable_arrivals();
  EXPECT_FALSE(ring.arrival_due()) << "the early bytes do not start the handler by themselves";
  ring.store(bytes_of("!"));
  EXPECT_TRUE(ring.arrival_due());
  EXPECT_EQ(ring.count(), 6);
}

// The two refusals differ in cause: the first comes from the held mode, the last from the flag,
// which the first begin_handler() used up although the mode is on again.
TEST(ReceiveRing, ManyBytesOnePendingFlagOneRun) {
  ReceiveRing ring;
  ring.enable_arrivals();
  ring.store(bytes_of("12345"));
  EXPECT_TRUE(ring.begin_handler());
  EXPECT_EQ(ring.mode(), Mode::held);
  EXPECT_FALSE(ring.begin_handler()) << "never entered twice";
  EXPECT_FALSE(ring.end_handler()) << "nothing came meanwhile";
  EXPECT_FALSE(ring.begin_handler()) << "one flag, one run";
}

TEST(ReceiveRing, ArrivalsWhileHeldGiveExactlyOneMoreRun) {
  ReceiveRing ring;
  ring.enable_arrivals();
  ring.store(bytes_of("a"));
  ASSERT_TRUE(ring.begin_handler());
  ring.store(bytes_of("bc"));
  // Were this to switch the mode back to on, the handler could be entered again from inside its
  // own run.
  ring.enable_arrivals();  // held: changes nothing
  EXPECT_EQ(ring.mode(), Mode::held);
  EXPECT_FALSE(ring.arrival_due()) << "not due while held";
  EXPECT_TRUE(ring.end_handler()) << "the bytes that came while held are owed a run";
  EXPECT_EQ(ring.mode(), Mode::on);
  EXPECT_TRUE(ring.begin_handler());
  EXPECT_FALSE(ring.end_handler());
}

TEST(ReceiveRing, ADroppedByteMarksNoArrival) {
  ReceiveRing ring;
  // Filled while arrivals are off, so the ring is full with no flag set and the next byte can only
  // be dropped.
  ring.store(filler(256));
  ring.enable_arrivals();
  ring.store(filler(1));
  EXPECT_FALSE(ring.arrival_pending()) << "only stored bytes mark arrivals";
  EXPECT_EQ(ring.pending_error(), 69);
  ring.mark_arrival();  // a vanished device is an arrival of its own
  EXPECT_TRUE(ring.arrival_due());
}

TEST(ReceiveRing, ResetIsANewlyOpenedLink) {
  ReceiveRing ring;
  ring.enable_arrivals();
  // Leaves 256 bytes waiting, a 69 pending, the mode on and an arrival marked, so each check below
  // would fail if reset() missed its part.
  ring.store(filler(300));
  ring.reset();
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.pending_error(), 0);
  EXPECT_EQ(ring.mode(), Mode::off);
  EXPECT_FALSE(ring.arrival_pending());
}

}  // namespace
}  // namespace jupiter
