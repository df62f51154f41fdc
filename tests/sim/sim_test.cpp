// jupiter-sim against a client on its pseudo-terminal: NMEA output, the mode
// switch and binary output, the scenarios, the JSON log and `run`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "jupiter/version.hpp"
#include "codec/decoder.hpp"
#include "sim_fixture.hpp"
#include "support/bytes.hpp"
#include "support/capture.hpp"

namespace jupiter::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The complete lines of `s` (CR LF stripped; a leading LF dropped).
std::vector<std::string> crlf_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t cr = s.find("\r\n", pos);
    if (cr == std::string::npos) return lines;
    lines.push_back(s.substr(pos, cr - pos));
    pos = cr + 2;
  }
}

// A sentence "$body*HH" whose checksum is right.
bool valid_sentence(const std::string& line) {
  if (line.size() < 4 || line[0] != '$' || line[line.size() - 3] != '*') return false;
  unsigned x = 0;
  for (std::size_t i = 1; i < line.size() - 3; ++i) x ^= static_cast<unsigned char>(line[i]);
  char hh[3];
  std::snprintf(hh, sizeof hh, "%02X", x);
  return line.substr(line.size() - 2) == hh;
}

std::vector<StreamEvent> messages_in(const std::string& bytes) {
  Decoder d;
  std::vector<StreamEvent> out;
  for (auto& e : d.feed(bytes)) {
    if (e.kind == StreamEvent::Kind::message) out.push_back(std::move(e));
  }
  return out;
}

TEST(Sim, NmeaSentencesWithChecksumsOnceASecond) {
  SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  Client c(sim.path());
  ASSERT_TRUE(c.ok());
  // Two RMC sentences: a whole report lies between them.
  ASSERT_TRUE(c.read_until([](const std::string& s) {
    const auto first = s.find("$GPRMC");
    return first != std::string::npos && s.find("$GPRMC", first + 1) != std::string::npos;
  }));
  std::string from_first = c.got.substr(c.got.find("$GPRMC"));
  const auto lines = crlf_lines(from_first);
  std::vector<std::string> kinds;
  for (const auto& l : lines) {
    EXPECT_TRUE(valid_sentence(l)) << l;
    kinds.push_back(l.substr(0, 6));
  }
  EXPECT_THAT(kinds, ::testing::IsSupersetOf({"$GPRMC", "$GPGGA", "$GPGSA", "$GPGSV"}));
  EXPECT_EQ(kinds.front(), "$GPRMC");
}

TEST(Sim, PacedAtTheLineRate) {
  // 960 bytes a second: 600 bytes cannot arrive in less than 0.6 s (minus
  // what one write may carry); load can only make it slower.
  SimProcess sim({});
  Client c(sim.path());
  ASSERT_TRUE(c.read_until([](const std::string& s) { return !s.empty(); }));
  const auto first = SteadyTime::now();
  const std::size_t start = c.got.size();
  ASSERT_TRUE(c.read_until([&](const std::string& s) { return s.size() >= start + 600; }));
  EXPECT_GE(SteadyTime::now() - first, 550ms);
}

TEST(Sim, AsFastAsPossibleOverflowsA256ByteBuffer) {
  SimProcess sim({"--rate", "max"});
  Client c(sim.path(), false);
  // Without pacing a whole report (over 256 bytes) arrives in one go.
  ASSERT_TRUE(c.read_until([](const std::string& s) { return !s.empty(); }));
  usleep(50000);
  c.read_for(10ms);
  EXPECT_GT(c.got.size(), 256U);
}

TEST(Sim, ModeSwitchAnswersAtAndSendsBinary) {
  SimProcess sim({"--interval", "0.5"});
  Client c(sim.path());
  for (const std::string extra : {"\r", ""}) {  // with and without the programs' 0x0D
    SCOPED_TRACE(extra.empty() ? "no 0x0D" : "0x0D after the command");
    c.got.clear();
    ASSERT_TRUE(c.send(kModeSwitch + extra));
    ASSERT_TRUE(c.read_contains("@@Wb OK\r\n"));
  }
  c.got = c.got.substr(c.got.find("@@Wb OK\r\n") + 9);
  ASSERT_TRUE(c.read_until([](const std::string& s) { return messages_in(s).size() >= 6; }));
  std::vector<std::uint16_t> ids;
  for (const auto& m : messages_in(c.got)) {
    EXPECT_TRUE(m.message.ok()) << m.message.id;
    ids.push_back(m.message.id);
  }
  // Reports of three messages, as the real receiver's: 1108, 1000, 1002.
  EXPECT_THAT(std::vector<std::uint16_t>(ids.begin(), ids.begin() + 6),
              ::testing::ElementsAre(1108, 1000, 1002, 1108, 1000, 1002));
  EXPECT_FALSE(sim.wait_log({"\"event\":\"mode\"", "\"mode\":\"binary\""}).empty());
}

