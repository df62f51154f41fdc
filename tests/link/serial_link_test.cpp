// The serial link against a real pseudo-terminal pair: the bytes on the
// wire, the reads, the receive ring's limits, arrival notification, the
// port's exclusivity and restoration, and how blocked reads end.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/message.hpp"
#include "program/handshake.hpp"
#include "link/serial_link.hpp"
#include "pty_fixture.hpp"

namespace jupiter {
namespace {

using testing::end_of;
using testing::hex;
using testing::is_error;
using testing::ScriptEnded;

std::string every_byte_value() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

class SerialLinkTest : public testing::PtyTest {
 protected:
  // What runs when bytes arrived (hexread's show_arrivals in a program).
  void set_arrival_handler(std::function<void()> handler) { handler_ = std::move(handler); }
  // As hexread looks for arrivals: what the device holds is moved, then,
  // if bytes arrived, the handler runs as one frame with notification held.
  void poll_arrival() {
    take_in();
    if (!link_->take_arrival()) return;
    struct Handled {
      TermiosLink& link;
      ~Handled() { link.arrival_handled(); }
    } handled{*link_};
    const Console::OneFrame one_frame(console_);
    if (handler_) handler_();
  }
  std::function<void()> handler_;

  // Makes the idle hook feed `data` in pieces of at most 256 bytes, one
  // piece each time the program waits, once the previous piece has been
  // taken in; throws ScriptEnded when nothing is left to feed.
  void feed_when_waiting(std::string data) {
    auto offset = std::make_shared<std::size_t>(0);
    terminal_.set_idle_hook([this, data = std::move(data), offset] {
      wait_received(fed_);
      if (*offset >= data.size()) throw ScriptEnded{};
      const std::size_t n = std::min<std::size_t>(256, data.size() - *offset);
      feed(data.substr(*offset, n));
      *offset += n;
    });
  }
};

// --- bytes on the wire ----------------------------------------------------

struct WireCase {
  const char* what;
  std::vector<std::string> sends;
  bool line_end;
  std::string expected;
};

TEST_F(SerialLinkTest, PutsExactlyTheGivenBytesOnTheWire) {
  const WireCase cases[] = {
      {"two single-byte sends", {"\x34", "\x12"}, false, "\x34\x12"},
      {"mode switch and line end: nine bytes", {std::string(kModeSwitchCommand)}, true,
       std::string("\x40\x40\x57\x62\x01\x34\x0D\x0A\x0D", 9)},
      {"a line end alone is one CR", {}, true, "\r"},
      {"XON and XOFF are data", {"\x11", "\x13\x11"}, false, "\x11\x13\x11"},
      {"CR and LF untranslated", {"\r\n", "\n", "\r"}, false, "\r\n\n\r"},
      {"an empty send adds nothing", {"", "A", ""}, false, "A"},
      {"every byte value", {every_byte_value()}, false, every_byte_value()},
  };
  open_link();
  for (const WireCase& c : cases) {
    for (const std::string& s : c.sends) link_->send_bytes(s);
    if (c.line_end) link_->send_line_end();
    // A marker byte after the case shows that nothing came before, between
    // or after the case's bytes.
    link_->send_bytes("\x7E");
    EXPECT_EQ(hex(take_sent(c.expected.size() + 1)), hex(c.expected + "\x7E")) << c.what;
  }
}

TEST_F(SerialLinkTest, SendWordPutsTheLowByteThenTheHighByte) {
  const struct {
    std::uint16_t word;
    const char* bytes;
  } cases[] = {{0x81FF, "FF 81"}, {0xFFFE, "FE FF"}, {0x0D0A, "0A 0D"}, {0x0000, "00 00"}};
  open_link();
  for (const auto& c : cases) {
    send_word(*link_, c.word);
    link_->send_bytes("\x7E");
    EXPECT_EQ(hex(take_sent(3)), std::string(c.bytes) + " 7E") << std::hex << c.word;
  }
  // A whole message word by word: the NMEA-select message.
  const Message select{1331, 0, {0, 0, 1}};
  for (std::uint16_t w : select.words()) send_word(*link_, w);
  link_->send_bytes("\x7E");
  EXPECT_EQ(hex(take_sent(19)), "FF 81 33 05 03 00 00 00 CB 78 00 00 00 00 01 00 FF FF 7E");
}

TEST_F(SerialLinkTest, LargeSendArrivesWholeAndInOrderThroughPartialWrites) {
  // Far more than the pty holds, so writes come back short and with EAGAIN
  // while the far end reads.
  std::string data(300'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  open_link();
  std::string got;
  std::thread far_end([&] { got = take_sent(data.size()); });
  link_->send_bytes(data);
  far_end.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost, changed or reordered";
}

TEST_F(SerialLinkTest, ReceivesEveryByteValueUntranslated) {
  open_link();
  feed_and_settle(every_byte_value());
  EXPECT_EQ(link_->waiting_count(), 256);
  EXPECT_EQ(hex(link_->read_bytes(256)), hex(every_byte_value()));
  EXPECT_EQ(link_->waiting_count(), 0);
}

// --- reads ----------------------------------------------------------------

struct LineCase {
  const char* what;
  std::string input;
  std::vector<std::string> lines;
  int waiting_after;
};

TEST_F(SerialLinkTest, ReadLineEndsAtCrOr1AAndKeepsLf) {
  const LineCase cases[] = {
      {"CR LF: the LF begins the next line", "ABC\r\nDEF\r\n", {"ABC", "\nDEF"}, 1},
      {"0x1A ends a line and is consumed", "AB\x1A" "CD\r", {"AB", "CD"}, 0},
      {"CR first: an empty line", "\r", {""}, 0},
      {"0x1A after a CR ends the next line only if a byte came", "X\r\x1A", {"X"}, 1},
      {"LF is ordinary", "\n\n\r", {"\n\n"}, 0},
      {"NUL, XON, XOFF and 0xFF are ordinary", std::string("\x00\x11\x13\xFF\r", 5),
       {std::string("\x00\x11\x13\xFF", 4)}, 0},
      {"a line of 300 bytes is returned whole", std::string(300, 'x') + "\rY", {std::string(300, 'x')}, 1},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    open_link();
    fed_ = 0;
    feed_when_waiting(c.input);
    for (const std::string& expected : c.lines) {
      EXPECT_EQ(hex(link_->read_line()), hex(expected));
    }
    wait_received(c.input.size());
    EXPECT_EQ(link_->waiting_count(), c.waiting_after);
    terminal_.set_idle_hook({});
    link_.reset();
  }
}

TEST_F(SerialLinkTest, ReadLineFailsWith62On1AFirst) {
  open_link();
  feed_and_settle("\x1A" "AB\r");
  const auto end = end_of([&] { link_->read_line(); });
  EXPECT_TRUE(is_error(end, 62));
  EXPECT_EQ(link_->waiting_count(), 3) << "only the 0x1A is consumed";
}

struct LongLineCase {
  const char* what;
  std::string input;
  int error;  // 0: the line comes back whole
};

TEST_F(SerialLinkTest, LinesOver32750BytesFailWith15) {
  const LongLineCase cases[] = {
      {"32750 bytes and a CR: the longest line", std::string(32750, 'a') + "\r", 0},
      {"32751 bytes and still no CR: 15 without waiting for more", std::string(32751, 'b'), 15},
      {"32768 bytes and a CR", std::string(32768, 'c') + "\r", 15},
  };
  for (const LongLineCase& c : cases) {
    SCOPED_TRACE(c.what);
    open_link();
    fed_ = 0;
    feed_when_waiting(c.input);
    Text line;
    const auto end = end_of([&] { line = link_->read_line(); });
    if (c.error == 0) {
      EXPECT_FALSE(end.has_value());
      EXPECT_EQ(line, c.input.substr(0, c.input.size() - 1));
    } else {
      EXPECT_TRUE(is_error(end, c.error));
    }
    terminal_.set_idle_hook({});
    link_.reset();
  }
}

TEST_F(SerialLinkTest, ReadBytesOfZeroReturnsAtOnceAndOthersTakeExactCounts) {
  open_link();
  int waits = 0;
  terminal_.set_idle_hook([&] {
    ++waits;
    throw ScriptEnded{};
  });
  EXPECT_EQ(link_->read_bytes(0), "") << "no wait for a count of 0";
  EXPECT_EQ(waits, 0);
  terminal_.set_idle_hook({});

  feed_and_settle("\r\n\x1A" "Q");
  EXPECT_EQ(hex(link_->read_bytes(3)), "0D 0A 1A");
  EXPECT_EQ(link_->waiting_count(), 1);
}

TEST_F(SerialLinkTest, ReadWaitsForBytesThatAreNotThereYet) {
  open_link();
  // One byte each time the read waits; the reader thread's wake-up ends
  // each wait.
  const std::string pieces[] = {"1", "2", "3", "\r"};
  std::size_t next = 0;
  int waits = 0;
  terminal_.set_idle_hook([&] {
    ++waits;
    wait_received(fed_);
    if (next == std::size(pieces)) throw ScriptEnded{};
    feed(pieces[next++]);
  });
  EXPECT_EQ(link_->read_line(), "123");
  EXPECT_EQ(waits, 4) << "one wait per byte that was not there";
}

TEST_F(SerialLinkTest, RingWrapsAroundAndKeepsOrder) {
  open_link();
  std::string first(200, '\0');
  std::string second(200, '\0');
  for (int i = 0; i < 200; ++i) {
    first[static_cast<std::size_t>(i)] = static_cast<char>(i);
    second[static_cast<std::size_t>(i)] = static_cast<char>(255 - i);
  }
  feed_and_settle(first);
  EXPECT_EQ(link_->read_bytes(150), first.substr(0, 150));
  feed_and_settle(second);  // 250 waiting, across the end of the ring
  EXPECT_EQ(link_->waiting_count(), 250);
  EXPECT_EQ(hex(link_->read_bytes(250)), hex(first.substr(150) + second));
}

TEST_F(SerialLinkTest, The257thUnreadByteIsDroppedAndGives69) {
  const struct {
    const char* what;
    std::function<void(SerialLink&)> read;
  } cases[] = {
      {"read_line", [](SerialLink& l) { l.read_line(); }},
      {"read_bytes", [](SerialLink& l) { l.read_bytes(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_link();
    fed_ = 0;
    feed_and_settle(std::string(256, 'A') + "B");
    EXPECT_EQ(link_->waiting_count(), 256) << "waiting_count reports nothing and counts the stored bytes";
    EXPECT_TRUE(is_error(end_of([&] { c.read(*link_); }), 69)) << "reported although bytes wait";
    EXPECT_EQ(link_->waiting_count(), 256) << "no byte was taken";
    link_.reset();
  }
}

// --- lines shown as they come -------------------------------------------

class ShownLineTest : public SerialLinkTest {
 protected:
  static constexpr SerialLink::Reading kShown = SerialLink::Reading::shown;
  bool device_holds_lines() const { return (slave_settings().c_lflag & ICANON) != 0; }
  // A first line read as it comes: the line feed after its CR begins the
  // next read, where the device is left to hold whole lines.
  void read_first_line() {
    feed("$first\r\n");
    ASSERT_EQ(link_->read_line(kShown), "$first");
  }
  // Feeds `bytes` at the next wait, once, `after` that wait began, and notes
  // whether the device held whole lines then.
  void feed_at_next_wait(std::string bytes, std::chrono::milliseconds after = {}) {
    auto fed = std::make_shared<bool>(false);
    terminal_.set_idle_hook([this, bytes = std::move(bytes), fed, after] {
      if (*fed) return;
      *fed = true;
      held_lines_at_wait_ = device_holds_lines();
      std::this_thread::sleep_for(after);
      feed(bytes);
    });
  }
  bool held_lines_at_wait_ = false;
};

TEST_F(ShownLineTest, ALineCostsOneWaitHoweverItsBytesAreSpread) {
  open_link();
  read_first_line();
  // Each sentence in three pieces 15 ms apart, 30 ms between sentences: at
  // the line rate and its pauses, as a receiver sends them.
  const std::vector<std::string> sentences = {"$GPGGA,1,2,3*4A", "$GPGSA,A,3,,*1E", "$GPRMC,,V,,*33"};
  std::thread receiver([&] {
    // From the first wait on, which finds the device holding lines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!device_holds_lines() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const std::string& s : sentences) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      feed(s.substr(0, 5));
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      feed(s.substr(5, 5));
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      feed(s.substr(10) + "\r\n");
    }
  });
  int waits = 0;
  bool held = true;
  terminal_.set_idle_hook([&] {
    ++waits;
    held = held && device_holds_lines();
  });
  for (const std::string& s : sentences) {
    waits = 0;
    EXPECT_EQ(link_->read_line(kShown), "\n" + s);
    EXPECT_EQ(waits, 1) << s;
  }
  receiver.join();
  EXPECT_TRUE(held) << "the device held whole lines at every wait";
}

TEST_F(ShownLineTest, LinesTheDeviceHeldComeWhole) {
  // The characters a line discipline would edit, end or signal with
  // (Ctrl-D, DEL, Ctrl-U, Ctrl-W, Ctrl-R, Ctrl-V, Ctrl-C, Ctrl-\, Ctrl-Z,
  // XON, XOFF), NUL at the line's end, and every other byte value.
  std::string every_value;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n' && b != 0x1A) every_value.push_back(static_cast<char>(b));
  }
  every_value.push_back('\0');
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"every byte value but the line ends is data", every_value},
      {"a line longer than the receive ring, handed out at once", std::string(600, 'L')},
  };
  // Well after the reader's last take, when a program that is not reading
  // would lose what the ring has no room for.
  constexpr auto kLate = std::chrono::milliseconds(30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_link();
    fed_ = 0;
    read_first_line();
    feed_at_next_wait(c.line + "\r\n", kLate);
    EXPECT_EQ(hex(link_->read_line(kShown)), hex("\n" + c.line));
    EXPECT_TRUE(held_lines_at_wait_);
    terminal_.set_idle_hook({});
    link_.reset();
  }
}

TEST_F(ShownLineTest, ALineWithoutALineFeedAfterItComesAtTheLimitThenLinesComeAsTheyCome) {
  // At 19200 baud the limit is as long as 2,048 bytes take: 1.067 s.
  LinkSettings settings;
  settings.baud = 19200;
  open_link({}, settings);
  read_first_line();
  feed_at_next_wait("B\r");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link_->read_line(kShown), "\nB");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1'066'000));
  EXPECT_TRUE(held_lines_at_wait_);
  // The next line begins without a line feed: it is not held.
  feed_at_next_wait("C\r");
  EXPECT_EQ(link_->read_line(kShown), "C");
  EXPECT_FALSE(held_lines_at_wait_);
  EXPECT_FALSE(device_holds_lines());
}

