// jupiter-mon's parts without a terminal: the state fed the real capture and
// the simulator's reports (binary and NMEA), stale panels and bad frames,
// the screen rows made from it, and the JSON lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "screen/clock.hpp"
#include "console/console.hpp"
#include "terminal/memory_terminal.hpp"
#include "monitor/json.hpp"
#include "monitor/state.hpp"
#include "monitor/view.hpp"
#include "protocol/nmea.hpp"
#include "protocol/splitter.hpp"
#include "reports.hpp"
#include "support/capture.hpp"

namespace jupiter::monitor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<protocol::Frame> split(std::string_view bytes) {
  protocol::Splitter s;
  std::vector<protocol::Frame> frames;
  s.feed(bytes, frames);
  s.finish(frames);
  return frames;
}

void feed(MonitorState& state, std::string_view bytes, Nanos now) {
  state.on_bytes(bytes.size(), now);
  for (const protocol::Frame& f : split(bytes)) state.on_frame(f, now);
}

std::string binary_second(std::time_t t, std::uint32_t count) {
  std::string line;
  for (const Message& m : sim::binary_report(t, count, false)) line += m.bytes();
  return line;
}

std::string nmea_second(std::time_t t) {
  std::string line;
  for (const std::string& s : sim::nmea_report(t, false)) line += s;
  return line;
}

std::vector<std::string> texts(const std::vector<ScreenRow>& rows) {
  std::vector<std::string> out;
  for (const ScreenRow& r : rows) out.push_back(row_text(r));
  return out;
}

ViewInfo on(std::string_view device) {
  ViewInfo v;
  v.device = device;
  return v;
}

constexpr std::time_t kT = 1798128000 + 3 * 3600;  // 2026-12-24 19:00:00 UTC

TEST(MonitorState, CaptureFillsTheFixAndChannelPanels) {
  const std::optional<std::string> bytes = testing::capture_bytes();
  if (!bytes) GTEST_SKIP() << "no capture at " << testing::capture_path();
  MonitorState state;
  // Up to the first 1002: 1108, 1000, 1002.
  feed(state, bytes->substr(0, 252), Nanos{0});
  const FixPanel& fix = state.fix();
  EXPECT_EQ(fix.source, Source::binary);
  EXPECT_EQ(fix.utc, "2005-06-13 20:42:19");
  EXPECT_NEAR(*fix.latitude, 52.06263, 0.000005);
  EXPECT_NEAR(*fix.longitude, 5.13854, 0.000005);
  EXPECT_EQ(fix.used, 8);
  EXPECT_TRUE(fix.valid);
  EXPECT_EQ(state.channels().channels[1].prn, 5);
  EXPECT_EQ(state.channels().channels[1].cno, 50);
  EXPECT_EQ(state.line().header_errors + state.line().data_errors, 0U);
  EXPECT_EQ(state.mode(), Source::binary);
  const std::vector<std::string> rows = texts(screen_rows(state, Nanos{0}, on("/dev/ttyUSB0")));
  EXPECT_THAT(rows[0], HasSubstr("receiver sends binary"));
  EXPECT_THAT(rows[3], HasSubstr("2005-06-13 20:42:19"));
  EXPECT_THAT(rows[4], HasSubstr("52.062626 N"));  // 52.06263 to five decimals
  EXPECT_THAT(rows[5], HasSubstr("5.138538 E"));   // 5.13854
  EXPECT_THAT(rows[7], HasSubstr("Used  8"));
  EXPECT_THAT(rows[11], HasSubstr("PRN  5  50"));
  EXPECT_THAT(rows[20], HasSubstr("1002 channel summary"));
  EXPECT_THAT(rows[20], HasSubstr("51"));
  EXPECT_THAT(rows[20], HasSubstr("OK"));
  for (const std::string& r : rows) EXPECT_LE(r.size(), 79U) << r;
}