// The receiver as a program that asks for answers sees it: 1011 when it is
// ready at start-up, ACK and NAK with the request's identifier, a query
// answered with one copy of 1003, and a restart: the ACK, silence for a few
// seconds (deaf meanwhile), then 1011 and the reports again.
TEST(Sim, AnswersQueriesAndRestartsAsTheReceiverDoes) {
  using Clock = std::chrono::steady_clock;
  SimProcess sim({"--start-binary", "--interval", "0.2"});
  Client c(sim.path());
  const auto first = [&](auto pred) -> std::optional<DecodedMessage> {
    std::optional<DecodedMessage> found;
    c.read_until([&](const std::string& got) {
      for (const StreamEvent& e : messages_in(got)) {
        if (pred(e.message)) {
          found = e.message;
          return true;
        }
      }
      return false;
    });
    return found;
  };
  const auto message = [](std::uint16_t id, std::uint16_t flags, std::vector<std::uint16_t> data) {
    return Message{id, flags, std::move(data)}.bytes();
  };
  // Ready for input at start-up: 1011 comes first.
  ASSERT_TRUE(c.read_until([](const std::string& s) { return !messages_in(s).empty(); }));
  EXPECT_EQ(messages_in(c.got).front().message.id, 1011);

  const struct {
    const char* what;
    std::string request;
    std::uint16_t id;
    std::uint16_t answer_flags;  // A or N with the identifier
  } answers[] = {
      {"ACK", message(1214, 0x0600 | 7, {0, 0, 30}), 1214, 0x0200 | 7},
      {"NAK: unknown ID", message(1234, 0x0500 | 8, {1}), 1234, 0x0100 | 8},
      {"NAK: word count", message(1303, 0x0600 | 9, {0}), 1303, 0x0100 | 9},
      {"NAK: no such output message to query", message(1999, 0x0E00 | 10, {}), 1999, 0x0100 | 10},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.what);
    c.got.clear();
    ASSERT_TRUE(c.send(a.request));
    const auto got = first([&](const DecodedMessage& m) { return m.id == a.id && m.count == 0; });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->flags, a.answer_flags);
    EXPECT_TRUE(got->ok());
  }

  c.got.clear();
  ASSERT_TRUE(c.send(message(1003, 0x0800, {})));
  const auto sky = first([](const DecodedMessage& m) { return m.id == 1003; });
  ASSERT_TRUE(sky.has_value());
  EXPECT_TRUE(sky->ok());
  EXPECT_EQ(sky->count, 45);

  c.got.clear();
  ASSERT_TRUE(c.send(message(1303, 0x0600 | 11, {0, 0})));
  ASSERT_TRUE(first([](const DecodedMessage& m) { return m.id == 1303 && m.flags == (0x0200 | 11); }).has_value());
  const auto restarted = Clock::now();
  ASSERT_TRUE(c.send(message(1214, 0x0600 | 12, {0, 0, 30})));  // sent while it restarts: no answer
  c.got.clear();
  const auto ready = first([](const DecodedMessage& m) { return m.id == 1011; });
  const double silent = std::chrono::duration<double>(Clock::now() - restarted).count();
  ASSERT_TRUE(ready.has_value());
  EXPECT_GE(silent, 2.5);
  const std::vector<StreamEvent> after = messages_in(c.got);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().message.id, 1011) << "nothing before the receiver is ready again";
  for (const StreamEvent& e : after) EXPECT_NE(e.message.id, 1214) << "a request sent while restarting is lost";
  ASSERT_TRUE(first([](const DecodedMessage& m) { return m.id == 1000; }).has_value()) << "the reports again";
  EXPECT_FALSE(sim.wait_log({"\"event\":\"restart\"", "\"id\":1303"}).empty());
}

