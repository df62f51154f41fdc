// The simulator's own parts in process: its binary reports second by second,
// the command line's limits, and what --replay makes of a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "codec/capture.hpp"
#include "codec/decoder.hpp"
#include "options.hpp"
#include "protocol/layout.hpp"
#include "reports.hpp"
#include "simulator.hpp"
#include "support/capture.hpp"

namespace jupiter::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// UTC calendar time as Unix time.
std::time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// The bytes of `seconds` reports, one a second from `t` with report number
// `count`, as they go on the line.
std::string reports_on_the_line(std::time_t t, std::uint32_t count, int seconds, bool control_bytes = false) {
  std::string line;
  for (int i = 0; i < seconds; ++i) {
    for (const Message& m : binary_report(t + i, count + static_cast<std::uint32_t>(i), control_bytes)) {
      line += m.bytes();
    }
  }
  return line;
}

std::vector<DecodedMessage> decoded(const std::string& bytes) {
  Decoder d;
  std::vector<DecodedMessage> out;
  for (const StreamEvent& e : d.feed(bytes)) {
    EXPECT_EQ(e.kind, StreamEvent::Kind::message) << "bytes outside a message";
    out.push_back(e.message);
  }
  EXPECT_TRUE(d.flush().empty()) << "a message left unfinished";
  return out;
}

struct Moment {
  const char* what;
  std::time_t t;
  std::uint32_t count;  // reports sent before
};

const Moment kMoments[] = {
    {"start of a run on an ordinary day", utc_time(2026, 12, 24, 16, 0, 0), 0},
    {"the 13th at 13:13, a day into the run", utc_time(2027, 1, 13, 13, 12, 30), 86400},
    {"the 26th at 26 minutes past, counters at 0x1A00", utc_time(2027, 2, 26, 2, 25, 40), 0x1A00},
    {"counters wrapping", utc_time(2030, 6, 30, 23, 59, 30), 0xFFFFFFF0U},
    {"the capture's moment", utc_time(2005, 6, 13, 20, 42, 19), 9411},
};

// Every report is three messages shaped as the real receiver's, with both
// checksums right: 1108 (14 data words), 1000 (49), 1002 (45), 252 bytes.
TEST(BinaryReport, ThreeMessagesWithGoodChecksumsEachSecond) {
  for (const Moment& m : kMoments) {
    SCOPED_TRACE(m.what);
    for (bool control_bytes : {false, true}) {
      SCOPED_TRACE(control_bytes ? "control bytes" : "default");
      const std::string line = reports_on_the_line(m.t, m.count, 30, control_bytes);
      EXPECT_EQ(line.size(), 30U * 252U);
      const std::vector<DecodedMessage> ms = decoded(line);
      ASSERT_EQ(ms.size(), 90U);
      for (std::size_t i = 0; i < ms.size(); ++i) {
        const std::uint16_t ids[] = {1108, 1000, 1002};
        const std::uint16_t counts[] = {14, 49, 45};
        EXPECT_EQ(ms[i].id, ids[i % 3]);
        EXPECT_EQ(ms[i].count, counts[i % 3]);
        EXPECT_TRUE(ms[i].ok()) << "message " << i;
        EXPECT_EQ(ms[i].flags, 0);
      }
    }
  }
}

