// hexread run in-process on the in-memory terminal against a real
// pseudo-terminal line: the bytes the test puts on the line must come out as
// items of hexadecimal digits and two blanks, in colour 9, under the
// line-fit rule, each byte exactly once and in order.
#include "hexread/hexread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "screen/ending.hpp"
#include "fixture.hpp"
#include "link/serial_link.hpp"
#include "support/capture.hpp"

namespace jupiter::testing {
namespace {

const std::string kTitle = "Read HEX data from Jupiter module";
const Text kEsc = "\x1b";

// The item for one byte, built independently of the program's formatting.
std::string item(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%X  ", static_cast<unsigned>(b));
  return buf;
}

// The rows that the items of `bytes` fill from column 1 of row 3: an item
// that does not fit in the rest of a row starts the next one. A row that
// ends exactly at column 80 on the bottom row leaves the scroll deferred; the
// next item's line-fit line end then scrolls twice, leaving an empty row.
std::vector<std::string> expected_rows(std::string_view bytes) {
  std::vector<std::string> rows{""};
  int screen_row = 3;
  bool deferred = false;
  for (char c : bytes) {
    const std::string it = item(static_cast<std::uint8_t>(c));
    if (deferred) {
      rows.emplace_back();
      rows.emplace_back();
      deferred = false;
    } else if (rows.back().size() + it.size() > static_cast<std::size_t>(kCols)) {
      rows.emplace_back();
      screen_row = std::min(screen_row + 1, kRows);
    }
    rows.back() += it;
    if (rows.back().size() == static_cast<std::size_t>(kCols)) {
      if (screen_row < kRows) {
        rows.emplace_back();
        ++screen_row;
      } else {
        deferred = true;
      }
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Colours of a row of items: colour 9 where items were written, 7 beyond.
std::string item_colors(const std::string& row) {
  return color_runs({{static_cast<int>(row.size()), 9}, {kCols - static_cast<int>(row.size()), 7}});
}

void expect_title(const Screen& screen) {
  EXPECT_EQ(row_text(screen, 1), full_row(kTitle));
  EXPECT_EQ(row_colors(screen, 1), color_runs({{80, 7}}));
  EXPECT_EQ(row_text(screen, 2), full_row(""));
}

struct ArrivalCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> rows;  // from row 3
  Pos cursor;                     // where the program leaves the cursor
  friend void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.what; }
};

class HexreadArrivals : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(HexreadArrivals, ShowsEachByteAsAnItemInColour9) {
  const ArrivalCase& c = GetParam();
  PtyLine line;
  ProgramRun run(line);
  int idle_calls = 0;
  run.on_idle([&] {
    if (++idle_calls == 1) {
      // The program is in its main loop: the title is up, notification is on.
      expect_title(run.screen());
      EXPECT_EQ(row_text(run.screen(), 3), full_row(""));
      line.send(c.bytes);
      return;
    }
    // The bytes came in one arrival: all of them are shown by the next wait.
    run.terminal().push_key(kEsc);
  });

  EXPECT_EQ(run.run(hexread), 0);
  EXPECT_FALSE(run.timed_out());
  const Screen& screen = run.screen();
  expect_title(screen);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const int row = 3 + static_cast<int>(i);
    EXPECT_EQ(row_text(screen, row), full_row(c.rows[i])) << "row " << row;
    EXPECT_EQ(row_colors(screen, row), item_colors(c.rows[i])) << "row " << row;
  }
  EXPECT_EQ(row_text(screen, 3 + static_cast<int>(c.rows.size())), full_row(""));
  EXPECT_EQ(screen.cursor, c.cursor);
  EXPECT_EQ(run.console().color(), 9) << "the colour stays 9 after the end";
  EXPECT_EQ(idle_calls, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Items, HexreadArrivals,
    ::testing::Values(
        ArrivalCase{"CrLfDollar", std::string("\x0D\x0A\x24", 3), {"D  A  24  "}, {3, 11}},
        ArrivalCase{"ZeroAndFF", std::string("\x00\xFF", 2), {"0  FF  "}, {3, 8}},
        ArrivalCase{"ControlBytesAsDigits", std::string("\x1B\x0C\x07\x1A\x11\x13", 6),
                    {"1B  C  7  1A  11  13  "}, {3, 23}},
        // 19 items of four characters use 76 columns; the twentieth still fits
        // and ends at column 80, the next starts row 4.
        ArrivalCase{"TwentiethFourCharacterItemFits", repeat("\xAB", 20) + "\xCD",
                    {repeat("AB  ", 20), "CD  "}, {4, 5}},
        // 26 three-character items use 78 columns: a four-character item does
        // not fit in the last two and moves whole to the next row.
        ArrivalCase{"ItemThatDoesNotFitMovesWhole", repeat(std::string(1, '\0'), 26) + "\xFF",
                    {repeat("0  ", 26), "FF  "}, {4, 5}}),
    [](const ::testing::TestParamInfo<ArrivalCase>& p) { return std::string(p.param.what); });

// Bytes that arrived after the open and before notification was switched on
// set no arrival: they wait unseen until the first byte that arrives with
// notification on, and are shown with it, in order.
TEST(Hexread, BytesBeforeEnableArrivalsAreShownWithTheFirstArrival) {
  PtyLine line;
  ProgramRun run(line);
  run.runtime().link = SerialLink::open(run.console().loop(), line.slave_path());
  ASSERT_NE(run.runtime().link, nullptr);
  ASSERT_TRUE(line.send("\x01\x02\x03"));
  run.terminal().wait(run.terminal().now());  // the loop moves them into the ring
  ASSERT_EQ(run.runtime().link->waiting_count(), 3);

  int idle_calls = 0;
  bool shown_early = false;
  run.on_idle([&] {
    if (++idle_calls == 1) {
      // Waiting in the main loop with the three bytes still unshown.
      shown_early = row_text(run.screen(), 3) != full_row("");
      line.send("\x04");
      return;
    }
    run.terminal().push_key(kEsc);
  });
  EXPECT_EQ(run.run(hexread), 0);
  EXPECT_FALSE(run.timed_out());
  EXPECT_FALSE(shown_early) << "bytes that came before enable_arrivals started the handler";
  EXPECT_EQ(row_text(run.screen(), 3), full_row("1  2  3  4  "));
  EXPECT_EQ(row_colors(run.screen(), 3), item_colors("1  2  3  4  "));
  EXPECT_EQ(idle_calls, 2) << "the four bytes are shown in the pass after the fourth arrived";
}

// Keys other than Esc, two-byte keys too, are taken and ignored; Esc ends.
TEST(Hexread, OtherKeysAreIgnoredAndEscEnds) {
  PtyLine line;
  ProgramRun run(line);
  int stage = 0;
  run.on_idle([&] {
    if (stage == 0) {
      run.terminal().type("x\r");
      run.terminal().push_key(std::string("\0\x3B", 2));  // F1
      run.terminal().push_key(std::string("\0\x48", 2));  // Up
      line.send("\x42");
      stage = 1;
    } else if (stage == 1 && row_text(run.screen(), 3) == full_row("42  ")) {
      run.terminal().push_key(kEsc);
      stage = 2;
    }
  });
  EXPECT_EQ(run.run(hexread), 0);
  EXPECT_FALSE(run.timed_out());
  expect_title(run.screen());
  EXPECT_EQ(row_text(run.screen(), 3), full_row("42  "));
  for (int row = 4; row <= kRows; ++row) EXPECT_EQ(row_text(run.screen(), row), full_row("")) << "row " << row;
  EXPECT_EQ(run.screen().cursor, (Pos{3, 5})) << "no key was echoed";
  EXPECT_EQ(stage, 2);
}

// The number of items on the rows below the title, also those scrolled away.
std::size_t items_shown(const ScreenTranscript& transcript) {
  std::size_t n = 0;
  for (const auto& [text, colors] : transcript.rows(3)) {
    std::istringstream words(text);
    for (std::string w; words >> w;) ++n;
  }
  return n;
}

// Ctrl-C while nothing comes: the next pass's key read ends the program,
// with no message and exit code 0.
TEST(Hexread, BreakRequestWhileIdleEndsAtTheNextKeyRead) {
  PtyLine line;
  ProgramRun run(line);
  int idle_calls = 0;
  run.on_idle([&] {
    if (++idle_calls == 1) run.terminal().push_break();
  });
  EXPECT_EQ(run.run(hexread), 0);
  EXPECT_FALSE(run.timed_out());
  expect_title(run.screen());
  for (int row = 3; row <= kRows; ++row) EXPECT_EQ(row_text(run.screen(), row), full_row("")) << "row " << row;
  EXPECT_EQ(idle_calls, 1);
}

// Feeds `bytes` in chunks small enough for the 256-byte receive ring, one
// chunk at each wait of the program (which has shown the one before by
// then), recording every row the screen shows on the way; ends with Esc at
// the wait after the last chunk.
ScreenTranscript feed_and_transcribe(std::string_view bytes, int& exit_code, bool& timed_out) {
  constexpr std::size_t kChunk = 96;
  PtyLine line;
  ProgramRun run(line);
  ScreenTranscript transcript;
  std::size_t sent = 0;
  run.on_idle([&] {
    transcript.snapshot(run.screen());
    if (sent < bytes.size()) {
      const std::size_t n = std::min(kChunk, bytes.size() - sent);
      line.send(bytes.substr(sent, n));
      sent += n;
      return;
    }
    run.terminal().push_key(kEsc);
  });
  exit_code = run.run(hexread);
  timed_out = run.timed_out();
  transcript.snapshot(run.screen());
  return transcript;
}

void expect_every_byte_once_in_order(std::string_view bytes) {
  int code = -1;
  bool timed_out = false;
  const ScreenTranscript transcript = feed_and_transcribe(bytes, code, timed_out);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(timed_out);
  ASSERT_FALSE(transcript.overrun()) << "output scrolled away between two snapshots";
  const auto shown = transcript.rows(1);
  ASSERT_GE(shown.size(), 2U);
  EXPECT_EQ(shown[0].first, full_row(kTitle));
  EXPECT_EQ(shown[1].first, full_row(""));
  const std::vector<std::string> rows = expected_rows(bytes);
  ASSERT_GE(shown.size(), rows.size() + 2) << "fewer rows shown than the items need";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(shown[i + 2].first, full_row(rows[i])) << "item row " << i + 1;
    // Rows below the 25th were scrolled in as blanks in the current colour 9.
    const int blank_color = i + 3 <= static_cast<std::size_t>(kRows) ? 7 : 9;
    const auto used = static_cast<int>(rows[i].size());
    ASSERT_EQ(shown[i + 2].second, color_runs({{used, 9}, {kCols - used, blank_color}})) << "item row " << i + 1;
  }
  for (std::size_t i = rows.size() + 2; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].first, full_row("")) << "row after the last item";
  }
}

