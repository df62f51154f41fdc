// The byte-at-a-time decoder: the worked examples field by field, the real
// receiver capture, checksum failures and resynchronisation.
#include "codec/decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "support/capture.hpp"

namespace jupiter {

// Failure messages name the kind of an event instead of dumping its bytes.
void PrintTo(StreamEvent::Kind kind, std::ostream* os) {
  switch (kind) {
    case StreamEvent::Kind::message: *os << "message"; break;
    case StreamEvent::Kind::mode_switch: *os << "mode_switch"; break;
    case StreamEvent::Kind::garbage: *os << "garbage"; break;
  }
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = StreamEvent::Kind;

std::string bytes_of(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Feeds one byte at a time and flushes at the end.
std::vector<StreamEvent> decode(std::string_view bytes) {
  Decoder d;
  std::vector<StreamEvent> out;
  for (char c : bytes) d.feed(static_cast<std::uint8_t>(c), out);
  d.flush(out);
  return out;
}

struct WorkedExample {
  const char* what;
  std::string bytes;
  std::uint16_t id, count, flags;
  const char* letters;
  unsigned sequence;
  std::uint16_t header_checksum;
  std::vector<std::uint16_t> data;
  std::uint16_t data_checksum;
};

TEST(Decoder, WorkedExamplesFieldByField) {
  const WorkedExample cases[] = {
      {"NMEA select",
       bytes_of({0xFF, 0x81, 0x33, 0x05, 0x03, 0x00, 0x00, 0x00, 0xCB, 0x78, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                  0xFF, 0xFF}),
       1331, 3, 0x0000, "", 0, 0x78CB, {0, 0, 1}, 0xFFFF},
      {"NMEA select with R and sequence 5",
       bytes_of({0xFF, 0x81, 0x33, 0x05, 0x03, 0x00, 0x05, 0x04, 0xC6, 0x74, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                  0xFF, 0xFF}),
       1331, 3, 0x0405, "R", 5, 0x74C6, {0, 0, 1}, 0xFFFF},
      {"ID 7 query, no data",
       bytes_of({0xFF, 0x81, 0x07, 0x00, 0x00, 0x00, 0x00, 0x08, 0xFA, 0x75}), 7, 0, 0x0800, "Q", 0, 0x75FA, {}, 0},
  };
  for (const WorkedExample& c : cases) {
    SCOPED_TRACE(c.what);
    const auto events = decode(c.bytes);
    ASSERT_EQ(events.size(), 1U);
    ASSERT_EQ(events[0].kind, Kind::message);
    const DecodedMessage& m = events[0].message;
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.count, c.count);
    EXPECT_EQ(m.flags, c.flags);
    EXPECT_EQ(m.letters(), c.letters);
    EXPECT_EQ(m.sequence(), c.sequence);
    EXPECT_EQ(m.header_checksum, c.header_checksum);
    EXPECT_TRUE(m.header_ok);
    EXPECT_EQ(m.data, c.data);
    EXPECT_EQ(m.has_data(), !c.data.empty());
    EXPECT_EQ(m.data_ok, !c.data.empty());
    EXPECT_EQ(m.data_checksum, c.data_checksum);
    EXPECT_TRUE(m.ok());
    EXPECT_EQ(m.bytes, c.bytes);
  }
}

TEST(Decoder, FlagsAndSequenceOfEveryLetter) {
  // All seven letters and sequence 63; bit 12 has no letter.
  const Message all{1, 0xEF3F, {}};
  const auto events = decode(all.bytes());
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].message.letters(), "DCLQRAN");
  EXPECT_EQ(events[0].message.sequence(), 63U);
  const auto dot = decode(Message{1, 0x1000, {}}.bytes());
  ASSERT_EQ(dot.size(), 1U);
  EXPECT_EQ(dot[0].message.letters(), "");
}

