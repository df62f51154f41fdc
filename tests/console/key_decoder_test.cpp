// KeyDecoder on its own: bytes and made-up times in, key texts out.
#include "transforms/key_decoder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/key_tables.hpp"

namespace jupiter {
namespace {

using namespace std::chrono_literals;
using support::fkey;
using support::key;
using support::scan;

// Every decoder in these tests holds an unfinished sequence for this long, and the rows below
// place their times around it: 99 is the last moment before a wait begun at 0 ends, 100 the moment
// it ends.
constexpr Nanos kWait = 100ms;
// Real key texts are one or two bytes long, so this longer text can't be mistaken for one.
const std::string kBreak = "<break>";  // the break, among the keys handed out
const std::string kEsc = key(27);

Nanos ms(int n) { return std::chrono::milliseconds(n); }

// A decoder and what it handed out.
class Decoder {
 public:
  // The list starts empty on each call, so the result holds just the keys that this call gave and
  // not those of earlier feeds.
  std::vector<std::string> feed(std::string_view bytes, Nanos t) {
    KeyDecoder::Keys out;
    d_.feed(bytes, t, out);
    return texts(out);
  }
  std::vector<std::string> expire(Nanos t) {
    KeyDecoder::Keys out;
    d_.expire(t, out);
    return texts(out);
  }
  KeyDecoder& operator*() { return d_; }
  // Gives the tests the calls that return no key texts: deadline(), clear() and
  // expect_cursor_report().
  KeyDecoder* operator->() { return &d_; }

 private:
  static std::vector<std::string> texts(const KeyDecoder::Keys& keys) {
    std::vector<std::string> got;
    // An entry without a value stands for the break. It is turned into a text here so that a test
    // can compare breaks and keys in one list, in the order they came.
    for (const auto& k : keys) got.push_back(k ? *k : kBreak);
    return got;
  }
  KeyDecoder d_{kWait};
};

using Keys = std::vector<std::string>;

// `bytes` fed at once, then the time run out: all the keys they give.
Keys decode(const std::string& bytes) {
  Decoder d;
  Keys keys = d.feed(bytes, ms(0));
  // 1000 ms is far past the 100 ms wait, so whatever the feed left held is settled here. Its keys
  // go after those of the feed, which keeps the order of typing.
  for (auto& k : d.expire(ms(1000))) keys.push_back(k);
  return keys;
}

// A key text the programs can be given: one character byte, or 0 and one of
// the scan codes the decoder knows.
bool valid_key(const std::string& k) {
  // Static, so that the set is built once: the test over short sequences calls this for each key
  // of several hundred thousand inputs.
  static const std::set<int> kScans = {3,  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32, 33,  34,
                                       35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50, 59, 60, 61, 62, 63,  64,
                                       65, 66, 67, 68, 71, 72, 73, 75, 76, 77, 79, 80, 81, 82, 83, 120, 121,
                                       122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 133, 134};
  if (k == kBreak || k.size() == 1) return true;
  // The cast matters for the codes from 128 up: where char is signed they would turn negative and
  // never be found in the set.
  return k.size() == 2 && k[0] == '\0' && kScans.count(static_cast<unsigned char>(k[1])) == 1;
}

TEST(KeyDecoder, EveryTerminalsSequencesGiveTheirKeyTexts) {
  std::vector<support::KeyCase> cases = support::common_keys();
  for (const auto& tk : support::terminal_keys()) {
    for (const auto& c : tk.cases) cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain key after each case shows where its keys end.
    Keys want = c.keys;
    // All the bytes arrive at time 0, so the z can join a sequence that is still open. A lone Esc
    // would fail here, for instance, since a letter within the wait makes Alt+letter. Each case
    // therefore has to be complete by itself.
    want.push_back("z");
    EXPECT_EQ(decode(c.bytes + "z"), want);
    // Alone, the same keys come at once or once the time is up.
    EXPECT_EQ(decode(c.bytes), c.keys);
  }
}

TEST(KeyDecoder, SequencesSplitAcrossFeedsAreAssembled) {
  std::vector<support::KeyCase> cases = support::common_keys();
  for (const auto& tk : support::terminal_keys()) {
    for (const auto& c : tk.cases) cases.push_back(c);
  }
  for (const auto& c : cases) {
    // With several keys, a cut could fall after the first whole key, and the first part would then
    // rightly give a key. Only cases with exactly one key allow the check that the first part
    // gives nothing.
    if (c.keys.size() != 1) continue;
    // Both parts hold at least one byte, so a case of a single byte has no cut to try.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.what) + " cut after byte " + std::to_string(cut));
      Decoder d;
      EXPECT_EQ(d.feed(c.bytes.substr(0, cut), ms(0)), Keys{}) << "a part of a sequence was taken for a key";
      // One millisecond before the wait ends: asking for what is due must neither hand out nor
      // drop the held part, or the rest fed at the same moment could not complete the key.
      EXPECT_EQ(d.expire(ms(99)), Keys{});
      EXPECT_EQ(d.feed(c.bytes.substr(cut), ms(99)), c.keys);
      // No deadline means that nothing is held, so the key used up the whole sequence.
      EXPECT_EQ(d->deadline(), std::nullopt);
    }
    SCOPED_TRACE(std::string(c.what) + " byte by byte, each within the wait of the last");
    Decoder d;
    Keys got;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      // The bytes come at 0, 90, 180 ms and so on. Each gap is below 100 ms, but from the third
      // byte on the total is above it, so a wait counted from the first byte alone would break the
      // longer sequences.
      for (auto& k : d.feed(c.bytes.substr(i, 1), ms(90 * static_cast<int>(i)))) got.push_back(k);
    }
    EXPECT_EQ(got, c.keys);
  }
}

