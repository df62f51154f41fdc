// Keys typed on a real pty (the byte sequences of xterm, the Linux console,
// rxvt and tmux/screen) to the key texts TtyTerminal hands out.
#include <gtest/gtest.h>

#include <vector>

#include "rig.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;

Text k(int code) { return Text(1, static_cast<char>(code)); }
Text scan(int code) { return Text{'\0', static_cast<char>(code)}; }

struct KeyCase {
  const char* what;
  std::string bytes;
  std::vector<Text> keys;  // empty: the key is ignored
};

// Keys that read the same on every terminal.
const std::vector<KeyCase>& common_keys() {
  static const std::vector<KeyCase> cases = {
      {"letter", "a", {"a"}},
      {"capital", "Q", {"Q"}},
      {"digit", "7", {"7"}},
      {"blank", " ", {" "}},
      {"tilde", "~", {"~"}},
      {"Enter", "\r", {k(13)}},
      {"Tab", "\t", {k(9)}},
      {"Backspace as 127", "\x7f", {k(8)}},
      {"Backspace as 8", "\x08", {k(8)}},
      {"Ctrl-A", "\x01", {k(1)}},
      {"Ctrl-Z", "\x1a", {k(26)}},
      {"e acute", "\xc3\xa9", {k(0x82)}},
      {"u umlaut", "\xc3\xbc", {k(0x81)}},
      {"pound", "\xc2\xa3", {k(0x9c)}},
      {"degree", "\xc2\xb0", {k(0xf8)}},
      {"euro: not in the code page", "\xe2\x82\xac", {}},
      {"CJK: not in the code page", "\xe4\xb8\xad", {}},
      {"Alt+C", "\x1b" "c", {scan(46)}},
      {"Alt+Shift+C", "\x1b" "C", {scan(46)}},
      {"Alt+Q", "\x1bq", {scan(16)}},
      {"Alt+M", "\x1bm", {scan(50)}},
      {"Alt+Z", "\x1bz", {scan(44)}},
      {"Alt+A", "\x1b" "a", {scan(30)}},
      {"Alt+P", "\x1bp", {scan(25)}},
      {"Alt+L", "\x1bl", {scan(38)}},
      {"Esc then a digit", "\x1b" "5", {k(27), "5"}},
      {"Esc then Backspace in one read", "\x1b\x7f", {k(27), k(8)}},
      {"Insert", "\x1b[2~", {scan(82)}},
      {"Delete", "\x1b[3~", {scan(83)}},
      {"PgUp", "\x1b[5~", {scan(73)}},
      {"PgDn", "\x1b[6~", {scan(81)}},
      {"Up", "\x1b[A", {scan(72)}},
      {"Down", "\x1b[B", {scan(80)}},
      {"Right", "\x1b[C", {scan(77)}},
      {"Left", "\x1b[D", {scan(75)}},
      {"Shift-Tab", "\x1b[Z", {scan(15)}},
      {"several keys in one read", "ab\r\x1b[A", {"a", "b", k(13), scan(72)}},
  };
  return cases;
}

struct TerminalKeys {
  const char* term;
  std::vector<KeyCase> cases;
};