// Binary output by default, as a program sees it on the line: valid
// messages whose counters and time go on from report to report, with line
// ends among them at about the real receiver's rate (its capture: a 0x0D
// every 123 bytes, a 0x1A every 1764); a line that begins with 0x1A comes
// only now and then (the reports' tests count them over an hour).
TEST(Sim, BinaryOutputByDefaultHoldsLineEndsLikeARealReceiver) {
  const std::time_t started = std::time(nullptr);
  SimProcess sim({"--start-binary", "--interval", "0.05", "--rate", "max"}, false);
  Client c(sim.path());
  ASSERT_TRUE(c.read_until([](const std::string& s) { return messages_in(s).size() >= 3 * 20 + 4; }));
  const auto ms = messages_in(c.got);
  std::string line_bytes;
  std::vector<std::uint16_t> sequences;  // of message 1000, data word 3
  for (const auto& m : ms) {
    ASSERT_TRUE(m.message.ok()) << m.message.id;
    line_bytes += m.bytes;
    if (m.message.id == 1000) sequences.push_back(m.message.data[2]);
  }
  for (std::size_t i = 1; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], sequences[i - 1] + 1);
  const auto cr = std::count(line_bytes.begin(), line_bytes.end(), '\r');
  const auto sub = std::count(line_bytes.begin(), line_bytes.end(), '\x1A');
  ASSERT_GT(cr, 0);
  const double bytes_per_cr = static_cast<double>(line_bytes.size()) / static_cast<double>(cr);
  EXPECT_GE(bytes_per_cr, 40.0);  // the 13th at 13:13 UTC holds three more 13s a report
  EXPECT_LE(bytes_per_cr, 130.0);
  // The reports hold the time of the week, in GPS and in UTC seconds, whose
  // second byte is 0x1A for about four minutes every Sunday (6,656 to 6,911
  // s): then every report holds one more.
  const auto week_second_byte = [](std::time_t t, std::time_t offset) {
    return ((t - 315964800 + offset) % 604800) >> 8 & 0xFF;
  };
  bool sub_in_time = false;
  for (const std::time_t t : {started, std::time(nullptr)}) {
    for (const std::time_t offset : {0, 18}) sub_in_time = sub_in_time || week_second_byte(t, offset) == 0x1A;
  }
  EXPECT_LE(sub, cr + (sub_in_time ? static_cast<std::ptrdiff_t>(ms.size()) : 0));
}

TEST(Sim, NmeaSelectSwitchesBackWithRmc) {
  SimProcess sim({"--start-binary", "--quiet-binary"});
  Client c(sim.path());
  c.read_for(300ms);
  EXPECT_EQ(c.got.find("$GP"), std::string::npos) << "NMEA in binary mode";
  c.got.clear();
  ASSERT_TRUE(c.send(Message{1331, 0, {0, 0, 1}}.bytes() + "\r"));
  ASSERT_TRUE(c.read_contains("\r\n"));
  EXPECT_EQ(c.got.rfind("$GPRMC", 0), 0U) << c.got;
  EXPECT_FALSE(sim.wait_log({"\"mode\":\"nmea\"", "\"cause\":\"nmea_select\""}).empty());
}

TEST(Sim, LogDecodesTheWorkedExamplesFieldByField) {
  SimProcess sim({"--quiet-binary", "--start-binary"});
  Client c(sim.path());
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;  // the JSON fields after "time"
  } cases[] = {
      {"NMEA select", Message{1331, 0, {0, 0, 1}}.bytes(),
       R"("event":"message","id":1331,"n":3,"flags":0,"flag_letters":"","sequence":0,"header_checksum":30923,)"
       R"("header":"OK","data":[0,0,1],"data_checksum":65535,"data_check":"OK",)"
       R"("hex":"FF 81 33 05 03 00 00 00 CB 78 00 00 00 00 01 00 FF FF"})"},
      {"R and sequence 5", Message{1331, 0x0405, {0, 0, 1}}.bytes(),
       R"("event":"message","id":1331,"n":3,"flags":1029,"flag_letters":"R","sequence":5,"header_checksum":29894,)"
       R"("header":"OK","data":[0,0,1],"data_checksum":65535,"data_check":"OK",)"
       R"("hex":"FF 81 33 05 03 00 05 04 C6 74 00 00 00 00 01 00 FF FF"})"},
      {"ID 7 query", Message{7, 0x0800, {}}.bytes(),
       R"("event":"message","id":7,"n":0,"flags":2048,"flag_letters":"Q","sequence":0,"header_checksum":30202,)"
       R"("header":"OK","data":[],"data_checksum":null,"data_check":"NONE","hex":"FF 81 07 00 00 00 00 08 FA 75"})"},
      {"corrupted data checksum",
       std::string("\xFF\x81\x33\x05\x03\x00\x00\x00\xCB\x78\x00\x00\x00\x00\x01\x00\xFF\xFE", 18),
       R"("event":"message","id":1331,"n":3,"flags":0,"flag_letters":"","sequence":0,"header_checksum":30923,)"
       R"("header":"OK","data":[0,0,1],"data_checksum":65279,"data_check":"BAD",)"
       R"("hex":"FF 81 33 05 03 00 00 00 CB 78 00 00 00 00 01 00 FF FE"})"},
      {"corrupted header checksum", std::string("\xFF\x81\x07\x00\x00\x00\x00\x08\xFA\x76", 10),
       R"("event":"message","id":7,"n":0,"flags":2048,"flag_letters":"Q","sequence":0,"header_checksum":30458,)"
       R"("header":"BAD","data":[],"data_checksum":null,"data_check":"NONE","hex":"FF 81 07 00 00 00 00 08 FA 76"})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(c.send(k.bytes + "\r"));
    const std::string line = sim.wait_log({k.expected});
    EXPECT_FALSE(line.empty()) << "log:\n" << ::testing::PrintToString(sim.log_lines());
    EXPECT_EQ(line.rfind("{\"time\":", 0), 0U);
  }
  // Garbage, then a mode-switch command.
  ASSERT_TRUE(c.send("AB" + kModeSwitch));
  EXPECT_FALSE(sim.wait_log({R"("event":"garbage","length":2,"hex":"41 42")"}).empty());
  EXPECT_FALSE(sim.wait_log({R"("event":"mode_switch","hex":"40 40 57 62 01 34 0D 0A")"}).empty());
}