TEST(MonitorState, SimulatorBinaryThenNmea) {
  MonitorState state;
  feed(state, binary_second(kT, 0), Nanos{0});
  EXPECT_NEAR(*state.fix().latitude, 52.0853, 0.00002);
  EXPECT_EQ(state.channels().tracked, 8);
  EXPECT_EQ(state.fix().utc, "2026-12-24 19:00:00");
  // The receiver switched: the same panels from the sentences.
  feed(state, "@@Wb OK\r\n", 500ms);
  feed(state, nmea_second(kT + 1), 1100ms);
  EXPECT_EQ(state.mode(), Source::nmea);
  const FixPanel& fix = state.fix();
  EXPECT_EQ(fix.source, Source::nmea);
  EXPECT_EQ(fix.utc, "2026-12-24 19:00:01");
  EXPECT_NEAR(*fix.latitude, 52.0853, 0.0001);
  EXPECT_NEAR(*fix.height, 59.3, 0.05);  // 12.3 above a geoid 47 m up, as 1000 gives it
  EXPECT_EQ(fix.used, 8);
  EXPECT_TRUE(fix.valid);
  const ChannelPanel& ch = state.channels();
  EXPECT_EQ(ch.source, Source::nmea);
  EXPECT_EQ(ch.tracked, 8);
  EXPECT_EQ(ch.channels[3].prn, 13);
  EXPECT_EQ(ch.channels[3].cno, 42);
  EXPECT_TRUE(ch.channels[3].used);
  const std::vector<std::string> rows = texts(screen_rows(state, 1100ms, on("/dev/ttyUSB0")));
  EXPECT_THAT(rows[0], HasSubstr("receiver sends NMEA"));
  EXPECT_THAT(rows[2], HasSubstr("(RMC, GGA)"));
  EXPECT_THAT(rows[9], HasSubstr("(GSV, GSA)"));
  EXPECT_THAT(rows[9], HasSubstr("8 tracked"));
}

// Nothing for more than 3 s: both panels say STALE and their values turn
// grey; a new message makes them current again.
TEST(MonitorState, PanelsGoStaleAfterThreeSeconds) {
  MonitorState state;
  feed(state, binary_second(kT, 0), Nanos{0});
  const auto stale_marks = [&](Nanos now) {
    const std::vector<ScreenRow> rows = screen_rows(state, now, on("/dev/pts/1"));
    int marks = 0;
    for (const int r : {2, 9}) marks += row_text(rows[static_cast<std::size_t>(r)]).find("STALE") != std::string::npos;
    bool grey = true;
    for (const Segment& s : rows[4]) {
      if (s.text.find_first_not_of(' ') != std::string::npos && s.text.find("Latitude") == std::string::npos &&
          s.text.find('.') != std::string::npos) {
        grey = grey && s.colour == kGrey;
      }
    }
    return std::make_pair(marks, grey);
  };
  EXPECT_EQ(stale_marks(3s).first, 0);
  EXPECT_EQ(stale_marks(3s + 1ms), std::make_pair(2, true));
  feed(state, binary_second(kT + 4, 4), 4s);
  EXPECT_EQ(stale_marks(4s).first, 0);
}

// Without new bytes the screen changes only when a rate falls at the end of
// a second or a panel turns stale; once all has settled there is nothing to
// wake for.
TEST(MonitorState, NextChangeWithoutBytesThenNone) {
  MonitorState state;
  EXPECT_FALSE(state.next_change(Nanos{0})) << "nothing received: nothing changes";
  feed(state, binary_second(kT, 0), 200ms);   // the second counted from here
  EXPECT_EQ(state.next_change(300ms), 1200ms);  // this second's rates shown
  EXPECT_EQ(state.next_change(1200ms), 2200ms);  // then a second without a byte
  EXPECT_EQ(state.next_change(2200ms), 3200ms + Nanos{1});  // the panels turn stale
  EXPECT_FALSE(state.next_change(3200ms + Nanos{1}));
}

std::string screen_row(const Console& console, int row) {
  std::string t;
  for (const Cell& c : console.screen().cells[static_cast<std::size_t>(row - 1)]) t.push_back(static_cast<char>(c.ch));
  return t.substr(0, kWidth);
}