// One row: at `at`, `bytes` are fed (or, with `expire`, the decoder is asked
// for what is due); the keys that this gives.
struct Step {
  int at;
  std::string bytes;
  Keys keys;
  bool expire = false;
};
// This and wait() only build rows; nothing reaches a decoder until run() goes through them. The
// field `expire` keeps its default here, which makes the row a feed.
Step feed(int at, std::string bytes, Keys keys) { return {at, std::move(bytes), std::move(keys)}; }
// The empty bytes are not used: run() looks at `expire` first and then only asks what is due.
Step wait(int at, Keys keys) { return {at, "", std::move(keys), true}; }

struct TimedCase {
  const char* what;
  std::vector<Step> steps;
  // A point on the same clock as the steps, not a length of time. Rows that leave it out run with
  // no report expected.
  std::optional<int> report_until = std::nullopt;  // a cursor report is expected until then
};

void run(const TimedCase& c) {
  SCOPED_TRACE(c.what);
  // One decoder serves all the steps, so what one step leaves held carries over to the next. The
  // times in a case should therefore not go backwards.
  Decoder d;
  if (c.report_until) d->expect_cursor_report(ms(*c.report_until));
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + " at " + std::to_string(s.at) + " ms");
    EXPECT_EQ(s.expire ? d.expire(ms(s.at)) : d.feed(s.bytes, ms(s.at)), s.keys);
  }
}