// From one second to the next the time, the counters, the position and the
// channel data change. Word numbers are the receiver's: the header is words
// 1 to 5, so data word k is word 5 + k.
TEST(BinaryReport, WordsChangeFromSecondToSecond) {
  struct Word {
    const char* what;
    std::uint16_t id;
    int word;
    bool every_second;  // changes at each report; else wanders, changing most of the time
  } words[] = {
      {"1108 set time", 1108, 6, true},
      {"1108 UTC seconds of week", 1108, 14, true},
      {"1000 sequence number", 1000, 8, true},
      {"1000 GPS seconds of week", 1000, 15, true},
      {"1000 UTC seconds", 1000, 24, true},
      {"1000 latitude, low word", 1000, 27, false},
      {"1000 longitude, low word", 1000, 29, false},
      {"1000 height, low word", 1000, 31, false},
      {"1000 clock bias, low word", 1000, 47, true},
      {"1000 clock drift", 1000, 51, false},
      {"1002 sequence number", 1002, 8, true},
      {"1002 channel 1 C/No", 1002, 17, false},
      {"1002 channel 8 C/No", 1002, 38, false},
  };
  const Moment& m = kMoments[0];
  std::map<std::uint16_t, std::vector<std::vector<std::uint16_t>>> by_id;  // data words, report by report
  for (const DecodedMessage& d : decoded(reports_on_the_line(m.t, m.count, 20))) by_id[d.id].push_back(d.data);
  for (const Word& w : words) {
    SCOPED_TRACE(w.what);
    const auto& reports = by_id[w.id];
    ASSERT_EQ(reports.size(), 20U);
    int changes = 0;
    for (std::size_t i = 1; i < reports.size(); ++i) {
      changes += reports[i][static_cast<std::size_t>(w.word - 6)] != reports[i - 1][static_cast<std::size_t>(w.word - 6)];
    }
    EXPECT_GE(changes, w.every_second ? 19 : 12);
  }
  // The channel summary lists satellite 13 (a 0x0D on the line each second).
  const auto& chan = by_id[1002].front();
  std::vector<std::uint16_t> prns;
  for (std::size_t c = 0; c < 12; ++c) prns.push_back(chan[9 + 3 * c + 1]);
  EXPECT_THAT(prns, ElementsAre(5, 7, 10, 13, 15, 18, 21, 29, 0, 0, 0, 0));
}

// Line ends in binary output come at about the real receiver's rates. Its
// capture: 5,293 bytes in 21 seconds, a 0x0D every 123 bytes (43) and three
// 0x1A. Here: at least two 0x0D a report, more while a time or counter
// byte stands at 13 (five counters at once: the sequence numbers); a 0x1A
// at least once a minute (the UTC seconds pass 26), more while a byte
// stands at 26. Nothing keeps a 0x1A from following a 0x0D: now and then
// one does, beginning a line with 0x1A, as from a real receiver.
TEST(BinaryReport, LineEndsAtAboutTheCapturesRates) {
  for (const Moment& m : kMoments) {
    SCOPED_TRACE(m.what);
    for (int window = 0; window < 10; ++window) {
      const std::uint32_t first = m.count + static_cast<std::uint32_t>(60 * window);
      const std::string line = reports_on_the_line(m.t + 60 * window, first, 60);
      const auto cr = std::count(line.begin(), line.end(), '\r');
      const auto sub = std::count(line.begin(), line.end(), '\x1A');
      EXPECT_GE(cr, 2 * 60) << "window " << window;
      EXPECT_LE(cr, 10 * 60) << "window " << window;
      EXPECT_GE(sub, 1) << "window " << window;
      EXPECT_LE(sub, 8 * 60) << "window " << window;
    }
  }
  // Over an hour from the start of a run the averages are the capture's.
  const std::string hour = reports_on_the_line(kMoments[0].t, 0, 3600);
  const double per_cr = static_cast<double>(hour.size()) / static_cast<double>(std::count(hour.begin(), hour.end(), '\r'));
  const double per_sub =
      static_cast<double>(hour.size()) / static_cast<double>(std::count(hour.begin(), hour.end(), '\x1A'));
  EXPECT_GE(per_cr, 80.0);
  EXPECT_LE(per_cr, 126.0);
  EXPECT_GE(per_sub, 900.0);
  EXPECT_LE(per_sub, 4000.0);
  // Lines that begin with 0x1A: as many as those rates give by chance.
  int pairs = 0;
  for (std::size_t i = 1; i < hour.size(); ++i) {
    pairs += hour[i] == '\x1A' && (hour[i - 1] == '\r' || hour[i - 1] == '\x1A');
  }
  EXPECT_EQ(pairs == 0, sub_line_start(hour) == std::string::npos);
  std::printf("an hour of binary reports: %zu bytes, a 0x0D every %.0f, a 0x1A every %.0f, %d lines opened by 0x1A\n",
              hour.size(), per_cr, per_sub, pairs);
  EXPECT_GE(pairs, 1);
}

