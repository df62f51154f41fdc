// End-to-end runs of the real programs in a real terminal: tmux.
//
// Each TmuxPane has its own tmux server (its own socket, -S, in a temporary
// directory removed with it), one 80x25 pane
// without a status line, running one shell command that stays visible after
// it ends (its shell sleeps on). Keys go in with send-keys; the screen comes out
// with capture-pane -e and is parsed into cells with their colours, so rows
// can be compared as text and as colour digits like the in-process tests do.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/rows.hpp"

namespace jupiter::e2e {

using namespace std::chrono_literals;
using support::full_row;
using support::row_of;

inline constexpr int kRows = 25;
inline constexpr int kCols = support::kRowWidth;
inline constexpr std::chrono::seconds kPatience{60};

inline std::string bin_dir() { return JUPITER_BIN_DIR; }
inline std::string bin(const std::string& name) { return bin_dir() + "/" + name; }
inline bool have_bin(const std::string& name) { return ::access(bin(name).c_str(), X_OK) == 0; }

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  return q + "'";
}

// The shell command that runs the built `program` with `program_args` under
// the built jupiter-sim with `sim_args`, every word quoted.
inline std::string sim_run(const std::vector<std::string>& sim_args, const std::string& program,
                           const std::vector<std::string>& program_args = {}) {
  std::string command = shell_quote(bin("jupiter-sim"));
  for (const std::string& a : sim_args) command += " " + shell_quote(a);
  command += " run " + shell_quote(bin(program));
  for (const std::string& a : program_args) command += " " + shell_quote(a);
  return command;
}

// Runs a shell command and returns its standard output; throws if it fails.
inline std::string run_command(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen: " + command);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of the simulator's JSON-lines log at `path` that report an
// `event` ("message", "mode_switch", "garbage", "start"...).
inline std::vector<std::string> sim_log_lines(const std::string& path, const std::string& event) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"event\":\"" + event + "\"") != std::string::npos) out.push_back(line);
  }
  return out;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jupiter-e2e-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// One cell of the visible screen: its character (UTF-8) and colours. A
// colour is a number of the PC text palette 0-15 (1 blue, 4 red, 9 light
// blue...), or -1 for the terminal's default.
struct PaneCell {
  std::string ch = " ";
  int fg = -1;
  int bg = -1;
  bool bold = false;
};

// The visible screen as parsed from capture-pane -e -p.
class PaneScreen {
 public:
  explicit PaneScreen(const std::string& captured, int rows = kRows, int cols = kCols) : rows_(rows), cols_(cols) {
    cells_.assign(static_cast<std::size_t>(rows), std::vector<PaneCell>(static_cast<std::size_t>(cols)));
    int row = 0;
    int col = 0;
    PaneCell pen;
    for (std::size_t i = 0; i < captured.size() && row < rows_;) {
      const auto c = static_cast<unsigned char>(captured[i]);
      if (c == '\n') {
        ++row;
        col = 0;
        ++i;
        continue;
      }
      if (c == 0x1b && i + 1 < captured.size() && captured[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < captured.size() && (std::isdigit(static_cast<unsigned char>(captured[j])) || captured[j] == ';')) ++j;
        if (j < captured.size() && captured[j] == 'm') apply_sgr(captured.substr(i + 2, j - i - 2), pen);
        i = j + 1;
        continue;
      }
      std::size_t len = 1;
      if (c >= 0xF0) {
        len = 4;
      } else if (c >= 0xE0) {
        len = 3;
      } else if (c >= 0xC0) {
        len = 2;
      }
      if (col < cols_) {
        PaneCell cell = pen;
        cell.ch = captured.substr(i, len);
        cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = cell;
      }
      ++col;
      i += len;
    }
  }

