// The byte sequences that terminals send for keys, and the key texts they
// must give: the plain keys every terminal sends alike, and the sequences of
// xterm, VT100/VT220, the Linux console, rxvt, screen and tmux.
#pragma once

#include <string>
#include <vector>

namespace jupiter::support {

inline std::string key(int code) { return std::string(1, static_cast<char>(code)); }
inline std::string scan(int code) { return std::string{'\0', static_cast<char>(code)}; }
inline std::string fkey(int n) { return scan(58 + n); }

struct KeyCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> keys;  // empty: the key is ignored
};

// Keys that read the same on every terminal.
inline const std::vector<KeyCase>& common_keys() {
  static const std::vector<KeyCase> cases = {
      {"letter", "a", {"a"}},
      {"capital", "Q", {"Q"}},
      {"digit", "7", {"7"}},
      {"blank", " ", {" "}},
      {"tilde", "~", {"~"}},
      {"Enter", "\r", {key(13)}},
      {"line feed (Ctrl-J)", "\n", {key(10)}},
      {"Tab", "\t", {key(9)}},
      {"Backspace as 127", "\x7f", {key(8)}},
      {"Backspace as 8", "\x08", {key(8)}},
      {"Ctrl-@", std::string(1, '\0'), {scan(3)}},
      {"Ctrl-A", "\x01", {key(1)}},
      {"Ctrl-Z", "\x1a", {key(26)}},
      {"e acute", "\xc3\xa9", {key(0x82)}},
      {"u umlaut", "\xc3\xbc", {key(0x81)}},
      {"pound", "\xc2\xa3", {key(0x9c)}},
      {"degree", "\xc2\xb0", {key(0xf8)}},
      {"box drawing (three bytes)", "\xe2\x95\x94", {key(0xc9)}},
      {"euro: not in the code page", "\xe2\x82\xac", {}},
      {"CJK: not in the code page", "\xe4\xb8\xad", {}},
      {"emoji (four bytes): not in the code page", "\xf0\x9f\x98\x80", {}},
      {"Alt+C", "\x1b" "c", {scan(46)}},
      {"Alt+Shift+C", "\x1b" "C", {scan(46)}},
      {"Alt+Q", "\x1bq", {scan(16)}},
      {"Alt+M", "\x1bm", {scan(50)}},
      {"Alt+Z", "\x1bz", {scan(44)}},
      {"Alt+A", "\x1b" "a", {scan(30)}},
      {"Alt+P", "\x1bp", {scan(25)}},
      {"Alt+L", "\x1bl", {scan(38)}},
      {"Alt+1", "\x1b" "1", {scan(120)}},
      {"Alt+5", "\x1b" "5", {scan(124)}},
      {"Alt+9", "\x1b" "9", {scan(128)}},
      {"Alt+0", "\x1b" "0", {scan(129)}},
      {"Alt+minus", "\x1b-", {scan(130)}},
      {"Alt+equals", "\x1b=", {scan(131)}},
      {"Esc then Backspace in one read", "\x1b\x7f", {key(27), key(8)}},
      {"Esc then Enter", "\x1b\r", {key(27), key(13)}},
      {"Esc then a typed character", "\x1b\xc3\xa9", {key(27), key(0x82)}},
      {"Insert", "\x1b[2~", {scan(82)}},
      {"Delete", "\x1b[3~", {scan(83)}},
      {"PgUp", "\x1b[5~", {scan(73)}},
      {"PgDn", "\x1b[6~", {scan(81)}},
      {"Ctrl-PgUp", "\x1b[5;5~", {scan(73)}},
      {"Up", "\x1b[A", {scan(72)}},
      {"Down", "\x1b[B", {scan(80)}},
      {"Right", "\x1b[C", {scan(77)}},
      {"Left", "\x1b[D", {scan(75)}},
      {"keypad 5", "\x1b[E", {scan(76)}},
      {"Shift-Tab", "\x1b[Z", {scan(15)}},
      {"Shift-F5", "\x1b[15;2~", {fkey(5)}},
      {"several keys in one read", "ab\r\x1b[A", {"a", "b", key(13), scan(72)}},
  };
  return cases;
}

struct TerminalKeys {
  const char* term;
  std::vector<KeyCase> cases;
};

inline std::vector<TerminalKeys> terminal_keys() {
  const auto f = fkey;
  return {
      {"xterm",
       {{"F1", "\x1bOP", {f(1)}},   {"F2", "\x1bOQ", {f(2)}},   {"F3", "\x1bOR", {f(3)}},
        {"F4", "\x1bOS", {f(4)}},   {"F5", "\x1b[15~", {f(5)}}, {"F6", "\x1b[17~", {f(6)}},
        {"F7", "\x1b[18~", {f(7)}}, {"F8", "\x1b[19~", {f(8)}}, {"F9", "\x1b[20~", {f(9)}},
        {"F10", "\x1b[21~", {f(10)}}, {"F11", "\x1b[23~", {scan(133)}}, {"F12", "\x1b[24~", {scan(134)}},
        {"Shift-F1", "\x1b[1;2P", {f(1)}}, {"Shift-F3", "\x1b[1;2R", {f(3)}},
        {"Home", "\x1b[H", {scan(71)}}, {"End", "\x1b[F", {scan(79)}},
        {"Home (application mode)", "\x1bOH", {scan(71)}}, {"End (application mode)", "\x1bOF", {scan(79)}},
        {"Up (application mode)", "\x1bOA", {scan(72)}}, {"Left (application mode)", "\x1bOD", {scan(75)}},
        {"keypad Enter (application mode)", "\x1bOM", {key(13)}}, {"keypad 7 (application mode)", "\x1bOw", {"7"}},
        {"keypad minus (application mode)", "\x1bOm", {"-"}},
        {"Ctrl-Up", "\x1b[1;5A", {scan(72)}}, {"Shift-End", "\x1b[1;2F", {scan(79)}}}},
      {"vt220",
       {{"F1", "\x1bOP", {f(1)}}, {"F4", "\x1bOS", {f(4)}}, {"F6", "\x1b[17~", {f(6)}}, {"F10", "\x1b[21~", {f(10)}},
        {"Find (Home)", "\x1b[1~", {scan(71)}}, {"Select (End)", "\x1b[4~", {scan(79)}},
        {"Insert", "\x1b[2~", {scan(82)}}, {"Remove (Del)", "\x1b[3~", {scan(83)}},
        {"8-bit CSI Up", "\x9b" "A", {scan(72)}}, {"8-bit SS3 F1", "\x8fP", {f(1)}}}},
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
        {"F10", "\x1b[21~", {f(10)}}, {"Home", "\x1b[7~", {scan(71)}}, {"End", "\x1b[8~", {scan(79)}},
        {"Ctrl-PgDn", "\x1b[6^", {scan(81)}},
        {"Ctrl-Shift-F2", "\x1b[12@", {f(2)}}, {"Alt-Up", "\x1b\x1b[A", {scan(72)}}}},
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

}  // namespace jupiter::support