TEST(Decoder, RealCaptureIs63GoodMessages) {
  const std::optional<std::string> capture = testing::capture_bytes();
  if (!capture) GTEST_SKIP() << "receiver capture not found at " << testing::capture_path();
  const std::string& bytes = *capture;
  // After the header the file holds the messages and, as a text file, one
  // final line feed that the receiver did not send.
  ASSERT_EQ(bytes.size(), 5293U);
  ASSERT_EQ(bytes.back(), '\n');
  const auto events = decode(bytes);
  ASSERT_EQ(events.size(), 64U);
  EXPECT_EQ(events.back().kind, Kind::garbage);
  EXPECT_EQ(events.back().bytes, "\n");
  std::map<std::uint16_t, int> ids;
  std::size_t total = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const StreamEvent& e = events[i];
    ASSERT_EQ(e.kind, Kind::message) << "unplaced bytes at offset " << total;
    EXPECT_TRUE(e.message.header_ok) << "message at offset " << total;
    EXPECT_TRUE(e.message.data_ok) << "message at offset " << total;
    EXPECT_EQ(e.message.data.size(), e.message.count);
    ++ids[e.message.id];
    total += e.bytes.size();
  }
  EXPECT_EQ(total, bytes.size() - 1);
  EXPECT_THAT(ids, ElementsAre(std::pair<const std::uint16_t, int>{1000, 21},
                               std::pair<const std::uint16_t, int>{1002, 21},
                               std::pair<const std::uint16_t, int>{1108, 21}));
}

TEST(Decoder, CorruptedChecksumsAreBad) {
  const std::string good = Message{1331, 0, {0, 0, 1}}.bytes();
  struct Case {
    const char* what;
    std::size_t byte;  // which byte to change
    bool header_ok, data_ok;
  } cases[] = {
      {"header checksum byte", 8, false, false},
      {"message ID byte", 2, false, false},
      {"flags byte", 6, false, false},
      {"data word byte", 14, true, false},
      {"data checksum byte", 17, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad[c.byte] = static_cast<char>(bad[c.byte] ^ 0x10);
    // A good message follows: it must be found whatever the corruption was.
    const auto events = decode(bad + good);
    ASSERT_GE(events.size(), 2U);
    ASSERT_EQ(events[0].kind, Kind::message);
    EXPECT_EQ(events[0].message.header_ok, c.header_ok);
    EXPECT_EQ(events[0].message.data_ok, c.data_ok);
    EXPECT_FALSE(events[0].message.ok());
    if (!c.header_ok) {
      EXPECT_TRUE(events[0].message.data.empty());
      EXPECT_EQ(events[0].bytes, bad.substr(0, 10));
    }
    ASSERT_EQ(events.back().kind, Kind::message);
    EXPECT_TRUE(events.back().message.ok());
    EXPECT_EQ(events.back().bytes, good);
  }
}

TEST(Decoder, BadHeaderDoesNotSwallowTheMessageInsideIt) {
  const std::string query = Message{7, 0x0800, {}}.bytes();
  const std::string select = Message{1331, 0, {0, 0, 1}}.bytes();
  struct Case {
    const char* what;
    std::string before;  // a cut-off header standing before a good message
    std::string good;
  } cases[] = {
      {"four bytes of a header", bytes_of({0xFF, 0x81, 0x07, 0x00}), query},
      {"eight bytes of a header", bytes_of({0xFF, 0x81, 0x07, 0x00, 0x00, 0x00, 0x00, 0x08}), select},
      {"sync word only", bytes_of({0xFF, 0x81}), select},
      {"nine bytes, the good sync split across the header's end",
       bytes_of({0xFF, 0x81, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}), query},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto events = decode(c.before + c.good);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].kind, Kind::message);
    EXPECT_FALSE(events[0].message.header_ok);
    ASSERT_EQ(events[1].kind, Kind::message);
    EXPECT_TRUE(events[1].message.ok());
    EXPECT_EQ(events[1].bytes, c.good);
  }
}

