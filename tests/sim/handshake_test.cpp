// The link's handshake against the simulator on its pty: "@@" after the
// ignored attempts, then the NMEA-select message until an RMC line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screen/clock.hpp"
#include "console/console.hpp"
#include "screen/ending.hpp"
#include "terminal/memory_terminal.hpp"
#include "codec/message.hpp"
#include "program/handshake.hpp"
#include "link/serial_link.hpp"
#include "sim_fixture.hpp"

namespace jupiter::testing {
namespace {

using ::testing::HasSubstr;

std::size_t count_lines(const SimProcess& sim, const std::string& part) {
  std::size_t n = 0;
  for (const auto& l : sim.log_lines()) n += l.find(part) != std::string::npos;
  return n;
}

TEST(SimHandshake, ModeSwitchThenNmeaSelect) {
  constexpr int kIgnored = 3;
  // A long report interval keeps the NMEA backlog small while the
  // handshake takes one line each 0.3 s.
  SimProcess sim({"--ignore", std::to_string(kIgnored), "--interval", "3"});
  ASSERT_FALSE(sim.path().empty());
  SteadyClock clock;
  MemoryTerminal terminal;
  Console console(terminal, clock);
  std::unique_ptr<SerialLink> link;
  try {
    link = SerialLink::open(terminal, sim.path());
  } catch (const ProgramEnd& end) {
    FAIL() << "open ended the program: error " << end.number << " at " << end.location;
  }
  ASSERT_TRUE(link);

  std::int16_t attempts = 0;
  Text line;
  auto handshake = [&](std::string_view bytes, std::string_view marker) {
    try {
      send_until_marker(console, *link, bytes, marker, attempts, line);
    } catch (const ProgramEnd& end) {
      ADD_FAILURE() << "handshake ended the program: error " << end.number << " at " << end.location
                    << " after " << attempts << " attempts, last line " << ::testing::PrintToString(line);
    }
  };
  handshake(kModeSwitchCommand, "@@");
  EXPECT_THAT(line, HasSubstr("@@"));
  EXPECT_GT(attempts, kIgnored);
  // Every attempt reached the simulator as one command and one 0x0D; the
  // first kIgnored went unanswered.
  EXPECT_FALSE(sim.wait_log({"\"command\":\"mode_switch\"", "\"count\":" + std::to_string(kIgnored)}).empty());
  const auto end = SteadyTime::now() + kLongWait;
  while (count_lines(sim, "\"event\":\"mode_switch\"") < static_cast<std::size_t>(attempts) && SteadyTime::now() < end) {
    usleep(20000);
  }
  EXPECT_EQ(count_lines(sim, "\"event\":\"mode_switch\""), static_cast<std::size_t>(attempts));
  EXPECT_EQ(count_lines(sim, "\"event\":\"garbage\""), 0U);

  attempts = 0;
  handshake(Message{1331, 0, {0, 0, 1}}.bytes(), "RMC");
  EXPECT_THAT(line, HasSubstr("RMC"));
  EXPECT_GE(attempts, 1);
  EXPECT_FALSE(sim.wait_log({"\"mode\":\"nmea\"", "\"cause\":\"nmea_select\""}).empty());
  EXPECT_FALSE(sim.wait_log({"\"id\":1331", "\"header\":\"OK\"", "\"data_check\":\"OK\""}).empty());
  link->close();
}

}  // namespace
}  // namespace jupiter::testing