// On the console: the whole screen, then a pass that completed no frame
// writes only the byte count, and the screen is what a whole drawing of the
// new state would be; no row reaches column 80.
TEST(MonitorView, DrawsTheRowsThenOnlyTheCount) {
  FakeClock clock;
  MemoryTerminal terminal(&clock);
  Console console(terminal, clock);
  MonitorState state;
  feed(state, binary_second(kT, 0), Nanos{0});
  draw(console, screen_rows(state, Nanos{0}, on("/dev/pts/3")));
  const std::string half = binary_second(kT + 1, 1).substr(0, 100);  // inside 1000: no frame completes
  state.on_bytes(half.size(), 100ms);
  draw_total(console, state.line());
  const std::vector<ScreenRow> whole = screen_rows(state, 100ms, on("/dev/pts/3"));
  for (int row = 1; row <= kRows; ++row) {
    std::string expected = row_text(whole[static_cast<std::size_t>(row - 1)]);
    expected.resize(kWidth, ' ');
    EXPECT_EQ(screen_row(console, row), expected) << "row " << row;
    EXPECT_EQ(console.screen().cells[static_cast<std::size_t>(row - 1)][79].ch, ' ') << "row " << row;
  }
  EXPECT_THAT(screen_row(console, 3), HasSubstr("Line  352 bytes"));
  EXPECT_FALSE(console.screen().deferred_scroll);
}

// draw against writing each row in full (move to its start, each segment in
// its colour, blanks to column 79) but for those `shown` already holds: from
// the same screen both leave the same cells, cursor and colour, also where
// the screen was written behind the rows' back, where a row carries a line
// feed or a tab or runs past the screen, and over the terminal's own cells.
void write_in_full(Console& console, const std::vector<ScreenRow>& rows, const std::vector<ScreenRow>* shown) {
  for (std::size_t r = 0; r < rows.size() && r < static_cast<std::size_t>(kRows); ++r) {
    if (shown != nullptr && r < shown->size() && (*shown)[r] == rows[r]) continue;
    console.move_cursor(static_cast<int>(r) + 1, 1);
    std::size_t used = 0;
    for (const Segment& s : rows[r]) {
      console.set_color(s.colour);
      console.write_text(s.text);
      used += s.text.size();
    }
    if (used < static_cast<std::size_t>(kWidth)) {
      console.set_color(kNormal);
      console.write_text(std::string(static_cast<std::size_t>(kWidth) - used, ' '));
    }
  }
  console.move_cursor(kRows, 1);
}

TEST(MonitorView, DrawEqualsWritingTheRowsInFull) {
  MonitorState state;
  feed(state, binary_second(kT, 0), Nanos{0});
  const std::vector<ScreenRow> first = screen_rows(state, Nanos{0}, on("/dev/pts/3"));
  feed(state, binary_second(kT + 1, 1), 1s);
  const std::vector<ScreenRow> second = screen_rows(state, 1s, on("/dev/pts/3"));
  std::vector<ScreenRow> recoloured = second;
  recoloured[2][0].colour = kLightRed;  // the same text in another colour
  // After a line feed the rest of the row lands on the next one: a segment
  // that the cells at its place in the row already hold is written all the same.
  std::vector<ScreenRow> plain = first;
  plain[5] = {{kNormal, "ab"}, {kNormal, "c-d"}, {kYellow, "ef"}, {kNormal, "gh"}};
  std::vector<ScreenRow> odd = second;
  odd[5] = {{kNormal, "ab"}, {kLightGreen, "c\nd"}, {kYellow, "ef"}, {kWhite, "GH"}};
  odd[6] = {{kNormal, std::string(50, 'x')}, {kLightCyan, std::string(40, 'y')}};
  odd[8] = {{kNormal, std::string(30, ' ')}, {kGrey, "\t"}, {kWhite, "z"}};
  struct Case {
    const char* what;
    bool clear;                            // the screen cleared first, else the terminal's own cells
    std::vector<ScreenRow> before, after;  // written in turn, `after` with `before` as shown
    bool stray;                            // writes between them that `shown` does not know of
  };
  const std::vector<Case> cases = {
      {"the next second on the last", true, first, second, false},
      {"the same rows again", true, second, second, false},
      {"a colour changed, not the text", true, second, recoloured, false},
      {"written behind its back", true, first, second, true},
      {"a line feed, a tab, a row past the screen", true, plain, odd, true},
      {"over the terminal's own cells", false, {}, second, false},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    MemoryTerminal t1(&clock), t2(&clock);
    Console drawn(t1, clock), whole(t2, clock);
    for (Console* console : {&drawn, &whole}) {
      if (c.clear) console->clear_screen();
      write_in_full(*console, c.before, nullptr);
      if (c.stray) {
        console->move_cursor(4, 5);
        console->set_color(kLightBlue);
        console->write_text("stray text over the fix panel and beyond");
        console->move_cursor(21, 1);
        console->write_text("and over the log");
      }
    }
    draw(drawn, c.after, &c.before);
    write_in_full(whole, c.after, &c.before);
    for (int row = 1; row <= kRows; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const Cell& a = drawn.screen().at(row, col);
        const Cell& b = whole.screen().at(row, col);
        EXPECT_TRUE(a == b) << c.what << ": row " << row << " column " << col << ": " << int(a.ch) << "/" << int(a.attr)
                            << "/" << a.inherited << " against " << int(b.ch) << "/" << int(b.attr) << "/" << b.inherited;
      }
    }
    EXPECT_EQ(drawn.screen().cursor.row, whole.screen().cursor.row) << c.what;
    EXPECT_EQ(drawn.screen().cursor.col, whole.screen().cursor.col) << c.what;
    EXPECT_EQ(drawn.screen().scrolls, whole.screen().scrolls) << c.what;
    EXPECT_EQ(drawn.screen().deferred_scroll, whole.screen().deferred_scroll) << c.what;
    EXPECT_EQ(drawn.color(), whole.color()) << c.what;
  }
}