  const PaneCell& at(int row, int col) const {
    return cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
  }
  int rows() const { return rows_; }
  // The characters of a row, 80 cells (all of them on a narrower pane).
  std::string text(int row) const {
    std::string s;
    for (int col = 1; col <= std::min(kCols, cols_); ++col) s += at(row, col).ch;
    return s;
  }
  // One hexadecimal digit per cell for its foreground; the terminal's default
  // foreground counts as 7 (light grey), which is what the programs' colour 7
  // is drawn as. With `blanks` false a blank cell shows as '.', since the
  // colour of a blank cannot be seen.
  std::string colors(int row, bool blanks = false) const {
    std::string s;
    for (int col = 1; col <= std::min(kCols, cols_); ++col) {
      const PaneCell& c = at(row, col);
      if (!blanks && c.ch == " ") {
        s.push_back('.');
        continue;
      }
      const int fg = c.fg < 0 ? 7 : c.fg;
      s.push_back("0123456789ABCDEF"[fg & 0x0F]);
    }
    return s;
  }
  // The first row (1-25, or as many as the pane has) whose text starts with
  // `prefix`, or 0.
  int find_row(const std::string& prefix) const {
    for (int row = 1; row <= rows_; ++row) {
      if (text(row).starts_with(prefix)) return row;
    }
    return 0;
  }
  bool contains(const std::string& s) const {
    for (int row = 1; row <= rows_; ++row) {
      if (text(row).find(s) != std::string::npos) return true;
    }
    return false;
  }
  std::string dump() const {
    std::string s;
    for (int row = 1; row <= rows_; ++row) s += (row < 10 ? " " : "") + std::to_string(row) + " |" + text(row) + "|\n";
    return s;
  }

 private:
  // ANSI colour order (red 1, blue 4) to the PC text palette (blue 1, red 4).
  static int pc_color(int ansi) { return (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); }

  static void apply_sgr(const std::string& params, PaneCell& pen) {
    std::vector<int> p;
    std::stringstream in(params);
    for (std::string part; std::getline(in, part, ';');) p.push_back(part.empty() ? 0 : std::stoi(part));
    if (p.empty()) p.push_back(0);
    for (std::size_t k = 0; k < p.size(); ++k) {
      const int v = p[k];
      if (v == 0) {
        pen.fg = pen.bg = -1;
        pen.bold = false;
      } else if (v == 1) {
        pen.bold = true;
      } else if (v == 22) {
        pen.bold = false;
      } else if (v >= 30 && v <= 37) {
        pen.fg = pc_color(v - 30);
      } else if (v >= 90 && v <= 97) {
        pen.fg = pc_color(v - 90 + 8);
      } else if (v == 39) {
        pen.fg = -1;
      } else if (v >= 40 && v <= 47) {
        pen.bg = pc_color(v - 40);
      } else if (v >= 100 && v <= 107) {
        pen.bg = pc_color(v - 100 + 8);
      } else if (v == 49) {
        pen.bg = -1;
      } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
        (v == 38 ? pen.fg : pen.bg) = p[k + 2] < 16 ? pc_color(p[k + 2]) : -1;
        k += 2;
      } else if ((v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
        k += 4;
      }
    }
  }

  int rows_;
  int cols_;
  std::vector<std::vector<PaneCell>> cells_;
};

// The colour row expected for `text` written in one colour: `color` under
// every non-blank character, '.' under blanks (as PaneScreen::colors shows).
inline std::string ink(const std::string& text, char color) {
  std::string s;
  for (char c : text) s.push_back(c == ' ' ? '.' : color);
  return s;
}