TEST(BinaryReport, ControlBytesPutBothInPositionAndChannelData) {
  for (const Moment& m : kMoments) {
    SCOPED_TRACE(m.what);
    for (std::uint32_t i = 0; i < 30; ++i) {
      for (const Message& msg : binary_report(m.t + i, m.count + i, true)) {
        const std::string b = msg.bytes();
        if (msg.id == 1108) continue;
        EXPECT_NE(b.find('\r'), std::string::npos) << msg.id;
        EXPECT_NE(b.find('\x1A'), std::string::npos) << msg.id;
      }
    }
  }
}

// One sky: 1002's channels, 1003's sets and the GSA and GSV sentences name
// the same satellites, 1003 and GSV with the same azimuth and elevation.
TEST(BinaryReport, OneSkyInTheChannelsInVisibleSatellitesAndInTheSentences) {
  const Message visible = visible_satellites(7);
  EXPECT_EQ(visible.id, 1003);
  ASSERT_EQ(visible.data.size(), protocol::m1003::kDataWords);
  const auto v = protocol::decode_visible(visible.data);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->sequence, 7);
  ASSERT_GT(v->visible, 0);
  EXPECT_NEAR(v->pdop, 1.8, 0.01);
  EXPECT_NEAR(v->hdop, 1.0, 0.01);
  EXPECT_NEAR(v->vdop, 1.5, 0.01);

  std::string gsv;
  std::string gsa;
  for (const std::string& s : nmea_report(kMoments[0].t, false)) {
    if (s.starts_with("$GPGSV")) gsv += s;
    if (s.starts_with("$GPGSA")) gsa = s;
  }
  const std::vector<DecodedMessage> report = decoded(reports_on_the_line(kMoments[0].t, 0, 1));
  ASSERT_EQ(report.size(), 3U);
  const auto channels = protocol::decode_channels(report[2].data);
  ASSERT_TRUE(channels.has_value());
  for (std::size_t j = 0; j < v->visible; ++j) {
    const auto& sat = v->sets[j];
    SCOPED_TRACE("PRN " + std::to_string(sat.prn));
    EXPECT_EQ(channels->channels[j].prn, sat.prn);
    char part[32];
    // GSV gives the azimuth from 0 to 359, 1003 from -180 to 180.
    const long azimuth = (std::lround(sat.azimuth) + 360) % 360;
    std::snprintf(part, sizeof part, ",%02d,%02d,%03ld,", sat.prn, static_cast<int>(std::lround(sat.elevation)),
                  azimuth);
    EXPECT_THAT(gsv, HasSubstr(part));
    std::snprintf(part, sizeof part, ",%02d,", sat.prn);
    EXPECT_THAT(gsa, HasSubstr(part));
  }
  EXPECT_THAT(gsv, HasSubstr(",0" + std::to_string(v->visible) + ","));  // satellites in view
}

TEST(BinaryReport, ReceiverIdSaysWhoIsReady) {
  const Message m = receiver_id(3, 2);
  EXPECT_EQ(m.id, 1011);
  const auto id = protocol::decode_receiver_id(m.data);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->channels, "12");
  EXPECT_THAT(id->software_version, HasSubstr("jupiter-sim"));
  EXPECT_EQ(decoded(m.bytes()).size(), 1U);
  EXPECT_EQ(protocol::raw_value(protocol::m1011::kSequence, m.data), 2);
}