// The pairs of 99 and 100 ms fix the edge of the wait: a sequence is still held at 99 and is taken
// at exactly 100. The row that feeds "a" at 150 has no wait before it, so it shows that feed()
// itself first settles what was already due: Esc comes out, then the a, and not Alt+A.
TEST(KeyDecoder, HeldSequencesAreTakenAsTheyStandOnceTheirTimeIsUp) {
  // In the second row the bytes come at 0, 90 and 189. The wait moves to end at 190 and then at
  // 289, so the checks at 189 and 288 each fall one millisecond short, and the last feed at 288
  // still completes F5.
  const std::vector<TimedCase> cases = {
      {"Esc then 99 ms: no key yet; 100 ms: Esc", {feed(0, "\x1b", {}), wait(99, {}), wait(100, {kEsc})}},
      {"each byte of a sequence starts the wait again",
       {feed(0, "\x1b", {}), feed(90, "[", {}), wait(189, {}), feed(189, "1", {}), wait(288, {}),
        feed(288, "5~", {fkey(5)})}},
      {"ESC [ as it stands: dropped, a CSI that never finishes is no key",
       {feed(0, "\x1b[", {}), wait(100, {}), feed(200, "z", {"z"})}},
      {"ESC ESC [ as it stands: the first Esc only", {feed(0, "\x1b\x1b[", {}), wait(100, {kEsc})}},
      {"ESC P as it stands: Alt+P", {feed(0, "\x1bP", {}), wait(100, {scan(25)})}},
      {"ESC X as it stands: Alt+X", {feed(0, "\x1bX", {}), wait(100, {scan(45)})}},
      {"ESC ] as it stands: dropped", {feed(0, "\x1b]", {}), wait(100, {}), feed(200, "z", {"z"})}},
      {"an unterminated OSC is dropped once its time is up; the next key counts",
       {feed(0, "\x1b]0;title", {}), wait(99, {}), wait(100, {}), feed(150, "z", {"z"})}},
      {"a control string split across feeds is swallowed whole",
       {feed(0, "\x1bP1$r", {}), feed(90, "0m\x1b", {}), feed(180, "\\", {}), feed(190, "z", {"z"})}},
      {"Esc after an unterminated string ends it, and is Esc once its time is up",
       {feed(0, "\x1b]0;t", {}), wait(100, {}), feed(200, "\x1b", {}), wait(300, {kEsc})}},
      {"ESC O as it stands: Alt+O", {feed(0, "\x1bO", {}), wait(100, {scan(24)})}},
      {"ESC ESC as it stands: two Escs", {feed(0, "\x1b\x1b", {}), wait(100, {kEsc, kEsc})}},
      {"ESC ESC ESC: the first at once, two when the time is up",
       {feed(0, "\x1b\x1b\x1b", {kEsc}), wait(100, {kEsc, kEsc})}},
      {"a longer sequence cut short is dropped; what follows is typed",
       {feed(0, "\x1b[1;", {}), wait(100, {}), feed(150, "5A", {"5", "A"})}},
      {"the Linux console's ESC [ [ cut short is dropped", {feed(0, "\x1b[[", {}), wait(100, {}), feed(200, "A", {"A"})}},
      {"an 8-bit CSI cut short is dropped", {feed(0, "\x9b", {}), wait(100, {}), feed(200, "A", {"A"})}},
      {"a UTF-8 character cut short is dropped, and so is its late rest",
       {feed(0, "\xc3", {}), wait(100, {}), feed(200, "\xa9", {}), feed(300, "x", {"x"})}},
      {"Esc whose time was up before the next byte is Esc, not Alt",
       {feed(0, "\x1b", {}), feed(150, "a", {kEsc, "a"})}},
      {"a letter within the wait makes Alt+letter", {feed(0, "\x1b", {}), feed(99, "a", {scan(30)})}},
      {"Ctrl-C within a held sequence is the break; the sequence is dropped",
       {feed(0, "\x1b[1", {}), feed(10, "\x03", {kBreak}), wait(500, {})}},
      {"nothing held: nothing due", {feed(0, "ab", {"a", "b"}), wait(1000, {})}},
  };
  for (const auto& c : cases) run(c);
}