// The kept rows against rows made from scratch, over the real capture, the
// simulator's sentences, a BAD sentence and a quiet spell, fed a few bytes a
// pass at the line rate: after every pass, at the pass's time and at times
// around a panel's turning stale, with the pause mark and an activity coming
// and going and the wall clock's offset changed once, every row is the same,
// and the console the view draws on (only its changed rows, its log band
// moved as the log takes rows) holds after every draw what drawing every row
// from scratch leaves. The
// title alone (as while paused) changes row 1 only.
TEST(MonitorView, KeptRowsEqualRowsMadeFromScratch) {
  const std::optional<std::string> capture = testing::capture_bytes();
  if (!capture) GTEST_SKIP() << "no capture at " << testing::capture_path();
  std::string bytes = *capture;
  for (int s = 0; s < 4; ++s) bytes += nmea_second(kT + s);
  std::string bad = sim::nmea_report(kT + 4, false)[0];
  bad[10] = static_cast<char>(bad[10] ^ 1);
  bytes += bad + "@@Wb OK\r\n" + capture->substr(0, 700);

  MonitorState state;
  protocol::Splitter splitter;
  std::vector<protocol::Frame> frames;
  ScreenView view;
  FakeClock clock;
  MemoryTerminal t1(&clock), t2(&clock);
  Console kept(t1, clock), scratch(t2, clock);
  kept.clear_screen();
  scratch.clear_screen();
  ViewInfo info = on("/dev/ttyUSB0");
  info.wall_offset = 5h + 123ms;
  constexpr std::size_t kPass = 7;  // bytes a pass
  Nanos t{0};
  int pass = 0, stale_seen = 0, fresh_after_stale = 0, compared = 0;
  bool was_stale = false, offset_changed = false;
  for (std::size_t at = 0; at < bytes.size(); at += kPass, ++pass) {
    const std::string_view chunk = std::string_view(bytes).substr(at, kPass);
    t += Nanos{std::chrono::microseconds(kPass * 1'000'000 / kLineRate)};
    if (pass == 300 || pass == 900) t += 5s;  // the line falls quiet
    state.on_bytes(chunk.size(), t);
    splitter.feed(chunk, frames);
    for (const protocol::Frame& f : frames) state.on_frame(f, t);
    // Once, in a pass that logs a frame: every log row's time shown anew.
    if (pass >= 600 && !frames.empty() && !offset_changed) {
      info.wall_offset += 1h + 7ms;
      offset_changed = true;
    }
    frames.clear();
    for (const Nanos later : {Nanos{0}, Nanos{2999ms}, kStaleAfter, kStaleAfter + 1ms, Nanos{1ms}}) {
      const Nanos now = t + later;
      info.paused = pass % 17 == 5;
      info.activity = pass % 23 < 3 ? "switching to NMEA, attempt " + std::to_string(pass % 23 + 1) : "";
      state.tick(now);
      view.update(state, now, info);
      const std::vector<ScreenRow> whole = screen_rows(state, now, info);
      ASSERT_EQ(view.rows().size(), whole.size());
      for (std::size_t r = 0; r < whole.size(); ++r) {
        ASSERT_EQ(view.rows()[r], whole[r]) << "pass " << pass << " at +" << later.count() << " ns, row " << r + 1
                                            << ":\n  kept    " << row_text(view.rows()[r]) << "\n  scratch "
                                            << row_text(whole[r]);
      }
      const bool stale = row_text(whole[2]).find("STALE") != std::string::npos;
      stale_seen += stale;
      fresh_after_stale += was_stale && !stale;
      was_stale = stale;
      view.draw(kept);
      draw(scratch, whole);
      ++compared;
      // After every draw (the log's band moves on the console as it takes
      // rows): the same cells.
      if (kept.screen().cells == scratch.screen().cells) continue;
      for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= 80; ++col) {
          ASSERT_TRUE(kept.screen().at(row, col) == scratch.screen().at(row, col))
              << "pass " << pass << " at +" << later.count() << " ns: row " << row << " column " << col;
        }
      }
    }
    if (pass % 40 == 7) {  // paused: only the title changes
      const std::vector<ScreenRow> before = view.rows();
      info.paused = true;
      view.update_title(state, info);
      std::vector<ScreenRow> expected = before;
      expected[0] = screen_rows(state, t, info)[0];
      EXPECT_EQ(view.rows(), expected) << "pass " << pass;
      EXPECT_THAT(row_text(view.rows()[0]), HasSubstr("PAUSED"));
    }
  }
  EXPECT_GT(compared, 5000);
  EXPECT_TRUE(offset_changed);
  EXPECT_GT(stale_seen, 100) << "the fix panel turned stale";
  EXPECT_GT(fresh_after_stale, 100) << "and current again";
  EXPECT_EQ(state.line().nmea_errors, 1U);
  EXPECT_EQ(state.mode(), Source::binary) << "back to the capture's frames";
}