// --rate is bytes a second, paced; a value that pacing cannot turn into a
// count of bytes is refused.
TEST(Options, RateLimits) {
  struct Case {
    const char* value;
    bool accepted;
    double rate;
  } cases[] = {
      {"960", true, 960}, {"1", true, 1},        {"40", true, 40},          {"1000000", true, 1e6},
      {"max", true, 0},   {"0", false, 0},       {"0.5", false, 0},         {"1000001", false, 0},
      {"1e30", false, 0}, {"nan", false, 0},     {"inf", false, 0},         {"-960", false, 0},
      {"96O", false, 0},     {"1e3", false, 0},         {" 5", false, 0},
      {"5 ", false, 0},   {"0x10", false, 0},    {"1.5", false, 0},         {"+5", false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    std::vector<std::string> args{"jupiter-sim", "--rate", k.value};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::string error;
    const std::optional<Options> o = parse_options(static_cast<int>(argv.size()), argv.data(), error);
    EXPECT_EQ(o.has_value(), k.accepted) << error;
    if (o) {
      EXPECT_EQ(o->rate, k.rate);
    } else {
      EXPECT_THAT(error, HasSubstr("--rate takes bytes a second"));
    }
  }
}

// Seconds are decimal digits with at most one point; an option's value is
// never empty.
TEST(Options, SecondsAreWrittenOneWayAndNoValueIsEmpty) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
    const char* error;  // part of the refusal
  } cases[] = {
      {{"--interval", "0.05"}, true, ""},
      {{"--interval", "2"}, true, ""},
      {{"--drop-after", "1.5"}, true, ""},
      {{"--interval", "1e0"}, false, "--interval takes seconds"},
      {{"--interval", " 1"}, false, "--interval takes seconds"},
      {{"--interval", "1 "}, false, "--interval takes seconds"},
      {{"--interval", "0x1"}, false, "--interval takes seconds"},
      {{"--interval", ".5"}, false, "--interval takes seconds"},
      {{"--interval", "5."}, false, "--interval takes seconds"},
      {{"--drop-after", "-1"}, false, "--drop-after takes seconds"},
      {{"--drop-after", "inf"}, false, "--drop-after takes seconds"},
      {{"--log", ""}, false, "option --log needs a value"},
      {{"--device", ""}, false, "option --device needs a value"},
      {{"--replay", ""}, false, "option --replay needs a value"},
      {{"--rate", ""}, false, "option --rate needs a value"},
      {{"--link", "/tmp/usb", "--unplug", "2", "--unplug-for", "0.5", "--unplug-times", "3"}, true, ""},
      {{"--link", "/tmp/usb"}, true, ""},
      {{"--unplug", "2"}, false, "--unplug needs --link"},
      {{"--link", "/tmp/usb", "--unplug", "0"}, false, "--unplug takes seconds"},
      {{"--link", "/tmp/usb", "--unplug-for", "1"}, false, "need --unplug"},
      {{"--link", "/tmp/usb", "--unplug", "1", "--unplug-times", "0"}, false, "--unplug-times takes a count"},
      {{"--link", "/tmp/usb", "--device", "/dev/ttyS0"}, false, "not with --device"},
      {{"--link", ""}, false, "option --link needs a value"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.args));
    std::vector<std::string> args{"jupiter-sim"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::string error;
    const std::optional<Options> o = parse_options(static_cast<int>(argv.size()), argv.data(), error);
    EXPECT_EQ(o.has_value(), k.accepted) << error;
    if (!o) {
      EXPECT_THAT(error, HasSubstr(k.error));
    }
  }
}

// Every jupiter-sim command among the man page's examples is a command line
// that the simulator takes, running one of the project's programs or none.
TEST(Options, ManPageExamplesAreValidCommandLines) {
  std::ifstream man(JUPITER_SOURCE_DIR "/doc/jupiter-sim.1");
  std::string line;
  bool in_examples = false;
  int commands = 0;
  while (std::getline(man, line)) {
    if (line.starts_with(".SH")) in_examples = line == ".SH EXAMPLES";
    if (!in_examples || !line.starts_with("jupiter-sim")) continue;
    SCOPED_TRACE(line);
    ++commands;
    std::vector<std::string> args;
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string w; words >> w;) args.push_back(w);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::string error;
    const std::optional<Options> o = parse_options(static_cast<int>(argv.size()), argv.data(), error);
    ASSERT_TRUE(o) << error;
    if (!o->run.empty()) {
      EXPECT_THAT(o->run[0], ::testing::AnyOf("sendbin", "hexread", "setnmea"));
    }
  }
  EXPECT_GE(commands, 4);
}