// What terminals send on their own (replies to queries, control strings)
// and Alt with a digit or a Ctrl key: never the Esc key.
TEST(KeyDecoder, TerminalRepliesAndAltCombinationsAreNotEsc) {
  // Some literals are split in two, as in "\x9d" "0;title", because a hex escape takes every hex
  // digit that follows it and would swallow the 0. The case with a zero byte gives its length, as
  // the string would otherwise end before that byte.
  std::vector<support::KeyCase> cases = {
      {"an unfinished CSI", "\x1b[", {}},
      {"OSC title ended by BEL", "\x1b]0;title\x07", {}},
      {"OSC title ended by ST", "\x1b]0;title\x1b\\", {}},
      {"an unterminated OSC", "\x1b]0;title", {}},
      {"OSC colour reply", "\x1b]11;rgb:0000/0000/0000\x1b\\", {}},
      {"OSC with UTF-8 text holding the byte 0x9C", "\x1b]2;\xc3\x9c\x07", {}},
      {"DCS reply (DECRQSS)", "\x1bP1$r\x1b\\", {}},
      {"DCS reply with its text", "\x1bP1$r0;1m\x1b\\", {}},
      {"DCS terminal version reply", "\x1bP>|tmux 3.3a\x1b\\", {}},
      {"APC", "\x1b_Gi=1;OK\x1b\\", {}},
      {"PM", "\x1b^note\x1b\\", {}},
      {"SOS", "\x1bXtext\x1b\\", {}},
      {"8-bit OSC ended by 8-bit ST", "\x9d" "0;title\x9c", {}},
      {"8-bit DCS ended by 8-bit ST", "\x90" "1$r\x9c", {}},
      {"8-bit APC ended by BEL", "\x9f" "x\x07", {}},
      {"controls inside a string are swallowed with it", "\x1bPq#0;2;0\r\n-\t\x1b\\", {}},
      {"CAN cancels a string", "\x1b]0;t\x18", {}},
      {"SUB cancels a string", "\x1bPx\x1a", {}},
      {"Ctrl-C cuts a string short and is the break", "\x1b]0;t\x03", {kBreak}},
      {"a sequence after an unterminated string is read", "\x1b]0;t\x1b[A", {scan(72)}},
      {"Alt+letter after an unterminated string is read", "\x1b]0;t\x1bq", {scan(16)}},
      {"keys after a string are read", "\x1b]0;t\x07" "ab", {"a", "b"}},
      {"an Esc typed just before a reply stays", "\x1b\x1b]0;t\x07", {kEsc}},
      {"Alt+1", "\x1b" "1", {scan(120)}},
      {"Alt+0", "\x1b" "0", {scan(129)}},
      {"ESC Ctrl-A", "\x1b\x01", {}},
      {"ESC Ctrl-@", std::string("\x1b\0", 2), {}},
      {"ESC Ctrl-Z", "\x1b\x1a", {}},
      {"Esc then Enter stays Esc and Enter", "\x1b\r", {kEsc, key(13)}},
      {"Esc then Ctrl-C stays Esc and the break", "\x1b\x03", {kEsc, kBreak}},
  };
  std::string csis;
  // Each ESC cuts short the ESC [ before it, and the last one is dropped when the time runs out,
  // so 2000 bytes give no key at all.
  for (int i = 0; i < 1000; ++i) csis += "\x1b[";
  cases.push_back({"ESC [ a thousand times", csis, {}});
  std::string osc_long = "\x1b]0;";
  // With its four opening bytes this makes 60004, below the 65536 of the next case, so the BEL
  // still ends the string and nothing is typed.
  osc_long.append(60000, 'x');
  cases.push_back({"a long OSC within the bound", osc_long + "\x07", {}});
  std::string too_long = "\x1b]";
  // Fixes the bound to the byte: the 65536 x's after ESC ] are all swallowed and the "a" behind
  // them is typed. Giving up one byte sooner would type an x, one byte later would lose the a.
  too_long.append(64 * 1024, 'x');
  cases.push_back({"a string longer than 64 KiB is given up; what follows is typed", too_long + "ab", {"a", "b"}});
  for (const auto& c : cases) {
    // The trace shows at most 40 bytes, since some cases run to tens of thousands.
    SCOPED_TRACE(std::string(c.what) + ": " + ::testing::PrintToString(c.bytes.substr(0, 40)));
    Decoder d;
    Keys keys = d.feed(c.bytes, ms(0));
    for (auto& k : d.expire(ms(1000))) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
    // Uses the same decoder, which decode() would not keep. If it were still inside a string or a
    // sequence, the z would be swallowed or read as part of it.
    EXPECT_EQ(d.feed("z", ms(2000)), Keys{"z"}) << "nothing is held afterwards";
  }
}

TEST(KeyDecoder, DeadlineIsWhenAHeldSequenceWillBeTaken) {
  Decoder d;
  EXPECT_EQ(d->deadline(), std::nullopt);
  d.feed("\x1b", ms(10));
  EXPECT_EQ(d->deadline(), ms(110));
  // The new bytes move the deadline from 10 + 100 to 50 + 100.
  d.feed("[1", ms(50));
  EXPECT_EQ(d->deadline(), ms(150));
  EXPECT_EQ(d.expire(ms(149)), Keys{});
  // A cut-off CSI gives no key, so the empty result looks the same as the one at 149. Only the
  // deadline, gone on the next line, tells that the sequence was dropped.
  EXPECT_EQ(d.expire(ms(150)), Keys{});
  EXPECT_EQ(d->deadline(), std::nullopt);
}