TEST(Decoder, BadHeaderBytesAreNotReportedTwice) {
  // Bad header ending in a lone FF, then garbage: the FF is in the header's
  // event, the garbage holds only what followed.
  const std::string bad = bytes_of({0xFF, 0x81, 1, 2, 3, 4, 5, 6, 7, 0xFF});
  const auto events = decode(bad + "xy");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_FALSE(events[0].message.header_ok);
  EXPECT_EQ(events[0].bytes, bad);
  EXPECT_EQ(events[1].kind, Kind::garbage);
  EXPECT_EQ(events[1].bytes, "xy");
}

// A bad header's bytes after its sync word are hunted through again; what is
// found there must not come out once more as garbage, and must not hide the
// garbage that follows.
TEST(Decoder, RehuntedBytesOfABadHeaderAreNotReportedAgain) {
  const std::string query = Message{7, 0x0800, {}}.bytes();
  const std::string twin_sync = bytes_of({0xFF, 0x81, 0xFF, 0x81, 0, 0, 0, 0, 0, 0});
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::pair<Kind, std::string>> expected;  // kind and bytes of each event
  } cases[] = {
      {"a second sync word inside, then the end of the stream", twin_sync,
       {{Kind::message, twin_sync}}},
      {"a second sync word inside, then a mode-switch command", twin_sync + std::string(kModeSwitchCommand),
       // The re-hunted header takes two bytes of the command and is bad too.
       {{Kind::message, twin_sync},
        {Kind::message, twin_sync.substr(2) + std::string(kModeSwitchCommand.substr(0, 2))},
        {Kind::garbage, std::string(kModeSwitchCommand.substr(2))}}},
      {"a lone FF at its end that pairs with the next byte, then the end of the stream",
       bytes_of({0xFF, 0x81, 1, 2, 3, 4, 5, 6, 7, 0xFF, 0x81, 0x00}),
       {{Kind::message, bytes_of({0xFF, 0x81, 1, 2, 3, 4, 5, 6, 7, 0xFF})}, {Kind::garbage, bytes_of({0x81, 0x00})}}},
      {"a good message inside, then garbage", bytes_of({0xFF, 0x81}) + query + "xyz",
       {{Kind::message, bytes_of({0xFF, 0x81}) + query.substr(0, 8)}, {Kind::message, query}, {Kind::garbage, "xyz"}}},
      {"a good message inside, then garbage and a command",
       bytes_of({0xFF, 0x81}) + query + "xyz" + std::string(kModeSwitchCommand),
       {{Kind::message, bytes_of({0xFF, 0x81}) + query.substr(0, 8)},
        {Kind::message, query},
        {Kind::garbage, "xyz"},
        {Kind::mode_switch, std::string(kModeSwitchCommand)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<Kind, std::string>> got;
    for (const StreamEvent& e : decode(c.stream)) got.emplace_back(e.kind, e.bytes);
    EXPECT_THAT(got, ElementsAreArray(c.expected));
  }
}

TEST(Decoder, GarbageThenResync) {
  const std::string select = Message{1331, 0, {0, 0, 1}}.bytes();
  struct Case {
    const char* what;
    std::string garbage;
  } cases[] = {
      {"text", "$GPRMC,junk"},
      {"a lone FF", bytes_of({0xFF})},
      {"FF FF", bytes_of({0xFF, 0xFF})},
      {"81 alone", bytes_of({0x81, 0x00})},
      {"a carriage return inside", "ab\rcd"},
      {"half a mode-switch command", bytes_of({0x40, 0x40, 0x57, 0x62})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto events = decode(c.garbage + select + c.garbage);
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].kind, Kind::garbage);
    EXPECT_EQ(events[0].bytes, c.garbage);
    EXPECT_EQ(events[1].kind, Kind::message);
    EXPECT_TRUE(events[1].message.ok());
    EXPECT_EQ(events[2].kind, Kind::garbage);
    EXPECT_EQ(events[2].bytes, c.garbage);
  }
}

TEST(Decoder, ModeSwitchAndCarriageReturnsBetweenEvents) {
  const std::string cmd(kModeSwitchCommand);
  const std::string select = Message{1331, 0, {0, 0, 1}}.bytes();
  // The programs' attempts: each command followed by one 0x0D.
  const auto events = decode(cmd + "\r" + cmd + "\r" + select + "\r" + "\r" + cmd + "zz" + cmd);
  std::vector<Kind> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  EXPECT_THAT(kinds, ElementsAre(Kind::mode_switch, Kind::mode_switch, Kind::message, Kind::mode_switch,
                                 Kind::garbage, Kind::mode_switch));
  EXPECT_EQ(events[0].bytes, cmd);
  EXPECT_EQ(events[4].bytes, "zz");
  // Garbage directly before the command is split off it.
  const auto split = decode("@" + cmd);
  ASSERT_EQ(split.size(), 2U);
  EXPECT_EQ(split[0].bytes, "@");
  EXPECT_EQ(split[1].kind, Kind::mode_switch);
}

TEST(Decoder, FlushReportsUnfinishedMessageAsGarbage) {
  const std::string select = Message{1331, 0, {0, 0, 1}}.bytes();
  Decoder d;
  EXPECT_TRUE(d.feed(select.substr(0, 12)).empty());
  EXPECT_TRUE(d.in_message());
  const auto events = d.flush();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, Kind::garbage);
  EXPECT_EQ(events[0].bytes, select.substr(0, 12));
  EXPECT_FALSE(d.in_message());
  // After the flush a whole message decodes again.
  const auto again = d.feed(select);
  ASSERT_EQ(again.size(), 1U);
  EXPECT_TRUE(again[0].message.ok());
}

