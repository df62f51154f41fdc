// The terminal-type check: a compiled terminfo entry found where the
// terminfo library looks, and whether it can address the cursor.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>

#include "rig.hpp"
#include "tty/terminfo.hpp"

namespace jupiter::test {
namespace {

namespace fs = std::filesystem;
using tty::TermCheck;

void put16(std::string& s, int v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}

// A compiled entry: `cup` the value of cursor_address (string capability
// 10), or -1 for absent, -2 for cancelled. `wide` selects the format with
// 32-bit numbers. `flags`: the boolean capabilities, one byte each.
std::string entry(const std::string& names, int cup, bool wide = false, const std::string& flags = "\1\1\1") {
  // Three flags are odd with the names' length, so that the padding byte is exercised.
  const int bools = static_cast<int>(flags.size());
  const int numbers = 2;
  const int strings = 12;
  const std::string table = "\x1b[%i%p1%d;%p2%dH";
  std::string s;
  put16(s, wide ? 01036 : 0432);
  put16(s, static_cast<int>(names.size() + 1));
  put16(s, bools);
  put16(s, numbers);
  put16(s, strings);
  put16(s, static_cast<int>(table.size() + 1));
  s += names;
  s.push_back('\0');
  s += flags;
  if (s.size() % 2 != 0) s.push_back('\0');
  for (int i = 0; i < numbers; ++i) {
    put16(s, 80);
    if (wide) put16(s, 0);
  }
  for (int i = 0; i < strings; ++i) put16(s, i == 10 ? cup : -1);
  s += table;
  s.push_back('\0');
  return s;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/jupiter-terminfo-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  void write(const std::string& rel, const std::string& bytes) const {
    const fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

struct Env {
  std::map<std::string, std::string> vars;
  const char* operator()(const char* name) const {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  }
};

TermCheck check(const char* term, const Env& env) {
  return tty::check_terminal(term, [&](const char* n) { return env(n); });
}

TEST(TermCheck, EntriesAreFoundWhereTheTerminfoLibraryLooks) {
  struct Case {
    const char* what;
    std::string file;  // relative to the place
    std::string place;  // "TERMINFO", "HOME" (its .terminfo), "TERMINFO_DIRS"
  };
  const Case cases[] = {
      {"TERMINFO, first-letter directory", "j/jterm", "TERMINFO"},
      {"TERMINFO, hexadecimal directory", "6a/jterm", "TERMINFO"},
      {"~/.terminfo", ".terminfo/j/jterm", "HOME"},
      {"a directory of TERMINFO_DIRS", "j/jterm", "TERMINFO_DIRS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write(c.file, entry("jterm|a test terminal", 40));
    Env env;
    env.vars[c.place] = c.place == "TERMINFO_DIRS" ? "/nonexistent:" + dir.path() : dir.path();
    EXPECT_EQ(check("jterm", env), TermCheck::ok);
    EXPECT_EQ(check("jterm", Env{}), TermCheck::unknown) << "found without being pointed at";
  }
}

TEST(TermCheck, CursorAddressingDecides) {
  struct Case {
    const char* what;
    std::string bytes;
    TermCheck want;
  };
  const Case cases[] = {
      {"cup present", entry("jterm", 40), TermCheck::ok},
      {"cup present, 32-bit numbers", entry("jterm", 40, true), TermCheck::ok},
      {"cup absent", entry("jterm", -1), TermCheck::no_cursor},
      {"cup cancelled", entry("jterm", -2), TermCheck::no_cursor},
      {"not a compiled entry", "jterm|text, not compiled\n", TermCheck::no_cursor},
      {"cut short", entry("jterm", 40).substr(0, 20), TermCheck::no_cursor},
      {"empty file", "", TermCheck::no_cursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("j/jterm", c.bytes);
    Env env;
    env.vars["TERMINFO"] = dir.path();
    EXPECT_EQ(check("jterm", env), c.want);
  }
}

TEST(TermCheck, NamesThatCannotBeAnEntry) {
  TempDir dir;
  dir.write("j/jterm", entry("jterm", 40));
  Env env;
  env.vars["TERMINFO"] = dir.path();
  EXPECT_EQ(check(nullptr, env), TermCheck::unset);
  EXPECT_EQ(check("", env), TermCheck::unset);
  EXPECT_EQ(check("no-such-terminal", env), TermCheck::unknown);
  EXPECT_EQ(check("../j/jterm", env), TermCheck::unknown);
  EXPECT_EQ(check("j/jterm", env), TermCheck::unknown);
}

// The system's own database (ncurses-base): an empty element of
// TERMINFO_DIRS and the built-in places both reach it.
TEST(TermCheck, TheSystemsEntries) {
  EXPECT_EQ(check("xterm", Env{}), TermCheck::ok);
  EXPECT_EQ(check("dumb", Env{}), TermCheck::no_cursor);
  Env env;
  env.vars["TERMINFO_DIRS"] = "/nonexistent:";
  EXPECT_EQ(check("linux", env), TermCheck::ok);
}

// TtyTerminal::open refuses such a terminal with one line on standard error
// and leaves its mode alone.
TEST(TermCheck, OpenRefusesATerminalThatCannotPlaceTheCursor) {
  struct Case {
    const char* term;  // nullptr: unset
    const char* says;
  };
  for (const Case& c : {Case{nullptr, "TERM is not set"}, Case{"", "TERM is not set"},
                        Case{"dumb", "TERM=dumb cannot"}, Case{"no-such-terminal", "not known to terminfo"}}) {
    SCOPED_TRACE(c.term == nullptr ? "unset" : c.term);
    PtyHost host(25, 80);
    termios before{};
    ::tcgetattr(host.slave(), &before);
    const std::string saved = std::getenv("TERM") != nullptr ? std::getenv("TERM") : "";
    if (c.term == nullptr) {
      ::unsetenv("TERM");
    } else {
      ::setenv("TERM", c.term, 1);
    }
    ::testing::internal::CaptureStderr();
    auto term = TtyTerminal::open(host.slave(), host.slave());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::setenv("TERM", saved.c_str(), 1);
    EXPECT_EQ(term, nullptr);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    termios after{};
    ::tcgetattr(host.slave(), &after);
    EXPECT_TRUE(same_termios(before, after));
    EXPECT_EQ(host.raw(), "") << "something was written to a refused terminal";
  }
}

// Whether the terminal erases in the pen's colours (bce, the 29th flag), or
// is tmux, which does although its entries do not say so.
TEST(TermCheck, ErasingInThePensColours) {
  std::string with_bce(29, '\0');
  with_bce[28] = '\1';
  TempDir dir;
  dir.write("j/jbce", entry("jbce", 40, false, with_bce));
  dir.write("j/jplain", entry("jplain", 40, false, std::string(29, '\0')));
  dir.write("j/jshort", entry("jshort", 40, false, std::string(28, '\1')));
  dir.write("s/screen", entry("screen", 40, false, std::string(29, '\0')));
  dir.write("t/tmux-256color", entry("tmux-256color", 40, false, std::string(29, '\0')));
  struct Case {
    const char* term;
    std::map<std::string, std::string> more;
    bool want;
  };
  const Case cases[] = {
      {"jbce", {}, true},
      {"jplain", {}, false},
      {"jshort", {}, false},  // a table that ends before bce
      {"screen", {}, false},
      {"screen", {{"TMUX", "/tmp/tmux-0/default,1,0"}}, true},
      {"tmux-256color", {{"TMUX", "/tmp/tmux-0/default,1,0"}}, true},
      {"screen", {{"TMUX", "/tmp/tmux-0/default,1,0"}, {"STY", "1.pts-0.host"}}, false},  // GNU screen inside tmux
      {"jplain", {{"TMUX", "/tmp/tmux-0/default,1,0"}}, false},  // not tmux's own entry
      {"nosuch", {}, false},
  };
  for (const Case& c : cases) {
    Env env;
    env.vars = c.more;
    env.vars["TERMINFO"] = dir.path();
    EXPECT_EQ(tty::erases_in_pen(c.term, [&](const char* n) { return env(n); }), c.want)
        << c.term << (c.more.empty() ? "" : " with " + c.more.begin()->first);
  }
  EXPECT_FALSE(tty::entry_erases_in_pen("not a compiled entry"));
}

}  // namespace
}  // namespace jupiter::test