// A kept panel is made again when it turns stale, and when its data changes
// without new frames of its own (the rates at the end of a second).
TEST(MonitorView, KeptPanelTurnsStaleAndTakesNewRates) {
  MonitorState state;
  ScreenView view;
  feed(state, binary_second(kT, 0), Nanos{0});
  view.update(state, 3s, on("/dev/pts/1"));
  EXPECT_THAT(row_text(view.rows()[2]), Not(HasSubstr("STALE")));
  EXPECT_THAT(row_text(view.rows()[3]), HasSubstr("Bytes/s     0"));
  state.tick(3s + 1ms);
  view.update(state, 3s + 1ms, on("/dev/pts/1"));
  EXPECT_THAT(row_text(view.rows()[2]), HasSubstr("STALE"));
  EXPECT_THAT(row_text(view.rows()[9]), HasSubstr("STALE"));
  EXPECT_EQ(view.rows(), screen_rows(state, 3s + 1ms, on("/dev/pts/1")));
  feed(state, binary_second(kT + 4, 4), 4s);
  feed(state, binary_second(kT + 5, 5), 5s);  // the second from 4 s on ends: its rates are shown
  view.update(state, 5s, on("/dev/pts/1"));
  EXPECT_THAT(row_text(view.rows()[2]), Not(HasSubstr("STALE")));
  EXPECT_THAT(row_text(view.rows()[3]), HasSubstr("Bytes/s   252"));
  EXPECT_EQ(view.rows(), screen_rows(state, 5s, on("/dev/pts/1")));
}