TEST(Sim, IgnoredCommandsThenAnswer) {
  SimProcess sim({"--ignore", "2", "--interval", "5"});
  Client c(sim.path());
  c.read_for(200ms);
  c.got.clear();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(c.send(kModeSwitch + "\r"));
    EXPECT_FALSE(sim.wait_log({"\"ignored\"", "\"count\":" + std::to_string(attempt)}).empty());
  }
  EXPECT_EQ(c.got.find("@@"), std::string::npos);
  ASSERT_TRUE(c.send(kModeSwitch + "\r"));
  EXPECT_TRUE(c.read_contains("@@"));
}

TEST(Sim, AnswerScenarios) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(Client&)> check;
  } cases[] = {
      {"never answer", {"--never-answer", "--interval", "0.3"},
       [](Client& c) {
         c.read_for(1500ms);
         EXPECT_EQ(c.got.find("@@"), std::string::npos);
         EXPECT_THAT(c.got, HasSubstr("$GPRMC"));  // still in NMEA mode
       }},
      {"sub line", {"--sub-line", "--quiet-binary"},
       [](Client& c) {
         ASSERT_TRUE(c.read_contains("@@"));
         EXPECT_THAT(c.got, HasSubstr(std::string("\r\x1A@@", 4)));
       }},
      {"lower case", {"--lower-case", "--quiet-binary"},
       [](Client& c) {
         ASSERT_TRUE(c.read_contains("@@wb ok\r\n"));
         c.got.clear();
         ASSERT_TRUE(c.send(Message{1331, 0, {0, 0, 1}}.bytes() + "\r"));
         ASSERT_TRUE(c.read_contains("\r\n"));
         const std::string line = c.got.substr(0, c.got.find("\r\n"));
         EXPECT_EQ(line.rfind("$gprmc", 0), 0U) << line;
         EXPECT_TRUE(valid_sentence(line)) << line;
         EXPECT_EQ(c.got.find("RMC"), std::string::npos);
       }},
      {"control bytes", {"--control-bytes", "--interval", "0.3"},
       [](Client& c) {
         ASSERT_TRUE(c.read_contains("@@"));
         c.got = c.got.substr(c.got.find("@@"));
         ASSERT_TRUE(c.read_until([](const std::string& s) { return messages_in(s).size() >= 6; }));
         for (const auto& m : messages_in(c.got)) {
           EXPECT_TRUE(m.message.ok());
           if (m.message.id == 1108) continue;
           EXPECT_NE(m.bytes.find('\r'), std::string::npos) << m.message.id;
           EXPECT_NE(m.bytes.find('\x1A'), std::string::npos) << m.message.id;
         }
       }},
      {"quiet binary", {"--quiet-binary", "--interval", "0.2"},
       [](Client& c) {
         ASSERT_TRUE(c.read_contains("@@"));
         c.got = c.got.substr(c.got.find("@@"));
         c.read_for(1s);
         EXPECT_EQ(c.got, "@@Wb OK\r\n");
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SimProcess sim(k.args, false);
    Client c(sim.path());
    ASSERT_TRUE(c.ok());
    c.read_for(100ms);
    ASSERT_TRUE(c.send(kModeSwitch + "\r"));
    k.check(c);
  }
}


TEST(Sim, ReplaysTheCapturesMessagesBackToBack) {
  const std::optional<std::string> capture = capture_bytes();
  if (!capture) GTEST_SKIP() << "receiver capture not found at " << capture_path();
  // Its 63 messages, without the text file's final line feed, which the
  // receiver did not send.
  ASSERT_EQ(capture->back(), '\n');
  const std::string messages = capture->substr(0, capture->size() - 1);
  SimProcess sim({"--start-binary", "--replay", capture_path(), "--rate", "max"}, false);
  Client c(sim.path());
  ASSERT_TRUE(c.read_until([&](const std::string& s) { return s.size() >= 2 * messages.size() + 100; }));
  std::string rounds;
  while (rounds.size() < c.got.size() + 2 * messages.size()) rounds += messages;
  EXPECT_NE(rounds.find(c.got), std::string::npos) << "not one run of the capture's messages, round after round";
  for (const auto& m : messages_in(c.got)) EXPECT_TRUE(m.message.ok());
}

TEST(Sim, EarlyBytesWaitForTheFirstOpen) {
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded at open" : "kept at open");
    SimProcess sim({"--early", "STALE\\x01\\r\\n", "--interval", "30"}, false);
    usleep(100000);
    Client c(sim.path(), discard);
    c.read_for(300ms);
    if (discard) {
      EXPECT_EQ(c.got.find("STALE"), std::string::npos);
    } else {
      EXPECT_EQ(c.got.rfind(std::string("STALE\x01\r\n", 8), 0), 0U) << c.got.substr(0, 20);
    }
  }
}