// A tmux pane (80x25 unless told) of its own server running `command` under sh. The
// pane's shell stays (sleeping) after the command, so that the screen stays
// exactly as the command left it: a dead pane would get tmux's own notice
// written at its bottom, which can scroll it.
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& command, int cols = kCols, int rows = kRows) : cols_(cols), rows_(rows) {
    socket_ = (dir_ / "tmux.sock").string();
    const auto conf = dir_ / "tmux.conf";
    std::ofstream(conf) << "set -g status off\n"
                           "set -g default-terminal tmux-256color\n"
                           "set -g history-limit 0\n";
    tmux("-f " + shell_quote(conf.string()) + " new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s main " +
         shell_quote("sh -c " + shell_quote(command) + "; exec sleep 3600"));
  }
  ~TmuxPane() {
    try {
      tmux("kill-server");
    } catch (...) {
    }
  }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // tmux send-keys with these key names (e.g. "Escape", "F1", "C-c", "x").
  void send_keys(const std::vector<std::string>& keys) {
    std::string args;
    for (const auto& k : keys) args += " " + shell_quote(k);
    tmux("send-keys -t main" + args);
  }
  // Literal text typed as it stands.
  void type(const std::string& text) { tmux("send-keys -t main -l " + shell_quote(text)); }

  PaneScreen screen() { return PaneScreen(tmux("capture-pane -p -e -t main"), rows_, cols_); }
  // The pane's cursor, 1-based.
  std::pair<int, int> cursor() {
    std::istringstream in(tmux("display-message -p -t main '#{cursor_y} #{cursor_x}'"));
    int y = 0;
    int x = 0;
    in >> y >> x;
    return {y + 1, x + 1};
  }

  // The pane's title, as the program's terminal controls set it.
  std::string title() {
    std::string t = tmux("display-message -p -t main '#{pane_title}'");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // Polls the title until `ready` holds (up to kPatience); returns the last seen.
  std::string wait_for_title(const std::function<bool(const std::string&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      std::string t = title();
      if (ready(t) || std::chrono::steady_clock::now() > deadline) return t;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Polls the screen until `ready` holds (up to kPatience); returns the last
  // screen seen. tmux offers no notification of a screen change to a client
  // that is not attached, so this looks every 20 ms.
  PaneScreen wait_for(const std::function<bool(const PaneScreen&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      PaneScreen s = screen();
      if (ready(s) || std::chrono::steady_clock::now() > deadline) return s;
      std::this_thread::sleep_for(20ms);
    }
  }
  PaneScreen wait_for_text(const std::string& text) {
    return wait_for([&](const PaneScreen& s) { return s.contains(text); });
  }

  const TempDir& dir() const { return dir_; }

 private:
  std::string tmux(const std::string& args) {
    // A tmux client waits for its server without a time limit: bounded here,
    // a server that stopped answering fails the test with the command that
    // hung instead of holding it until ctest's time-out kills it silently.
    return run_command("timeout 30 tmux -S " + shell_quote(socket_) + " " + args + " 2>&1");
  }

  TempDir dir_;
  std::string socket_;
  int cols_;
  int rows_;
};

// A program run in a TmuxPane by a wrapper that records the terminal's
// settings before and after, and the program's exit code, then writes a
// marker line so the test knows the shell has its terminal back.
struct WrappedRun {
  static constexpr const char* kDone = "E2E-DONE";

  explicit WrappedRun(const std::string& program_command, int cols = kCols, int rows = kRows)
      : pane(make_command(program_command), cols, rows) {}

  std::string make_command(const std::string& program_command) {
    const std::string d = dir.path().string();
    return "stty -g > " + shell_quote(d + "/stty.before") + "; " + program_command + "; echo $? > " +
           shell_quote(d + "/exit") + "; stty -g > " + shell_quote(d + "/stty.after") + "; echo " + kDone;
  }

  PaneScreen wait_done() { return pane.wait_for_text(kDone); }
  int exit_code() const {
    const std::string s = read_file(dir / "exit");
    return s.empty() ? -1 : std::stoi(s);
  }
  std::string stty_before() const { return read_file(dir / "stty.before"); }
  std::string stty_after() const { return read_file(dir / "stty.after"); }

  TempDir dir;
  TmuxPane pane;
};

}  // namespace jupiter::e2e