// The fix panel's numbers are printf's %f, digit for digit, over an hour of
// the simulator's positions, binary and NMEA (its height and speed change
// each second).
TEST(MonitorView, FixNumbersAsPrintfWritesThem) {
  const auto printf_f = [](int width, int decimals, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return std::string(buf);
  };
  int checked = 0;
  for (const bool nmea : {false, true}) {
    for (std::time_t t = kT; t < kT + 3600; t += 7) {
      MonitorState state;
      feed(state, nmea ? nmea_second(t) : binary_second(t, 0), Nanos{0});
      const FixPanel& fix = state.fix();
      ASSERT_TRUE(fix.latitude && fix.longitude && fix.height && fix.speed && fix.course) << t;
      const std::vector<std::string> rows = texts(screen_rows(state, Nanos{0}, on("/dev/pts/1")));
      EXPECT_THAT(rows[4], HasSubstr("Latitude " + printf_f(11, 6, std::fabs(*fix.latitude)) + " N")) << t;
      EXPECT_THAT(rows[5], HasSubstr("Longitude" + printf_f(11, 6, std::fabs(*fix.longitude)) + " E")) << t;
      EXPECT_THAT(rows[6], HasSubstr("Height " + printf_f(8, 2, *fix.height) + " m  Speed " +
                                     printf_f(6, 2, *fix.speed) + " m/s"))
          << t;
      EXPECT_THAT(rows[7], HasSubstr("Course " + printf_f(6, 1, *fix.course) + "\xF8")) << t;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2 * 515);
}

// A receiver ID, once it comes, stands in the line panel.
TEST(MonitorState, ReceiverIdFrom1011) {
  MonitorState state;
  const protocol::ReceiverId id{"12", "2.21", "03/12/04", "0003"};
  feed(state, Message{1011, 0, protocol::encode_receiver_id(id, 100, 1)}.bytes(), 1s);
  EXPECT_EQ(state.line().receiver_id, "12 channels, software 2.21 of 03/12/04");
  EXPECT_THAT(texts(screen_rows(state, 1s, on("/dev/pts/3")))[7], HasSubstr("Receiver 12 channels, software 2.21"));
}

// A BAD frame is counted and logged, and none of its fields are shown.
TEST(MonitorState, BadFramesAreCountedNeverShown) {
  MonitorState state;
  std::vector<Message> report = sim::binary_report(kT, 0, false);
  std::string bad_data = report[1].bytes();  // 1000 with its data checksum broken
  bad_data.back() = static_cast<char>(bad_data.back() ^ 1);
  std::string bad_header = report[2].bytes();  // 1002 with its header checksum broken
  bad_header[8] = static_cast<char>(bad_header[8] ^ 1);
  const std::string bad_sentence = "$GPRMC,190000.00,A,1000.0000,S,01000.0000,W,0.02,84.3,241226,,,A*00\r\n";
  feed(state, bad_data + bad_header + bad_sentence, 1s);
  EXPECT_EQ(state.fix().source, Source::none);
  EXPECT_FALSE(state.fix().latitude);
  EXPECT_EQ(state.channels().source, Source::none);
  EXPECT_EQ(state.line().data_errors, 1U);
  EXPECT_EQ(state.line().header_errors, 1U);
  EXPECT_EQ(state.line().nmea_errors, 1U);
  EXPECT_GT(state.line().garbage_bytes, 0U) << "the rest of the bad header's message";
  int bad = 0;
  for (const LogRow& r : state.log()) bad += r.checked && !r.ok;
  EXPECT_EQ(bad, 3);
}

// Bytes and frames a second are those of the last whole second.
TEST(MonitorState, RatesOfTheLastWholeSecond) {
  MonitorState state;
  feed(state, binary_second(kT, 0), Nanos{0});
  feed(state, binary_second(kT + 1, 1), 1s);
  EXPECT_EQ(state.line().bytes_per_second, 252);
  EXPECT_EQ(state.line().frames_per_second.at("1000"), 1);
  state.tick(3s);  // a second without a byte
  EXPECT_EQ(state.line().bytes_per_second, 0);
  EXPECT_TRUE(state.line().frames_per_second.empty());
  EXPECT_EQ(state.line().bytes, 504U);
}

// A tiny JSON syntax check: objects, arrays, strings, numbers, literals.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view s) : s_(s) {}
  bool whole() { return value() && (ws(), i_ == s_.size()); }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n')) ++i_;
  }
  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool string() {
    if (!lit("\"")) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (static_cast<unsigned char>(s_[i_]) < 0x20) return false;
      i_ += s_[i_] == '\\' ? 2U : 1U;
    }
    return lit("\"");
  }
  bool number() {
    const std::size_t start = i_;
    while (i_ < s_.size() && std::string_view("-+.eE0123456789").find(s_[i_]) != std::string_view::npos) ++i_;
    return i_ > start;
  }
  bool value() {
    ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      ++i_;
      ws();
      if (lit(c == '{' ? "}" : "]")) return true;
      for (;;) {
        if (c == '{' && !(string() && (ws(), lit(":")))) return false;
        if (!value()) return false;
        ws();
        if (lit(c == '{' ? "}" : "]")) return true;
        if (!lit(",")) return false;
        ws();
      }
    }
    if (c == '"') return string();
    if (lit("null") || lit("true") || lit("false")) return true;
    return number();
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

// The number that follows the first `key` in `line`; NaN if none.
double number_after(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(line.c_str() + at + key.size(), nullptr);
}