// A client that opens the port a while after the simulator started sees
// the stream from the first byte of a message or sentence: the simulator is
// silent until the client has the port, whether its open discards what
// waited or not.
TEST(Sim, TheFirstByteAClientSeesBeginsTheStream) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool discard;
    std::string first;
  };
  const Row rows[] = {
      {"binary, discarded at open", {"--start-binary"}, true, "\xFF\x81"},
      {"binary, kept at open", {"--start-binary"}, false, "\xFF\x81"},
      {"NMEA, discarded at open", {}, true, "$GP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SimProcess sim(row.args, false);
    ASSERT_FALSE(sim.path().empty());
    usleep(300000);  // at the line rate some 290 bytes, were it talking
    Client c(sim.path(), row.discard);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.read_until([](const std::string& s) { return s.size() >= 8; }));
    EXPECT_EQ(c.got.substr(0, row.first.size()), row.first) << support::hex(c.got.substr(0, 8));
  }
}

TEST(Sim, DropAfterHangsUpTheClient) {
  SimProcess sim({"--drop-after", "0.5"}, false);
  Client c(sim.path());
  ASSERT_TRUE(c.ok());
  // read_until returns false on hang-up, long before the time-out.
  const auto start = SteadyTime::now();
  EXPECT_FALSE(c.read_until([](const std::string&) { return false; }));
  EXPECT_LT(SteadyTime::now() - start, kLongWait);
  const int status = sim.child().wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --link names the pty by a symbolic link, and --unplug pulls it as a USB
// adapter is pulled: the client sees a hang-up, the link goes, and a new
// pty comes back under the same name, silent until it is opened; after
// --unplug-times pulls it stays. Every byte put on the line (--sent)
// reached the client that had the device: the clients' bytes, in order,
// begin the sent bytes.
TEST(Sim, UnplugHangsUpAndTheDeviceComesBackUnderTheSameName) {
  const std::string link = temp_path("usb-link");
  const std::string sent = temp_path("sent.raw");
  SimProcess sim({"--start-binary", "--interval", "0.1", "--link", link, "--unplug", "0.3", "--unplug-for", "0.2",
                  "--unplug-times", "2", "--sent", sent});
  ASSERT_EQ(sim.path(), link) << "the line printed names the link";
  std::string received;
  std::string plugs;  // where each client's bytes began, for a failure's message
  for (int plugged = 0; plugged < 3; ++plugged) {
    SCOPED_TRACE("plugged in " + std::to_string(plugged + 1));
    std::error_code ec;
    // The name is back: the test looks for it as a program would.
    const auto deadline = SteadyTime::now() + kLongWait;
    while (!std::filesystem::is_symlink(link, ec) && SteadyTime::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(std::filesystem::is_symlink(link, ec));
    EXPECT_TRUE(std::filesystem::read_symlink(link, ec).string().starts_with("/dev/pts/"));
    Client c(link);
    ASSERT_TRUE(c.ok());
    const auto end = support::read_until(c.fd(), c.got, [](const std::string&) { return false; },
                                         support::deadline_in(plugged < 2 ? kLongWait : std::chrono::seconds(1)));
    if (plugged < 2) {
      EXPECT_EQ(end, support::ReadEnd::hang_up) << "pulled";
    } else {
      EXPECT_EQ(end, support::ReadEnd::time_out) << "--unplug-times 2: the third stays";
    }
    EXPECT_FALSE(messages_in(c.got).empty()) << "it talked while it was there";
    plugs += " " + std::to_string(received.size());
    received += c.got;
  }
  sim.child().stop();
  std::ifstream in(sent, std::ios::binary);
  const std::string on_line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(sent.c_str());
  // The third client stops reading at its time-out while the simulator
  // still talks: what went out after its last read is nobody's. Every byte
  // before it, across both pulls, reached a client.
  ASSERT_LE(received.size(), on_line.size());
  const auto apart = std::mismatch(received.begin(), received.end(), on_line.begin());
  EXPECT_TRUE(apart.first == received.end())
      << "every byte sent reached a client, once, in order; they part at " << apart.first - received.begin()
      << " of " << received.size() << ", the clients began at" << plugs;
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link is removed at the end";
  const auto events = [&sim](const std::string& event) {
    const auto lines = sim.log_lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("\"event\":\"" + event + "\"") != std::string::npos;
    });
  };
  EXPECT_EQ(events("unplug"), 2);
  EXPECT_EQ(events("replug"), 2);
}