TEST(Decoder, LongGarbageIsReportedInRunsAndKeepsACommandWhole) {
  std::string garbage(Decoder::kMaxGarbageRun - 3, 'x');
  const std::string cmd(kModeSwitchCommand);
  Decoder d;
  const auto events = d.feed(garbage + cmd);
  ASSERT_FALSE(events.empty());
  std::string unplaced;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Kind::garbage);
    EXPECT_LE(events[i].bytes.size(), Decoder::kMaxGarbageRun);
    unplaced += events[i].bytes;
  }
  EXPECT_EQ(unplaced, garbage);
  EXPECT_EQ(events.back().kind, Kind::mode_switch);
}

TEST(Decoder, RandomStreamsAccountForEveryByte) {
  // Messages, commands, carriage returns and garbage (without FF, so that
  // it cannot hold a sync word) in random order come out as they went in.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::string stream;
    std::vector<std::pair<Kind, std::string>> expected;
    bool after_garbage = false;
    for (int piece = 0; piece < 12; ++piece) {
      switch (rng() % 4) {
        case 0: {
          Message m{static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng() & 0xEF3F), {}};
          const auto n = rng() % 6;
          for (std::uint32_t i = 0; i < n; ++i) m.data.push_back(static_cast<std::uint16_t>(rng()));
          expected.emplace_back(Kind::message, m.bytes());
          stream += m.bytes();
          after_garbage = false;
          break;
        }
        case 1:
          expected.emplace_back(Kind::mode_switch, std::string(kModeSwitchCommand));
          stream += kModeSwitchCommand;
          after_garbage = false;
          break;
        case 2:
          if (!after_garbage) stream += '\r';  // skipped between events
          break;
        default: {
          std::string g;
          const auto len = 1 + rng() % 20;
          for (std::uint32_t i = 0; i < len; ++i) {
            char c = static_cast<char>(rng() % 0xFF);
            if (g.empty() && c == '\r') c = 'x';
            g.push_back(c);
          }
          if (after_garbage) {
            expected.back().second += g;
          } else {
            expected.emplace_back(Kind::garbage, g);
          }
          stream += g;
          after_garbage = true;
          break;
        }
      }
    }
    // Garbage may complete a command by chance: then the check is skipped.
    const auto events = decode(stream);
    std::vector<std::pair<Kind, std::string>> got;
    for (const auto& e : events) {
      if (e.kind == Kind::message) {
        EXPECT_TRUE(e.message.ok());
      }
      got.emplace_back(e.kind, e.bytes);
    }
    ASSERT_THAT(got, ElementsAreArray(expected)) << "round " << round;
  }
}