// Every byte value, three times over, each shown once and in order.
TEST(Hexread, EveryByteValueIsShownOnceInOrder) {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<char>(v));
  }
  expect_every_byte_once_in_order(bytes);
}

// The recorded output of a real receiver in its binary protocol.
TEST(Hexread, RealReceiverCaptureIsShownByteForByte) {
  const std::optional<std::string> bytes = capture_bytes();
  if (!bytes) GTEST_SKIP() << "receiver capture not found at " << capture_path();
  ASSERT_EQ(bytes->size(), 5293U);
  expect_every_byte_once_in_order(*bytes);
}

// The simulator replaying the capture at the line rate: what the program
// shows is one unbroken run of the capture's bytes (the replay starts again
// at its end), each byte once, whatever the sizes of the runs of
// show_arrivals.
TEST(Hexread, SimulatorReplayIsShownAsOneRunOfTheCapture) {
  if (!support::sim_available()) GTEST_SKIP() << "jupiter-sim not built at " << support::sim_binary();
  const std::optional<std::string> bytes = capture_bytes();
  if (!bytes) GTEST_SKIP() << "receiver capture not found at " << capture_path();
  const std::string& capture = *bytes;

  const support::SimProcess sim({"--start-binary", "--replay", capture_path()}, false);
  ASSERT_FALSE(sim.path().empty()) << "jupiter-sim did not name its line";
  ProgramRun run(sim.path());
  ScreenTranscript transcript;
  bool esc = false;
  run.on_idle([&] {
    transcript.snapshot(run.screen());
    if (!esc && items_shown(transcript) >= 600) {
      run.terminal().push_key(kEsc);
      esc = true;
    }
  });
  EXPECT_EQ(run.run(hexread), 0);
  EXPECT_FALSE(run.timed_out());
  transcript.snapshot(run.screen());
  ASSERT_FALSE(transcript.overrun());
  std::string shown;
  for (const auto& [text, colors] : transcript.rows(3)) {
    std::istringstream words(text);
    for (std::string w; words >> w;) shown.push_back(static_cast<char>(std::stoi(w, nullptr, 16)));
  }
  ASSERT_GE(shown.size(), 600U);
  EXPECT_NE((capture + capture).find(shown), std::string::npos)
      << "the bytes shown are not one run of the capture, in order, each once";
}