TEST(Sim, ClientsOpenOneAfterAnotherWhileTheSimHoldsTheSlave) {
  SimProcess sim({});
  for (int i = 0; i < 3; ++i) {
    Client c(sim.path());
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(flock(c.fd(), LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(ioctl(c.fd(), TIOCEXCL), 0);
    EXPECT_TRUE(c.read_contains("\r\n"));
  }
}

// Opens `path` as an unprivileged user (exclusive mode does not bind root);
// with `take`, takes it with flock and TIOCEXCL and ends without giving it
// back. Returns the child's exit code: 0 opened, 1 refused.
int open_unprivileged(const std::string& path, bool take) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) _exit(1);
    if (take && (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)) _exit(2);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Sim, ExclusiveModeLeftBehindIsCleared) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged client";
  SimProcess sim({});
  ASSERT_EQ(chmod(sim.path().c_str(), 0666), 0);
  ASSERT_EQ(open_unprivileged(sim.path(), true), 0);
  // The first client ended with exclusive mode still set; the simulator
  // clears it since no lock is held, and the next client gets in.
  const auto end = SteadyTime::now() + kLongWait;
  int r = 1;
  while ((r = open_unprivileged(sim.path(), false)) == 1 && SteadyTime::now() < end) usleep(50000);
  EXPECT_EQ(r, 0);
}

TEST(Sim, RunPassesTheExitCodeThrough) {
  struct Case {
    const char* what;
    std::string script;
    int code;
  } cases[] = {
      {"exit 7", "exit 7", 7},
      {"exit 0", "true", 0},
      {"killed", "kill -TERM $$", 128 + SIGTERM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Child run = Child::start({sim_binary(), "run", "/bin/sh", "-c", k.script});
    std::string out;
    run.read_until(out, [](const std::string&) { return false; }, 0s);
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), k.code);
    run.read_until(out, [](const std::string&) { return false; }, 1s);  // until end of file
    EXPECT_THAT(out, HasSubstr("jupiter-sim: received on /dev/pts/"));
    close(run.out);
  }
}