// Streams rich in FF and 81 bytes, cut-off headers and good messages: every
// byte is in exactly one event, in stream order, except that a message may
// begin inside the bad header just before it (after its sync word); a 0x0D
// between events is the only byte left out.
TEST(Decoder, StreamsOfSyncBytesAccountForEveryByteOnce) {
  std::mt19937 rng(4242);
  const std::string pieces[] = {bytes_of({0xFF}), bytes_of({0x81}), bytes_of({0xFF, 0x81}), std::string(1, '\0'),
                                "\r", "x", Message{7, 0x0800, {}}.bytes(), Message{1331, 0, {0, 0, 1}}.bytes(),
                                std::string(kModeSwitchCommand)};
  for (int round = 0; round < 2000; ++round) {
    std::string stream;
    const auto count = 1 + rng() % 16;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string& piece = pieces[rng() % std::size(pieces)];
      // Sometimes only the start of a piece: a message cut off.
      stream += rng() % 3 == 0 ? piece.substr(0, rng() % (piece.size() + 1)) : piece;
    }
    std::size_t pos = 0;                         // the end of what the events so far hold
    std::size_t bad_header = std::string::npos;  // start of the event before, when a bad header
    for (const StreamEvent& e : decode(stream)) {
      std::size_t start = std::string::npos;
      if (e.kind == Kind::message && bad_header != std::string::npos) {
        for (std::size_t k = bad_header + 2; k < pos && start == std::string::npos; ++k) {
          if (stream.compare(k, e.bytes.size(), e.bytes) == 0) start = k;
        }
      }
      if (start == std::string::npos) {
        start = pos;
        while (start < stream.size() && stream[start] == '\r' && stream.compare(start, e.bytes.size(), e.bytes) != 0) {
          ++start;
        }
        ASSERT_EQ(stream.compare(start, e.bytes.size(), e.bytes), 0)
            << "round " << round << ": event at " << start << " is not the stream's next bytes";
      }
      bad_header = e.kind == Kind::message && !e.message.header_ok ? start : std::string::npos;
      pos = std::max(pos, start + e.bytes.size());
    }
    while (pos < stream.size() && stream[pos] == '\r') ++pos;
    ASSERT_EQ(pos, stream.size()) << "round " << round << ": bytes left out at the end";
  }
}

// Words on the line, low byte first, both ways; 32-bit fields low word first.
TEST(LittleEndian, WordsAndBytesBothWays) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> words;
    std::string bytes;
  } cases[] = {
      {"the sync word", {0x81FF}, bytes_of({0xFF, 0x81})},
      {"-2 as a word", {0xFFFE}, bytes_of({0xFE, 0xFF})},
      {"-32768 as a word", {0x8000}, bytes_of({0x00, 0x80})},
      {"a carriage return in the low byte", {0x000D, 0x1A00}, bytes_of({0x0D, 0x00, 0x00, 0x1A})},
      {"the NMEA-select header", {0x81FF, 0x0533, 0x0003, 0x0000, 0x78CB},
       bytes_of({0xFF, 0x81, 0x33, 0x05, 0x03, 0x00, 0x00, 0x00, 0xCB, 0x78})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bytes_of_words(c.words), c.bytes);
    EXPECT_EQ(words_of(c.bytes), c.words);
    std::string appended;
    for (std::uint16_t w : c.words) append_word(appended, w);
    EXPECT_EQ(appended, c.bytes);
    EXPECT_EQ(word_at(c.bytes, 0), c.words.front());
  }
  // An odd last byte is no word.
  EXPECT_THAT(words_of(bytes_of({0xFF, 0x81, 0xFE, 0xFF, 0x01})), ElementsAre(0x81FF, 0xFFFE));
  std::vector<std::uint16_t> words;
  append_long(words, 0x0004274BU);
  append_long(words, static_cast<std::uint32_t>(-2500));
  EXPECT_THAT(words, ElementsAre(0x274B, 0x0004, 0xF63C, 0xFFFF));
}

}  // namespace
}  // namespace jupiter
