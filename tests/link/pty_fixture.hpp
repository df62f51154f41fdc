// A pseudo-terminal pair standing in for the serial port: the link opens the
// slave by its path, the test plays the receiver on the master.
//
// The slave starts in a deliberately unlike state (4800 baud, CR-to-LF on
// input, XON/XOFF, NL-to-CR-LF on output) so that a link that failed to make
// the line raw would show it in the bytes. The fixture keeps its own slave
// descriptor open: it lets the test read the device's settings and lock, and
// keeps the pty alive while the link is closed and reopened.
//
// A watchdog asks the program to end (as SIGTERM would) if a test runs for
// over a minute, so a read that a faulty link never completes fails the test
// instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "screen/clock.hpp"
#include "console/console.hpp"
#include "screen/ending.hpp"
#include "terminal/memory_terminal.hpp"
#include "support/bytes.hpp"
#include "support/program_end.hpp"
#include "support/pty_pair.hpp"
#include "support/scripted_receiver.hpp"
#include "support/watchdog.hpp"
#include "termios_link.hpp"

namespace jupiter::testing {

// Thrown by an idle hook whose script has run out: the program would wait
// for ever.
struct ScriptEnded {};

using support::end_of;
using support::hex;
using support::is_error;

class PtyTest : public ::testing::Test {
 protected:
  PtyTest() : PtyTest(nullptr) {}
  explicit PtyTest(FakeClock* fake_clock);
  ~PtyTest() override;

  // Opens the link on the slave; `counter` as for TermiosLink::open.
  TermiosLink& open_link(TermiosLink::ErrorCounter counter = {}, const LinkSettings& settings = {});

  // Writes all of `bytes` to the master (the receiver sends them).
  void feed(const std::string& bytes);
  // Feeds `bytes`, waits until the device holds them and lets the loop
  // move them into the link's ring (as far as the ring's rules let it).
  void feed_and_settle(const std::string& bytes);
  // Waits until `n` bytes in all have reached the link or wait at the
  // device (10 s at most), then lets the loop move what it may.
  void wait_received(std::uint64_t n);
  // One wait of the loop that ends at once: it moves what the device holds.
  void take_in();
  // Exactly `n` bytes from the master (what the link sent), waiting up to
  // 10 s; fewer if they do not come.
  std::string take_sent(std::size_t n);
  // Whatever the master holds now, without waiting.
  std::string take_sent_now();

  // The settings the slave has now, read through the fixture's descriptor.
  termios slave_settings() const;

  // The master as the receiver's end of the line, for a
  // support::ScriptedReceiver: it takes what the link sent without waiting
  // and puts the answers on with feed_and_settle.
  class MasterLine final : public support::ReceiverLine {
   public:
    explicit MasterLine(PtyTest& test) : test_(test) {}
    std::string take_sent() override { return test_.take_sent_now(); }
    void put(std::string_view bytes) override { test_.feed_and_settle(std::string(bytes)); }

   private:
    PtyTest& test_;
  };

  support::PtyPair pty_;
  termios initial_{};
  FakeClock* fake_clock_;
  MemoryTerminal terminal_;
  SteadyClock steady_;
  Console console_;
  std::unique_ptr<TermiosLink> link_;
  std::uint64_t fed_ = 0;
  MasterLine master_line_{*this};

 private:
  support::Watchdog watchdog_;
};

}  // namespace jupiter::testing