TEST(Sim, RunPrintsTheSummaryOfWhatTheProgramSent) {
  // The program sends the mode-switch command twice, garbage, the NMEA
  // select message with R and sequence 5, and a message with a bad data
  // checksum, each command followed by a 0x0D.
  const std::string script =
      R"(test -c "$COM1" || exit 9
p() { printf "$1" > "$COM1"; }
p '\100\100\127\142\001\064\015\012\015'
p '\100\100\127\142\001\064\015\012\015'
p 'xy'
p '\377\201\063\005\003\000\005\004\306\164\000\000\000\000\001\000\377\377\015'
p '\377\201\063\005\003\000\000\000\313\170\000\000\000\000\001\000\377\376'
exit 3)";
  Child run = Child::start({sim_binary(), "--quiet-binary", "run", "/bin/sh", "-c", script});
  const int status = run.wait();
  std::string out;
  run.read_until(out, [](const std::string&) { return false; }, 1s);
  close(run.out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << out;
  EXPECT_THAT(out, HasSubstr("  mode-switch command (40 40 57 62 01 34 0D 0A) (2 times)\n"));
  EXPECT_THAT(out, HasSubstr("  unplaced bytes (2): 78 79\n"));
  EXPECT_THAT(out, HasSubstr("  message ID 1331, N 3, flags \"R\", sequence 5, data 0 0 1, "
                             "header checksum OK, data checksum OK\n"));
  EXPECT_THAT(out, HasSubstr("  message ID 1331, N 3, flags \"\", sequence 0, data 0 0 1, "
                             "header checksum OK, data checksum BAD\n"));
  EXPECT_THAT(out, HasSubstr("jupiter-sim: /bin/sh exited with code 3\n"));
}