TEST(MonitorJson, CaptureLinesAreValidAndDecoded) {
  const std::optional<std::string> bytes = testing::capture_bytes();
  if (!bytes) GTEST_SKIP() << "no capture at " << testing::capture_path();
  std::string out;
  std::uint64_t offset = 0;
  for (const protocol::Frame& f : split(*bytes)) {
    append_frame_json(out, f, offset, "");
    offset += f.bytes.size();
  }
  std::istringstream lines(out);
  int binary = 0, ok = 0;
  std::string first_1000;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(JsonCheck(line).whole()) << line;
    if (line.find("\"class\":\"binary\"") == std::string::npos) continue;
    ++binary;
    ok += line.find("\"header\":\"OK\",\"data\":\"OK\"") != std::string::npos;
    if (first_1000.empty() && line.find("\"id\":1000,") != std::string::npos) first_1000 = line;
  }
  EXPECT_EQ(binary, 63);
  EXPECT_EQ(ok, 63);
  EXPECT_THAT(first_1000, HasSubstr("\"utc\":\"2005-06-13T20:42:19Z\""));
  EXPECT_NEAR(number_after(first_1000, "\"latitude\":"), 52.06263, 0.000005);
  EXPECT_NEAR(number_after(first_1000, "\"longitude\":"), 5.13854, 0.000005);
  EXPECT_THAT(first_1000, HasSubstr("\"used\":8,"));
  EXPECT_THAT(first_1000, HasSubstr("\"latitude\":\"deg\""));
  EXPECT_THAT(first_1000, HasSubstr("\"height\":55.35,"));
  EXPECT_THAT(out, HasSubstr("{\"class\":\"garbage\",\"offset\":5292,\"bytes\":1}\n"));
}

// The simulator's sentences as JSON lines: their fields as sent, and the
// five types' values read.
TEST(MonitorJson, SentencesCarryTheirValues) {
  std::string out;
  std::uint64_t offset = 0;
  for (const protocol::Frame& f : split(nmea_second(kT))) {
    append_frame_json(out, f, offset, "");
    offset += f.bytes.size();
  }
  std::istringstream lines(out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(JsonCheck(line).whole()) << line;
    all.push_back(line);
  }
  ASSERT_EQ(all.size(), 5U) << out;
  EXPECT_THAT(all[0], HasSubstr("\"type\":\"RMC\""));
  EXPECT_THAT(all[0], HasSubstr("\"utc\":\"19:00:00.00\",\"date\":\"2026-12-24\",\"active\":true"));
  EXPECT_NEAR(number_after(all[0], "\"latitude\":"), 52.0853, 0.0001);
  EXPECT_NEAR(number_after(all[1], "\"longitude\":"), 5.1261, 0.0001);
  EXPECT_THAT(all[1], HasSubstr("\"satellites\":8,"));
  EXPECT_THAT(all[2], HasSubstr("\"prns\":[5,7,10,13,15,18,21,29]"));
  EXPECT_THAT(all[3], HasSubstr("{\"prn\":5,\"elevation\":30,\"azimuth\":45,\"snr\":38}"));
  EXPECT_THAT(all[3], HasSubstr("\"snr\":\"dB-Hz\""));
}

TEST(MonitorJson, BadFramesAndTextsFromTheLine) {
  std::string bad = sim::binary_report(kT, 0, false)[1].bytes();
  bad.back() = static_cast<char>(bad.back() ^ 1);
  const std::string stream = bad + protocol::nmea_sentence("GPTXT,\"quoted\\\",\x7F") + "@@Wb\x01\x34\r\n";
  std::string out;
  std::uint64_t offset = 0;
  for (const protocol::Frame& f : split(stream)) {
    append_frame_json(out, f, offset, "2026-12-24T19:00:00.000Z");
    offset += f.bytes.size();
  }
  std::istringstream lines(out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(JsonCheck(line).whole()) << line;
    all.push_back(line);
  }
  ASSERT_GE(all.size(), 2U);
  EXPECT_THAT(all[0], HasSubstr("\"data\":\"BAD\""));
  EXPECT_THAT(all[0], Not(HasSubstr("\"fields\""))) << "a BAD frame's words are not data";
  EXPECT_THAT(all[0], HasSubstr("\"received\":\"2026-12-24T19:00:00.000Z\""));
  EXPECT_THAT(out, HasSubstr("\"text\":\"@@Wb\\u00014\""));
}

}  // namespace
}  // namespace jupiter::monitor