// A program that waits for data with no key pressed blocks: on the fake
// clock a wait with a time-out would return at once and show as a stream of
// idle points and a moving clock. Only a byte from outside, a while later,
// wakes it.
TEST(Hexread, IdleProgramBlocksInsteadOfPolling) {
  PtyLine line;
  ProgramRun run(line);
  int idle_calls = 0;
  Nanos first{-1};
  std::thread waker;
  run.on_idle([&] {
    if (++idle_calls == 1) {
      first = run.now();
      waker = std::thread([&] {
        std::this_thread::sleep_for(200ms);  // the stretch in which nothing may wake it
        line.send("\x7E");
      });
      return;
    }
    // The byte has been taken in, so the waker's send is done or about to
    // be: it is over before the program ends and closes the device it asks.
    if (waker.joinable()) waker.join();
    run.terminal().push_key(kEsc);
  });
  EXPECT_EQ(run.run(hexread), 0);
  if (waker.joinable()) waker.join();
  EXPECT_FALSE(run.timed_out());
  EXPECT_EQ(idle_calls, 2) << "the main loop polled instead of blocking";
  EXPECT_EQ(run.now(), first) << "the main loop waited with a time-out";
  EXPECT_EQ(row_text(run.screen(), 3), full_row("7E  "));
}

// No device behind COM1: the title is shown, then the error report of
// error 68 on the next row; the exit code is the error number.
TEST(Hexread, MissingDeviceStopsWithError68AfterTheTitle) {
  ProgramRun run("/dev/jupiter-no-such-device");
  EXPECT_EQ(run.run(hexread), 68);
  const Screen& screen = run.screen();
  expect_title(screen);
  EXPECT_THAT(row_text(screen, 4), ::testing::StartsWith("Error 68 at pgm-ctr: "));
  EXPECT_EQ(row_colors(screen, 4), color_runs({{80, 7}}));
}

}  // namespace
}  // namespace jupiter::testing