TEST_F(ShownLineTest, AboveTheBaudWhereTheLimitIsUnderASecondLinesComeAsTheyCome) {
  // At 38400 baud 2,048 bytes take 0.53 s, less than the pauses between a
  // receiver's lines may last.
  LinkSettings settings;
  settings.baud = 38400;
  open_link({}, settings);
  read_first_line();
  feed_at_next_wait("B\r\n");
  EXPECT_EQ(link_->read_line(kShown), "\nB");
  EXPECT_FALSE(held_lines_at_wait_);
}

TEST_F(ShownLineTest, ALineTheDeviceCutShortIsError69) {
  // Faster than any line rate, over a pty: 5,000 bytes and no line feed
  // until their end, or none at all. The device keeps 4,095 of them.
  const struct {
    const char* what;
    int baud;
    std::string bytes;
  } cases[] = {
      {"found at the line feed", 9600, std::string(5000, 'x') + "\r\n"},
      {"found when the wait for a line feed ends (1.07 s)", 19200, std::string(5000, 'x') + "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkSettings settings;
    settings.baud = c.baud;
    open_link({}, settings);
    fed_ = 0;
    read_first_line();
    feed_at_next_wait(c.bytes);
    EXPECT_TRUE(is_error(end_of([&] { link_->read_line(kShown); }), 69));
    EXPECT_TRUE(held_lines_at_wait_);
    terminal_.set_idle_hook({});
    link_.reset();
  }
}

TEST_F(ShownLineTest, OtherReadsTakeWhatTheDeviceHeld) {
  const struct {
    const char* what;
    std::function<std::string(SerialLink&)> read;
    std::string expected;
  } cases[] = {
      {"waiting_count, until all four have come",
       [](SerialLink& l) {
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (l.waiting_count() < 4 && std::chrono::steady_clock::now() < deadline) {
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
         return std::to_string(l.waiting_count());
       },
       "4"},
      {"read_bytes", [](SerialLink& l) { return l.read_bytes(3); }, "\nxy"},
      {"a hunting read_line", [](SerialLink& l) { return l.read_line(SerialLink::Reading::hunting); }, "\nxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_link();
    fed_ = 0;
    read_first_line();
    feed_at_next_wait("B\r\n");
    ASSERT_EQ(link_->read_line(kShown), "\nB");
    ASSERT_TRUE(device_holds_lines());
    terminal_.set_idle_hook({});
    feed("xy\r");  // no line feed: held by the device while it holds lines
    EXPECT_EQ(hex(c.read(*link_)), hex(c.expected));
    EXPECT_FALSE(device_holds_lines());
    link_.reset();
  }
}

struct FakeClockHolder {
  FakeClock clock{std::chrono::seconds(1)};
};

class RoomGraceTest : protected FakeClockHolder, public testing::PtyTest {
 protected:
  RoomGraceTest() : PtyTest(&clock) {}
};

TEST_F(RoomGraceTest, AProgramThatKeepsReadingLosesNothingOneThatStopsLosesTheByteBeyond256) {
  // A program that took a byte less than 20 ms ago gets that long before a
  // byte that finds the ring full is dropped; once it has passed, the rule
  // holds.
  const struct {
    const char* what;
    std::chrono::milliseconds pause;  // between the last take and the next read
    bool lost;
  } cases[] = {
      {"reading again at once", std::chrono::milliseconds(0), false},
      {"reading again 19 ms later", std::chrono::milliseconds(19), false},
      {"reading again 20 ms later", std::chrono::milliseconds(20), true},
      {"reading again a second later", std::chrono::milliseconds(1000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_link();
    fed_ = 0;
    feed_and_settle("a");
    ASSERT_EQ(link_->read_bytes(1), "a");
    feed_and_settle(std::string(256, 'A') + "B");
    clock.advance(c.pause);
    EXPECT_EQ(link_->waiting_count(), 256);
    const auto first = end_of([&] { link_->read_bytes(256); });
    if (c.lost) {
      EXPECT_TRUE(is_error(first, 69));
    } else {
      EXPECT_FALSE(first.has_value());
      EXPECT_EQ(link_->read_bytes(1), "B") << "the byte waited at the device";
    }
    link_.reset();
  }
}

TEST_F(RoomGraceTest, AFullRingIsNotWaitedOnDuringTheGraceButJudgedWhenItEnds) {
  open_link();
  feed_and_settle("a");
  ASSERT_EQ(link_->read_bytes(1), "a");
  feed_and_settle(std::string(256, 'A') + "B");
  EXPECT_EQ(link_->waiting_count(), 256);
  // A wait with the ring full and the grace running ends when the grace
  // does (the fake clock jumps there), not at once on the readable device.
  const Nanos before = clock.now();
  console_.wait_event(before + std::chrono::seconds(1));
  EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(20));
  EXPECT_TRUE(is_error(end_of([&] { link_->read_bytes(1); }), 69));
}

TEST_F(SerialLinkTest, BytesSentBeforeTheOpenAreNeverReturned) {
  feed("stale\r\n");
  // Wait until the bytes are in the device's input queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int queued = 0;
  while (::ioctl(pty_.slave(), FIONREAD, &queued) == 0 && queued < 7 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(queued, 7);
  open_link();
  fed_ = 0;
  feed_and_settle("new\r");
  EXPECT_EQ(link_->waiting_count(), 4);
  EXPECT_EQ(link_->read_line(), "new");
}

// --- line errors ------------------------------------------------------------

TEST_F(SerialLinkTest, ARiseOfTheDeviceErrorCountersGives57AndKeepsTheByte) {
  // A pty keeps no error counters; the counter seam stands in for a UART's.
  std::atomic<std::uint64_t> errors{3};
  open_link([&] { return std::optional<std::uint64_t>(errors.load()); });
  feed_and_settle("ok");
  EXPECT_EQ(link_->read_bytes(2), "ok") << "unchanged counters: no error";

  errors = 4;  // an overrun or framing error with the next byte
  feed_and_settle("X");
  EXPECT_EQ(link_->waiting_count(), 1) << "the byte is kept";
  EXPECT_TRUE(is_error(end_of([&] { link_->read_bytes(1); }), 57));
}

TEST_F(SerialLinkTest, APtyHasNoErrorCounters) {
  Port::OpenResult opened = Port::open(pty_.slave_path(), LinkSettings{});
  ASSERT_TRUE(opened.port);
  EXPECT_FALSE(opened.port->error_count().has_value());
}

// --- arrival notification ---------------------------------------------------

class ArrivalTest : public SerialLinkTest {
 protected:
  void SetUp() override {
    open_link();
    set_arrival_handler([this] {
      ++runs_;
      shown_ += link_->read_bytes(link_->waiting_count());
      if (during_first_run_ && runs_ == 1) during_first_run_();
    });
  }
  int runs_ = 0;
  std::string shown_;
  std::function<void()> during_first_run_;
};

TEST_F(ArrivalTest, FiveBytesBetweenTwoChecksGiveOneRun) {
  link_->enable_arrivals();
  feed_and_settle("12345");
  poll_arrival();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(shown_, "12345");
  poll_arrival();
  EXPECT_EQ(runs_, 1) << "one pending flag, one run";
}

TEST_F(ArrivalTest, AByteDuringTheHandlerGivesExactlyOneMoreRun) {
  link_->enable_arrivals();
  during_first_run_ = [this] {
    feed_and_settle("X");
    poll_arrival();  // held: does nothing
    EXPECT_EQ(runs_, 1) << "the handler is never entered twice";
    link_->enable_arrivals();  // held: changes nothing
  };
  feed_and_settle("ab");
  poll_arrival();
  EXPECT_EQ(runs_, 1);
  poll_arrival();
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(shown_, "abX");
  poll_arrival();
  EXPECT_EQ(runs_, 2);
}

// hexread's handler writes each byte as an item of its own; the run asks
// the terminal for one frame, after the last item. Asked at each item, a
// frame falling due at the first one would show it alone and the rest a
// frame later.
TEST_F(ArrivalTest, AHandlersOutputIsOneFrame) {
  set_arrival_handler([this] {
    for (const char c : link_->read_bytes(link_->waiting_count())) console_.write_text(Text(1, c) + " ");
  });
  link_->enable_arrivals();
  feed_and_settle("abcde");
  const int before = terminal_.frames();
  poll_arrival();
  EXPECT_EQ(terminal_.frames() - before, 1);
  EXPECT_EQ(console_.screen().at(1, 9).ch, 'e');
}

TEST_F(ArrivalTest, BytesBeforeEnableArrivalsDoNotStartTheHandler) {
  feed_and_settle("early");
  poll_arrival();
  EXPECT_EQ(runs_, 0) << "notification is off";
  link_->enable_arrivals();
  poll_arrival();
  EXPECT_EQ(runs_, 0) << "the early bytes marked no arrival";
  feed_and_settle("!");
  poll_arrival();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(shown_, "early!") << "the early bytes are shown with the first later one";
}

TEST_F(ArrivalTest, BytesAreTakenInWhileTheProgramWaitsForSomethingElse) {
  // A wait for a key also takes in what the device received, by the same
  // rules: 256 stored, the rest dropped, 69 for the next read.
  link_->enable_arrivals();
  bool fed = false;
  terminal_.set_idle_hook([&] {
    if (fed) return;
    fed = true;
    feed_and_settle(std::string(300, 'x'));
  });
  console_.wait_for_key(console_.now() + std::chrono::seconds(1));
  terminal_.set_idle_hook({});
  EXPECT_EQ(link_->waiting_count(), 256);
  EXPECT_TRUE(is_error(end_of([&] { poll_arrival(); }), 69));
  EXPECT_EQ(runs_, 1) << "the stored bytes marked an arrival";
  EXPECT_EQ(shown_, "") << "the handler's read reported the overflow instead of bytes";
}

// --- opening, exclusivity, closing --------------------------------------------

TEST_F(SerialLinkTest, OpenMakesTheLineRawAndCloseRestoresIt) {
  // Start from a cooked line with everything on that the link must turn off.
  termios cooked = slave_settings();
  cooked.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cflag |= CSTOPB | CRTSCTS;
  cooked.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  ASSERT_EQ(::tcsetattr(pty_.slave(), TCSANOW, &cooked), 0);
  const termios before = slave_settings();

  open_link();
  const termios t = slave_settings();
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK), 0U);
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  int exclusive = 0;
  ASSERT_EQ(::ioctl(pty_.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the port is in exclusive mode";

  link_->close();
  link_->close();  // a second close does nothing
  const termios after = slave_settings();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  ASSERT_EQ(::ioctl(pty_.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "exclusive mode is left";
}

TEST_F(SerialLinkTest, TheLockIsHeldWhileOpenAndReleasedByClose) {
  open_link();
  // A second open of the same port is refused.
  std::unique_ptr<TermiosLink> second;
  EXPECT_TRUE(is_error(end_of([&] { second = TermiosLink::open(terminal_, pty_.slave_path(), LinkSettings{}); }), 68));
  // Another program's flock is refused too (as root, TIOCEXCL lets the
  // open itself through; otherwise the open fails already).
  const int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (other >= 0) {
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  } else {
    EXPECT_EQ(errno, EBUSY);
  }
  // The first link still works.
  feed_and_settle("still\r");
  EXPECT_EQ(link_->read_line(), "still");

  link_.reset();
  const int after = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(after, 0);
  EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0) << "close released the lock";
  ::close(after);
  // And the link opens again.
  open_link();
  fed_ = 0;
  feed_and_settle("again\r");
  EXPECT_EQ(link_->read_line(), "again");
}

TEST_F(SerialLinkTest, PortsThatCannotBeTakenGive68) {
  char file_name[] = "/tmp/jupiter-link-test-XXXXXX";
  const int file = ::mkstemp(file_name);
  ASSERT_GE(file, 0);
  ::close(file);
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing", "/dev/no-such-serial-port"},
      {"a regular file", file_name},
      {"a device that is not a terminal", "/dev/null"},
      {"a directory", "/tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_error(end_of([&] { TermiosLink::open(terminal_, c.path, LinkSettings{}); }), 68)) << c.what;
  }
  ::unlink(file_name);
}

TEST_F(SerialLinkTest, SettingsWithoutATermiosCounterpartGive68) {
  LinkSettings baud;
  baud.baud = 1234;
  LinkSettings data;
  data.data_bits = 9;
  LinkSettings stop;
  stop.stop_bits = 3;
  LinkSettings parity;
  parity.parity = 'X';
  LinkSettings dsr;
  dsr.wait_dsr = true;
  for (const LinkSettings& s : {baud, data, stop, parity, dsr}) {
    EXPECT_TRUE(is_error(end_of([&] { TermiosLink::open(terminal_, pty_.slave_path(), s); }), 68));
  }
  // A refused open leaves the port free.
  open_link();
}

// --- how a read that cannot complete ends -------------------------------------

TEST_F(SerialLinkTest, TheDeviceGoingAwayDuringABlockedReadGives57) {
  open_link();
  feed_and_settle("AB");  // a line without its CR
  int waits = 0;
  terminal_.set_idle_hook([&] {
    if (++waits == 1) {
      pty_.close_master();  // the far end is gone
    }
    if (waits > 3) throw ScriptEnded{};  // woken again and again: spinning
  });
  EXPECT_TRUE(is_error(end_of([&] { link_->read_line(); }), 57));
  EXPECT_LE(waits, 2) << "the vanished device is not waited on again";
  EXPECT_TRUE(link_->device_gone());
}

TEST_F(SerialLinkTest, TheDeviceGoneIsReportedBeforeWaitingBytesAndOnSends) {
  open_link();
  feed_and_settle("AB");
  ASSERT_EQ(link_->waiting_count(), 2);
  pty_.close_master();
  // The program's next wait sees the hang-up (as do link operations once a
  // moment has passed since the last read found the device empty).
  console_.wait_event(console_.now());
  EXPECT_EQ(link_->waiting_count(), 2);
  EXPECT_TRUE(link_->device_gone());
  EXPECT_TRUE(is_error(end_of([&] { link_->read_bytes(1); }), 57));
  EXPECT_TRUE(is_error(end_of([&] { link_->send_bytes("x"); }), 57));
  link_->close();  // closing a vanished device raises nothing
}

TEST_F(SerialLinkTest, TheDeviceGoneReachesAnArrivalHandlerThatReadsWhatWaits) {
  open_link();
  int runs = 0;
  set_arrival_handler([&] {
    ++runs;
    link_->read_bytes(link_->waiting_count());
  });
  link_->enable_arrivals();
  pty_.close_master();
  // The vanished device counts as an arrival: the next poll runs the
  // handler, whose read of zero waiting bytes reports the 57.
  const Nanos give_up = steady_.now() + std::chrono::seconds(20);
  const auto end = end_of([&] {
    while (steady_.now() < give_up) {
      console_.wait_event(give_up);
      poll_arrival();
    }
  });
  EXPECT_TRUE(is_error(end, 57));
  EXPECT_EQ(runs, 1);
}

TEST_F(SerialLinkTest, ABreakRequestEndsABlockedRead) {
  open_link();
  terminal_.set_idle_hook([&] { terminal_.push_break(); });
  const auto end = end_of([&] { link_->read_line(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, ProgramEnd::Kind::break_request);
}

TEST_F(SerialLinkTest, AnEndRequestFromAnotherThreadEndsABlockedRead) {
  open_link();
  std::atomic<bool> blocked{false};
  terminal_.set_idle_hook([&] { blocked = true; });
  std::thread signal([&] {
    while (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    terminal_.request_end();  // as SIGTERM or SIGHUP would
  });
  const auto end = end_of([&] { link_->read_bytes(1); });
  signal.join();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, ProgramEnd::Kind::normal);
}

TEST_F(SerialLinkTest, ASendThatCannotGoOutStillHonoursEndAndBreak) {
  // Nobody reads the master: the pty fills up and the send has to wait.
  const std::string lots(1 << 20, 'z');
  open_link();
  terminal_.request_end();
  auto end = end_of([&] { link_->send_bytes(lots); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, ProgramEnd::Kind::normal);
}

TEST_F(SerialLinkTest, ASendThatCannotGoOutEndsOnABreakRequest) {
  const std::string lots(1 << 20, 'z');
  open_link();
  terminal_.push_break();
  auto end = end_of([&] { link_->send_bytes(lots); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, ProgramEnd::Kind::break_request);
}

}  // namespace
}  // namespace jupiter