std::vector<TerminalKeys> terminal_keys() {
  const auto f = [](int n) { return scan(58 + n); };
  return {
      {"xterm",
       {{"F1", "\x1bOP", {f(1)}},   {"F2", "\x1bOQ", {f(2)}},   {"F3", "\x1bOR", {f(3)}},
        {"F4", "\x1bOS", {f(4)}},   {"F5", "\x1b[15~", {f(5)}}, {"F6", "\x1b[17~", {f(6)}},
        {"F7", "\x1b[18~", {f(7)}}, {"F8", "\x1b[19~", {f(8)}}, {"F9", "\x1b[20~", {f(9)}},
        {"F10", "\x1b[21~", {f(10)}}, {"F11", "\x1b[23~", {scan(133)}}, {"F12", "\x1b[24~", {scan(134)}},
        {"Home", "\x1b[H", {scan(71)}}, {"End", "\x1b[F", {scan(79)}},
        {"Home (application mode)", "\x1bOH", {scan(71)}}, {"End (application mode)", "\x1bOF", {scan(79)}},
        {"Up (application mode)", "\x1bOA", {scan(72)}}, {"Left (application mode)", "\x1bOD", {scan(75)}},
        {"Ctrl-Up", "\x1b[1;5A", {scan(72)}}}},
      {"linux",
       {{"F1", "\x1b[[A", {f(1)}},  {"F2", "\x1b[[B", {f(2)}},  {"F3", "\x1b[[C", {f(3)}},
        {"F4", "\x1b[[D", {f(4)}},  {"F5", "\x1b[[E", {f(5)}},  {"F6", "\x1b[17~", {f(6)}},
        {"F7", "\x1b[18~", {f(7)}}, {"F8", "\x1b[19~", {f(8)}}, {"F9", "\x1b[20~", {f(9)}},
        {"F10", "\x1b[21~", {f(10)}}, {"Home", "\x1b[1~", {scan(71)}}, {"End", "\x1b[4~", {scan(79)}},
        {"keypad 5", "\x1b[G", {}}}},
      {"rxvt-unicode",
       {{"F1", "\x1b[11~", {f(1)}}, {"F2", "\x1b[12~", {f(2)}}, {"F3", "\x1b[13~", {f(3)}},
        {"F4", "\x1b[14~", {f(4)}}, {"F5", "\x1b[15~", {f(5)}}, {"F6", "\x1b[17~", {f(6)}},
        {"F7", "\x1b[18~", {f(7)}}, {"F8", "\x1b[19~", {f(8)}}, {"F9", "\x1b[20~", {f(9)}},
        {"F10", "\x1b[21~", {f(10)}}, {"Home", "\x1b[7~", {scan(71)}}, {"End", "\x1b[8~", {scan(79)}}}},
      {"screen",
       {{"F1", "\x1bOP", {f(1)}},   {"F4", "\x1bOS", {f(4)}},   {"F5", "\x1b[15~", {f(5)}},
        {"F10", "\x1b[21~", {f(10)}}, {"Home", "\x1b[1~", {scan(71)}}, {"End", "\x1b[4~", {scan(79)}},
        {"Up (application mode)", "\x1bOA", {scan(72)}}, {"Right (application mode)", "\x1bOC", {scan(77)}}}},
      {"tmux-256color",
       {{"F1", "\x1bOP", {f(1)}},   {"F2", "\x1bOQ", {f(2)}},   {"F5", "\x1b[15~", {f(5)}},
        {"F9", "\x1b[20~", {f(9)}}, {"F10", "\x1b[21~", {f(10)}}, {"Home", "\x1b[1~", {scan(71)}},
        {"End", "\x1b[4~", {scan(79)}}, {"Down (application mode)", "\x1bOB", {scan(80)}},
        {"Del", "\x1b[3~", {scan(83)}}}},
  };
}

// Keys until `n` have come (or none for a while); ends with what is there.
std::vector<Text> collect(TtyTerminal& term, std::size_t n, Nanos patience = 10s) {
  std::vector<Text> got;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    if (auto key = term.take_key()) {
      got.push_back(*key);
    } else {
      term.wait({}, 100ms);
    }
  }
  return got;
}

// Waits until the terminal has read what was typed (wait() returns on input).
void let_read(TtyTerminal& term) { term.wait({}, 5s); }

// Escape sequences are never cut short by time here: the lone-Esc time-out
// has a test of its own.
TtyTerminalOptions patient() { return options_with(3s, 200ms, 20ms); }

TEST(TtyKeys, EveryTerminalsSequencesGiveTheirKeyTexts) {
  for (const TerminalKeys& tk : terminal_keys()) {
    SCOPED_TRACE(std::string("TERM=") + tk.term);
    Rig rig(RigSetup{}.term_type(tk.term).with(patient()));
    std::vector<KeyCase> cases = common_keys();
    cases.insert(cases.end(), tk.cases.begin(), tk.cases.end());
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(c.what);
      // A plain key after each case shows where its keys end.
      rig.host.type(c.bytes + "z");
      std::vector<Text> want = c.keys;
      want.push_back("z");
      EXPECT_EQ(collect(*rig.term, want.size()), want);
      EXPECT_EQ(rig.term->take_key(), std::nullopt);
      EXPECT_FALSE(rig.term->break_requested());
    }
  }
}