TEST(KeyDecoder, ClearDropsAHeldSequence) {
  Decoder d;
  // The q comes out at once while ESC [ stays held. Without clear(), the A fed below would
  // complete it to the cursor-up sequence.
  EXPECT_EQ(d.feed("q\x1b[", ms(0)), Keys{"q"});
  d->clear();
  EXPECT_EQ(d->deadline(), std::nullopt);
  EXPECT_EQ(d.feed("A", ms(10)), Keys{"A"});
  d.feed("\x1b\x1b", ms(20));
  d->clear();
  // The brackets around Keys{...} are needed: the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(d.feed("[A", ms(30)), (Keys{"[", "A"}));
}

// Malformed, unsupported and hostile input: nothing, or the keys named.
TEST(KeyDecoder, MalformedAndUnsupportedSequencesAreDroppedWhole) {
  // The z comes in the same feed as the case, so each sequence must be over by its own last byte;
  // one left open would take the z as its end. Where a typed character cuts a sequence short, it
  // comes out as a single byte: the UTF-8 pair C3 A9 gives 0x82.
  std::vector<support::KeyCase> cases = {
      {"ESC [ SP A", "\x1b[ A", {}},
      {"8-bit CSI SP A", "\x9b A", {}},
      {"intermediate after a modifier", "\x1b[1;5 A", {}},
      {"private marker >", "\x1b[>A", {}},
      {"empty first parameter with final u", "\x1b[;2u", {}},
      {"device attributes answer", "\x1b[?1;2c", {}},
      {"SGR mouse report", "\x1b[<0;1;2M", {}},
      {"sub-parameters", "\x1b[1:2A", {}},
      {"too many parameters", "\x1b[1;2;3;4;5;6A", {}},
      {"a count on a cursor key", "\x1b[2A", {}},
      {"number too big for anything", "\x1b[99999999999999999999~", {}},
      {"unknown ~ key", "\x1b[99~", {}},
      {"F13 and above", "\x1b[25~", {}},
      {"~ without a number", "\x1b[~", {}},
      {"bracketed paste start", "\x1b[200~", {}},
      {"Ctrl-C in xterm's modifyOtherKeys form: not the break", "\x1b[27;5;99~", {}},
      {"CSI u (kitty, fixterms)", "\x1b[99;5u", {}},
      {"a cursor report nobody expects", "\x1b[12;40R", {}},
      {"unknown SS3 final", "\x1bOz", {}},
      {"SS3 with an intermediate", "\x1bO P", {}},
      {"SS3 with too many parameters", "\x1bO1;2;3P", {}},
      {"ESC [ [ with another letter", "\x1b[[Z", {}},
      {"C1 control byte", "\x85", {}},
      {"stray UTF-8 continuation byte", "\x80", {}},
      {"byte that never occurs in UTF-8", "\xff", {}},
      {"overlong UTF-8", "\xc0\xaf", {}},
      {"overlong three-byte UTF-8", "\xe0\x80\xaf", {}},
      {"UTF-16 surrogate", "\xed\xa0\x80", {}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {}},
      {"a control cuts a sequence short and counts: Enter", "\x1b[1\r", {key(13)}},
      {"a control cuts a sequence short and counts: Backspace", "\x1bO\x7f", {key(8)}},
      {"a new sequence cuts one short", "\x1b[\x1b[A", {scan(72)}},
      {"a new SS3 cuts ESC [ [ short", "\x1b[[\x1bOP", {fkey(1)}},
      {"a typed character cuts a sequence short", "\x1b[1;5\xc3\xa9", {key(0x82)}},
      {"a sequence cuts a UTF-8 character short", "\xe2\x95\x1b[B", {scan(80)}},
      {"Ctrl-C after ESC: Esc and the break", "\x1b\x03", {kEsc, kBreak}},
      {"Ctrl-C", "\x03", {kBreak}},
  };
  std::string long_one = "\x1b[";
  // Longer than the 64 KiB at which a control string is given up, yet still dropped whole: none of
  // the digits may be typed, and the ~ must still end the sequence.
  long_one.append(100000, '7');
  cases.push_back({"a hundred thousand parameter digits", long_one + "~", {}});
  std::string many = "\x1b[";
  for (int i = 0; i < 10000; ++i) many += "1;";
  cases.push_back({"ten thousand parameters", many + "A", {}});
  // 0x20 to 0x2F are the 16 intermediate bytes, the space among them. With 13 finals and three
  // forms each this adds 624 cases. The same finals without the intermediate can be keys, as ESC [
  // A is, so a decoder that skipped the extra byte would be caught.
  for (char i = 0x20; i <= 0x2F; ++i) {
    for (char f : std::string("ABCDEFHPQRSZ~")) {
      cases.push_back({"an intermediate byte before a key's final", std::string("\x1b[") + i + f, {}});
      cases.push_back({"an intermediate byte before a key's final (8-bit CSI)", std::string("\x9b") + i + f, {}});
      cases.push_back({"an intermediate byte after parameters", std::string("\x1b[1;2") + i + f, {}});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + ::testing::PrintToString(c.bytes.substr(0, 40)));
    Keys want = c.keys;
    want.push_back("z");
    EXPECT_EQ(decode(c.bytes + "z"), want);
  }
}