// The two recording formats, told apart by their first bytes.
TEST(Capture, FormatsAreToldApartByTheirHeader) {
  const std::string msg = Message{1000, 0, {1, 2, 3}}.bytes();
  struct Case {
    const char* what;
    std::string contents;
    Capture::Format format;
    std::string header;
    std::string bytes;
  } cases[] = {
      {"a header of comment lines", "# Name: a receiver\n#\n# Terms\n" + msg + "\n", Capture::Format::annotated,
       "# Name: a receiver\n#\n# Terms\n", msg + "\n"},
      {"a header with a tab", "#\tnote\n" + msg, Capture::Format::annotated, "#\tnote\n", msg},
      {"only a header", "# nothing else\n", Capture::Format::annotated, "# nothing else\n", ""},
      {"raw binary", msg, Capture::Format::raw, "", msg},
      {"raw NMEA", "$GPRMC,1*00\r\n$GPGGA\r\n", Capture::Format::raw, "", "$GPRMC,1*00\r\n$GPGGA\r\n"},
      {"a '#' whose line holds a binary byte", "#\x81\xFF\n" + msg, Capture::Format::raw, "", "#\x81\xFF\n" + msg},
      {"a '#' whose line holds a carriage return", "#ab\r\n" + msg, Capture::Format::raw, "", "#ab\r\n" + msg},
      {"a '#' with no line feed after it", "#abc", Capture::Format::raw, "", "#abc"},
      {"a second header line that is not text", "# ok\n#\x01\n" + msg, Capture::Format::raw, "",
       "# ok\n#\x01\n" + msg},
      {"a '#' later in a raw file", msg + "# x\n", Capture::Format::raw, "", msg + "# x\n"},
      {"empty", "", Capture::Format::raw, "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Capture c = parse_capture(k.contents);
    EXPECT_EQ(c.format, k.format);
    EXPECT_EQ(c.header, k.header);
    EXPECT_EQ(c.bytes, k.bytes);
  }
}

TEST(Capture, ThePublishedCaptureIsAnnotated) {
  std::string error;
  const std::optional<Capture> c = read_capture(testing::capture_path(), error);
  if (!c && error.find("No such file") != std::string::npos) GTEST_SKIP() << error;
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->format, Capture::Format::annotated);
  EXPECT_EQ(c->header.rfind("# Name: TU30-D140 OEM module\n", 0), 0U);
  EXPECT_EQ(c->bytes.size(), 5293U);
  EXPECT_EQ(c->bytes.rfind("\xFF\x81", 0), 0U);
}

// What --replay sends: a capture's messages one a piece, a raw file's bytes
// as they are.
TEST(Replay, PiecesOfBothFormats) {
  char dir_template[] = "/tmp/jupiter-replay-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string a = Message{1000, 0, {1, 2, 3}}.bytes();
  const std::string b = Message{7, 0x0800, {}}.bytes();
  std::string raw;
  for (int i = 0; i < 300; ++i) raw.push_back(static_cast<char>(i));
  struct Case {
    const char* what;
    std::string contents;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a capture: its messages, not the bytes around them", "# a capture\n" + a + "xy" + b + "\n", {a, b}},
      {"a raw recording: every byte, in pieces",
       raw,
       {raw.substr(0, kReplayPiece), raw.substr(kReplayPiece, kReplayPiece), raw.substr(2 * kReplayPiece, kReplayPiece),
        raw.substr(3 * kReplayPiece, kReplayPiece), raw.substr(4 * kReplayPiece)}},
      {"a raw recording of NMEA", "$GPRMC\r\n", {"$GPRMC\r\n"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = dir + "/file";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << k.contents;
    std::string error;
    const auto pieces = load_replay(path, error);
    ASSERT_TRUE(pieces) << error;
    EXPECT_EQ(*pieces, k.pieces);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace jupiter::sim