// A file in a fresh temporary directory, removed with it.
class TempFiles {
 public:
  TempFiles() {
    char tmpl[] = "/tmp/jupiter-sim-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~TempFiles() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST(Sim, CommandLine) {
  TempFiles files;
  ASSERT_FALSE(files.dir().empty());
  const std::string empty = files.write("empty", "");
  const std::string header_only = files.write("header-only", "# a capture with nothing after it\n#\n");
  const std::string no_message = files.write("no-message", "# a capture\nno binary message here\n");
  const std::string fifo = files.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // in stdout
    std::string err;  // in stderr
  } cases[] = {
      {{"--help"}, 0, "--replay FILE", ""},
      {{"--version"}, 0, std::string("jupiter-sim ") + kVersion + "\n", ""},
      {{"--rate", "fast"}, 2, "", "--rate takes bytes a second"},
      {{"--rate", "1e30"}, 2, "", "--rate takes bytes a second"},
      {{"--rate", "nan"}, 2, "", "--rate takes bytes a second"},
      {{"--rate", "inf"}, 2, "", "--rate takes bytes a second"},
      {{"--rate", "-960"}, 2, "", "--rate takes bytes a second"},
      {{"--rate", "0.5"}, 2, "", "--rate takes bytes a second"},
      {{"--bogus"}, 2, "", "unknown argument '--bogus'"},
      {{"run"}, 2, "", "run needs a PROGRAM"},
      {{"--ignore"}, 2, "", "option --ignore needs a value"},
      {{"--log", ""}, 2, "", "option --log needs a value, not an empty one"},
      {{"--replay", "/nonexistent/capture"}, 2, "", "--replay /nonexistent/capture: No such file or directory"},
      {{"--replay", "/etc"}, 2, "", "--replay /etc: Is a directory"},
      {{"--replay", empty}, 2, "", "--replay " + empty + ": the file is empty"},
      {{"--replay", header_only}, 2, "", "--replay " + header_only + ": nothing after its '#' lines"},
      {{"--replay", no_message}, 2, "", "--replay " + no_message + ": no binary message after its '#' lines"},
      {{"--replay", fifo}, 2, "", "--replay " + fifo + ": not a regular file"},
      // Unreadable even for root: reading a process's memory at offset 0.
      {{"--replay", "/proc/self/mem"}, 2, "", "--replay /proc/self/mem: Input/output error"},
      {{"--replay", "/etc", "run", "true"}, 2, "", "Is a directory"},
      {{"--device", "/nonexistent/tty"}, 1, "", "/nonexistent/tty: No such file or directory"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> argv{sim_binary()};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    SCOPED_TRACE(::testing::PrintToString(k.args));
    const Finished f = run_to_end(argv);
    ASSERT_TRUE(WIFEXITED(f.status)) << f.status;
    EXPECT_EQ(WEXITSTATUS(f.status), k.code);
    EXPECT_THAT(f.out, HasSubstr(k.out));
    EXPECT_THAT(f.err, HasSubstr(k.err));
    if (k.code != 0) {
      EXPECT_EQ(f.err.rfind("jupiter-sim: ", 0), 0U) << f.err;
    }
  }
}

// --replay plays both formats: an annotated capture's messages, and a raw
// recording's bytes exactly as recorded, each over and over.
TEST(Sim, ReplaysARawRecordingByteForByte) {
  TempFiles files;
  ASSERT_FALSE(files.dir().empty());
  std::string raw = "$GPRMC,partial sentence\r\n" + Message{1000, 0, {1, 2, 3}}.bytes() + "\r\x1A";
  for (int b = 0; b < 256; ++b) raw.push_back(static_cast<char>(b));
  raw += "# not a header: the file does not begin with it\n";
  const std::string path = files.write("rx.raw", raw);
  // --replay starts in binary mode by itself.
  SimProcess sim({"--replay", path, "--rate", "max"}, false);
  Client c(sim.path());
  // As fast as the line takes them: 200 rounds (about 70 kB) come well
  // within the wait, the replay being topped up as the line empties.
  ASSERT_TRUE(c.read_until([&](const std::string& s) { return s.size() >= 200 * raw.size(); }))
      << c.got.size() << " bytes";
  // The client joins the line somewhere in a round; what it gets is one
  // unbroken run of the recording over and over.
  std::string rounds;
  while (rounds.size() < c.got.size() + 2 * raw.size()) rounds += raw;
  EXPECT_NE(rounds.find(c.got), std::string::npos) << support::hex(c.got.substr(0, 64));
}

// A summary larger than a pipe holds, on a pipe that no one reads: the
// simulator that was told to end still ends, giving the summary up.
TEST(Sim, ServeModeEndsWhenNoOneReadsItsSummary) {
  SimProcess sim({"--start-binary", "--quiet-binary"}, false);
  Client c(sim.path());
  ASSERT_TRUE(c.ok());
  // 1500 different messages: a summary line each, some 150 kB in all.
  std::string burst;
  for (std::uint16_t id = 1; id <= 1500; ++id) burst += Message{id, 0, {id, id, id}}.bytes();
  ASSERT_TRUE(c.send(burst));
  // Everything sent is decoded once the line is quiet; the mode-switch
  // answer comes after it.
  ASSERT_TRUE(c.send(kModeSwitch));
  ASSERT_TRUE(c.read_contains("@@"));
  kill(sim.child().pid, SIGTERM);
  const auto end = SteadyTime::now() + kLongWait;
  int status = 0;
  pid_t r = 0;
  while ((r = waitpid(sim.child().pid, &status, WNOHANG)) == 0 && SteadyTime::now() < end) {
    usleep(20000);  // another process's end: nothing to wait on but time
  }
  if (r == 0) {
    kill(sim.child().pid, SIGKILL);
    waitpid(sim.child().pid, &status, 0);
  }
  sim.child().pid = -1;
  ASSERT_NE(r, 0) << "the simulator did not end: it waits on its summary";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Serve mode prints what it received when it ends, however it ends.
TEST(Sim, ServeModePrintsItsSummaryWhenItEnds) {
  struct Case {
    const char* what;
    int signal;  // 0: the line is dropped
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"dropped line", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> args{"--start-binary", "--quiet-binary"};
    if (k.signal == 0) args.insert(args.end(), {"--drop-after", "1"});
    SimProcess sim(args);
    Client c(sim.path());
    ASSERT_TRUE(c.send(kModeSwitch + "\r" + "AB"));
    ASSERT_TRUE(c.read_contains("@@"));
    ASSERT_FALSE(sim.wait_log({"\"event\":\"mode_switch\""}).empty());
    if (k.signal != 0) kill(sim.child().pid, k.signal);
    const int status = sim.child().wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(rest_of_output(sim.child()), HasSubstr("jupiter-sim: received on " + sim.path() + ":\n"
                               "  mode-switch command (40 40 57 62 01 34 0D 0A)\n"
                               "  unplaced bytes (2): 41 42\n"));
  }
}

TEST(Sim, HelpAndManPageNameEveryOption) {
  Child c = Child::start({sim_binary(), "--help"});
  c.wait();
  std::string help;
  c.read_until(help, [](const std::string&) { return false; }, 1s);
  close(c.out);
  std::ifstream man(JUPITER_SOURCE_DIR "/doc/jupiter-sim.1");
  const std::string page((std::istreambuf_iterator<char>(man)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(page.empty());
  for (const char* opt : {"device", "log", "rate", "interval", "ignore", "never", "lower", "sub", "early",
                          "drop", "control", "quiet", "replay", "start", "help", "version", "ignore-select",
                          "firmware-checksums", "link", "unplug", "unplug-for", "unplug-times", "sent"}) {
    EXPECT_THAT(help, HasSubstr(std::string("--") + opt)) << opt;
    std::string roff = "\\-\\-";  // a man page writes each '-' as "\-"
    for (char ch : std::string(opt)) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_THAT(page, HasSubstr(roff)) << opt;
  }
}

}  // namespace
}  // namespace jupiter::testing