// Every short sequence over the bytes that matter to the decoder (starts of
// sequences, parameters, intermediates, finals, controls, UTF-8 parts): only
// valid keys come out, nothing stays held once the time is up, and the next
// key is read on its own.
TEST(KeyDecoder, EveryShortSequenceGivesOnlyValidKeys) {
  // The length is needed because the first byte is 0, where a plain literal would end. It has to
  // change along with the list of bytes.
  const std::string alphabet(
      "\x00\x03\x08\x0d\x1b !/0125;:<>?@AEHMOPRZ[^$auz~\x7f\x80\x8f\x9b\xa9\xc3\xe2\xf0\xff", 42);
  // Four-byte sequences are tried only after these bytes, each of which opens something longer.
  // That is 5 * 42^3 = 370440 inputs; all 42 first bytes would make over three million.
  const std::string starts("\x1b\x9b\x8f\xc3\xe2", 5);
  std::size_t sequences = 0;
  // The failure texts are built only for a sequence that fails, and ADD_FAILURE lets the loops go
  // on, so one run lists all the bad sequences.
  const auto check = [&](const std::string& s) {
    ++sequences;
    Decoder d;
    Keys keys = d.feed(s, ms(0));
    for (auto& k : d.expire(ms(1000))) keys.push_back(k);
    for (const auto& k : keys) {
      if (!valid_key(k)) ADD_FAILURE() << ::testing::PrintToString(s) << " gave " << ::testing::PrintToString(k);
    }
    if (d->deadline()) ADD_FAILURE() << ::testing::PrintToString(s) << " is still held";
    const Keys next = d.feed("z", ms(2000));
    if (next != Keys{"z"}) ADD_FAILURE() << ::testing::PrintToString(s) << " then z gave " << ::testing::PrintToString(next);
  };
  std::string s;
  for (char a : alphabet) {
    for (char b : alphabet) {
      // The braces make a string of exactly these characters, so a zero byte counts like any
      // other.
      check({a, b});
      for (char c : alphabet) check({a, b, c});
    }
  }
  for (char a : starts) {
    for (char b : alphabet) {
      for (char c : alphabet) {
        for (char e : alphabet) check({a, b, c, e});
      }
    }
  }
  // 42^2 + 42^3 + 370440 = 446292 sequences are run. An alphabet cut short, say at its leading
  // zero byte, would fall below the limit instead of passing with little tested.
  EXPECT_GT(sequences, 400000U);
}

