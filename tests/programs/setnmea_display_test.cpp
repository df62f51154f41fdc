// setnmea's display loop and error 69: bytes lost before the loop began are
// forgiven, bytes lost once it runs are reported. Whether the receive buffer
// overflows just before the loop or just inside it is a matter of
// milliseconds on a real line, so a scripted link stands in for it here: it
// hands out lines and latches a pending 69 after a given read, with the
// link's rules for a pending error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "fixture.hpp"
#include "setnmea/setnmea.hpp"

namespace jupiter::testing {
namespace {

class ScriptedLink final : public SerialLink {
 public:
  ScriptedLink(std::deque<Text> lines, int overflow_after_read)
      : lines_(std::move(lines)), overflow_after_read_(overflow_after_read) {}

  void send_bytes(std::string_view) override {}
  int waiting_count() override { return lines_.empty() ? 0 : 1; }
  Text read_bytes(int) override {
    ADD_FAILURE() << "setnmea reads lines only";
    return {};
  }
  Text read_line(Reading reading) override {
    if (reading == Reading::hunting) pending_ = 0;
    if (pending_ != 0) {
      pending_ = 0;
      error_stop(ErrorNumber::receive_overflow, kLinkPending);
    }
    if (lines_.empty()) normal_end();  // the script is over
    Text line = lines_.front();
    lines_.pop_front();
    if (++reads_ == overflow_after_read_) pending_ = number_of(ErrorNumber::receive_overflow);
    return line;
  }
  void forgive_overflow() override { pending_ = 0; }
  void enable_arrivals() override {}
  bool take_arrival() override { return false; }
  void arrival_handled() override {}
  void reconnect_when_gone(std::function<void(bool)>) override {}  // a scripted line never goes away
  void close() override {}

 private:
  std::deque<Text> lines_;
  int overflow_after_read_;
  int reads_ = 0;
  int pending_ = 0;
};

struct OverflowCase {
  const char* name;
  int overflow_after_read;  // 2: the read that ends the second handshake
  int exit_code;
  std::vector<std::string> shown;  // the display loop's lines, from row 11
  friend void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }
};

class SetnmeaDisplayOverflow : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(SetnmeaDisplayOverflow, ReportsOnlyBytesLostOnceTheLoopRuns) {
  const OverflowCase& c = GetParam();
  ProgramRun run("/dev/jupiter-scripted", "", {3, 1});
  run.runtime().link = std::make_unique<ScriptedLink>(
      std::deque<Text>{"@@", "$GPRMC", "$GPGGA,1", "$GPGGA,2", "$GPGGA,3"}, c.overflow_after_read);
  run.terminal().type("xx\x1b");  // one key per line shown: Esc after the third
  EXPECT_EQ(run.run(setnmea), c.exit_code);
  EXPECT_FALSE(run.timed_out());
  const Screen& s = run.screen();
  EXPECT_EQ(row_text(s, 9), full_row(" 1  Set to NMEA"));
  for (std::size_t i = 0; i < c.shown.size(); ++i) {
    EXPECT_EQ(row_text(s, 11 + static_cast<int>(i)), full_row(c.shown[i])) << "row " << 11 + i;
  }
}

const std::string kReport69 = "Error 69 at pgm-ctr: " + std::to_string(kLinkPending);

INSTANTIATE_TEST_SUITE_P(
    Reads, SetnmeaDisplayOverflow,
    ::testing::Values(
        OverflowCase{"LostBeforeTheLoopIsForgiven", 2, 0, {"$GPGGA,1", "$GPGGA,2", "$GPGGA,3", ""}},
        // The report comes after a line end: the row after the cursor's.
        OverflowCase{"LostAfterTheFirstLineShownIsReported", 3, 69, {"$GPGGA,1", "", kReport69}},
        OverflowCase{"LostLaterIsReported", 4, 69, {"$GPGGA,1", "$GPGGA,2", "", kReport69}}),
    [](const ::testing::TestParamInfo<OverflowCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace jupiter::testing