TEST(TtyKeys, SequencesSplitAcrossReadsAreAssembled) {
  for (const TerminalKeys& tk : terminal_keys()) {
    SCOPED_TRACE(std::string("TERM=") + tk.term);
    Rig rig(RigSetup{}.term_type(tk.term).with(patient()));
    for (const KeyCase& c : tk.cases) {
      if (c.keys.size() != 1) continue;
      for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        SCOPED_TRACE(std::string(c.what) + " cut after byte " + std::to_string(cut));
        rig.host.type(c.bytes.substr(0, cut));
        let_read(*rig.term);
        EXPECT_EQ(rig.term->take_key(), std::nullopt) << "a part of a sequence was taken for a key";
        rig.host.type(c.bytes.substr(cut));
        EXPECT_EQ(collect(*rig.term, 1), c.keys);
        EXPECT_EQ(rig.term->take_key(), std::nullopt);
      }
    }
  }
}

TEST(TtyKeys, UtfEightCharacterSplitAcrossReads) {
  Rig rig(RigSetup{}.with(patient()));
  rig.host.type("\xc3");
  let_read(*rig.term);
  EXPECT_EQ(rig.term->take_key(), std::nullopt);
  rig.host.type("\xa9");
  EXPECT_EQ(collect(*rig.term, 1), std::vector<Text>{k(0x82)});
}

TEST(TtyKeys, LoneEscIsTheEscKeyOnceNothingFollows) {
  Rig rig(RigSetup{}.with(options_with(2s, 200ms, 20ms)));
  rig.host.type("\x1b");
  let_read(*rig.term);
  EXPECT_EQ(rig.term->take_key(), std::nullopt) << "Esc handed out before its time was up";
  // The wait ends by itself when the time is up.
  const auto start = std::chrono::steady_clock::now();
  rig.term->wait({}, std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(rig.term->take_key(), k(27));

}

TEST(TtyKeys, LoneEscWithTheShortWait) {
  // A lone Esc comes out as Esc and what is typed later stays separate.
  Rig quick(RigSetup{}.with(options_with(50ms, 200ms, 20ms)));
  quick.host.type("\x1b");
  EXPECT_EQ(collect(*quick.term, 1), std::vector<Text>{k(27)});
  quick.host.type("x");
  EXPECT_EQ(collect(*quick.term, 1), std::vector<Text>{"x"});
}

TEST(TtyKeys, CtrlCIsTheBreakRequestNeverAKey) {
  Rig rig(RigSetup{}.with(patient()));
  EXPECT_FALSE(rig.term->break_requested());
  rig.host.type("a\x03" "b");
  let_read(*rig.term);
  EXPECT_TRUE(rig.term->break_requested()) << "seen before the keys ahead of it are taken";
  EXPECT_EQ(collect(*rig.term, 3, 1s), (std::vector<Text>{"a", "b"}));
  EXPECT_TRUE(rig.term->break_requested()) << "the request stays";
  EXPECT_FALSE(rig.term->end_requested());

  rig.host.type("xyz");
  let_read(*rig.term);
  rig.term->discard_keys();
  EXPECT_EQ(rig.term->take_key(), std::nullopt);
  EXPECT_TRUE(rig.term->break_requested());
}

TEST(TtyKeys, DiscardDropsAHeldPartialSequenceToo) {
  Rig rig(RigSetup{}.with(patient()));
  rig.host.type("q\x1b[");
  let_read(*rig.term);
  rig.term->discard_keys();
  rig.host.type("A");
  EXPECT_EQ(collect(*rig.term, 1), std::vector<Text>{"A"});
}

}  // namespace
}  // namespace jupiter::test