TEST(KeyDecoder, ExpectedCursorReportIsSwallowedHoweverItIsSplit) {
  const std::string f3 = fkey(3);
  // While a report is expected, a held start longer than a lone Esc outlives the 100 ms wait: ESC
  // [ 12 fed at 350 is still there at 600 and is completed at 900. The later of the two ends
  // counts: in the row that starts at 4950, the expectation ends at 5000 but the byte's own wait
  // at 5050, so the part is held at 5049 and dropped at 5050. The first report uses up the
  // expectation, which is why the second ESC [ 1;2R is F3.
  const std::vector<TimedCase> cases = {
      {"whole", {feed(350, "\x1b[12;40R", {}), feed(400, "z", {"z"})}, 5000},
      {"split in two writes", {feed(350, "\x1b[12;", {}), feed(360, "40R", {})}, 5000},
      {"split with a pause longer than the escape wait",
       {feed(350, "\x1b[12", {}), wait(600, {}), feed(900, ";40R", {}), feed(950, "z", {"z"})},
       5000},
      {"split right after ESC [", {feed(350, "\x1b[", {}), wait(500, {}), feed(700, "12;40R", {})}, 5000},
      {"8-bit CSI", {feed(350, "\x9b" "12;40R", {})}, 5000},
      {"keys around it stay", {feed(350, "a\x1b[12;40Rb", {"a", "b"})}, 5000},
      {"Esc typed just before it stays", {feed(350, "\x1b", {}), feed(360, "\x1b[12;40R", {kEsc})}, 5000},
      {"a lone Esc still comes after the escape wait", {feed(350, "\x1b", {}), wait(450, {kEsc})}, 5000},
      {"only the first report is swallowed (the second is F3 in xterm's Shift-F3 form)",
       {feed(350, "\x1b[1;2R", {}), feed(400, "\x1b[1;2R", {f3})},
       5000},
      {"other keys while it is expected", {feed(350, "\x1bOR\x1b[A", {f3, scan(72)})}, 5000},
      {"after the expectation, the Shift-F3 form is F3 again", {feed(5001, "\x1b[1;2R", {f3})}, 5000},
      {"after the expectation, a report is still no key", {feed(5001, "\x1b[12;40R", {})}, 5000},
      {"a report held past the end of the expectation is dropped; its rest is typed",
       {feed(4950, "\x1b[12;4", {}), wait(5049, {}), wait(5050, {}), feed(5100, "0R", {"0", "R"})},
       5000},
      {"not expected: the Shift-F3 form is F3", {feed(350, "\x1b[1;2R", {f3})}},
  };
  for (const auto& c : cases) run(c);

  // However the report is cut, and however long each part takes within the
  // expectation, no key comes of it.
  const std::string report = "\x1b[24;80R";
  for (std::size_t cut = 1; cut < report.size(); ++cut) {
    // Two pauses below the escape wait, one exactly as long and one far above it. Even the longest
    // ends at 1300, well within the expectation.
    for (int pause : {10, 99, 100, 1000}) {
      // A lone ESC fed at 300 is due at 400, so with these pauses the wait step would rightly give
      // Esc and the row's empty list would not hold.
      if (cut == 1 && pause >= 100) continue;  // a lone Esc keeps its own wait (above)
      // The wait and the second feed share one time, so anything due by then is settled before the
      // rest arrives. The z at 4000 shows that the report was completed and nothing is left open.
      run({"cut, then a pause", {feed(300, report.substr(0, cut), {}), wait(300 + pause, {}),
                                  feed(300 + pause, report.substr(cut), {}), feed(4000, "z", {"z"})},
           5000});
    }
  }
}

TEST(KeyDecoder, HeldStartOfAReportWaitsUntilTheExpectationEnds) {
  Decoder d;
  d->expect_cursor_report(ms(5000));
  d.feed("\x1b[3", ms(300));
  // The escape wait alone would end at 300 + 100 = 400; the end of the expectation is later and
  // wins.
  EXPECT_EQ(d->deadline(), ms(5000));
  // The x ends the sequence as an unknown final byte, so it is dropped and not typed, and the
  // deadline goes with it long before 5000.
  d.feed("x", ms(310));  // no report: the sequence is over
  EXPECT_EQ(d->deadline(), std::nullopt);
  d.feed("\x1b", ms(400));
  EXPECT_EQ(d->deadline(), ms(500)) << "a lone Esc keeps its own wait";
}

}  // namespace
}  // namespace jupiter
