// Shared test fixture for whole programs run in-process.
//
// A program runs through run_program on a MemoryTerminal with the real
// steady clock. Its serial line is a real pseudo-terminal pair: the program
// opens the slave's path, the test (or a ScriptedReceiver) works the master,
// or the simulator is started as a subprocess and its COM1 path read from
// its first output line. Screens are compared as whole rows of characters
// and whole rows of colours (one hexadecimal digit per cell).
//
// Synchronisation is by condition, never by sleeping: the terminal's idle
// hook runs on the program's flow whenever the program is about to block, so
// a test can look at the screen there, queue keys, or wait until the
// receiver's answers have been taken off the line before the program looks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/clock.hpp"
#include "console/console.hpp"
#include "console/memory_terminal.hpp"
#include "console/screen.hpp"
#include "link/handshake.hpp"
#include "program/runtime.hpp"
#include "support/pty_pair.hpp"

namespace jupiter::testing {

using namespace std::chrono_literals;

// Generous limit for anything the test waits for; a loaded machine is slow,
// a hung one is a failure.
inline constexpr std::chrono::seconds kPatience{60};

// --- screen helpers ---------------------------------------------------------

// `text` padded with blanks to 80 columns.
inline std::string full_row(std::string_view text) {
  std::string s(text);
  s.resize(kCols, ' ');
  return s;
}

inline std::string row_text(const Screen& screen, int row) { return screen.row_text(row); }

// The text of `row` from `col` on, `n` bytes.
inline std::string cells_text(const Screen& screen, int row, int col, int n) {
  return screen.row_text(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(n));
}

// The foreground colours of `n` cells of `row` from `col`, one hexadecimal
// digit per cell ("7777FFFF").
inline std::string cells_colors(const Screen& screen, int row, int col, int n) {
  std::string s;
  for (int c = col; c < col + n; ++c) s.push_back("0123456789ABCDEF"[screen.at(row, c).attr & 0x0F]);
  return s;
}

// One hexadecimal digit per cell of the whole row: the foreground colours.
inline std::string row_colors(const Screen& screen, int row) { return cells_colors(screen, row, 1, kCols); }

inline std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A row as it should read: 80 blanks with `pieces` placed at their columns.
struct Piece {
  int col;
  std::string text;
};
inline std::string row_of(std::initializer_list<Piece> pieces) {
  std::string row(kCols, ' ');
  for (const Piece& p : pieces) row.replace(static_cast<std::size_t>(p.col - 1), p.text.size(), p.text);
  return row;
}

// The colours of a row: `base` everywhere, `pieces` (colour digits, one a
// cell) over it.
inline std::string colors_of(char base, std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(kCols, base);
  for (const auto& [col, colors] : pieces) row.replace(static_cast<std::size_t>(col - 1), colors.size(), colors);
  return row;
}

// A colour row from runs: {{10, 9}, {70, 7}} is ten cells of 9, seventy of 7.
inline std::string color_runs(std::initializer_list<std::pair<int, int>> runs) {
  std::string s;
  for (const auto& [count, color] : runs) s.append(static_cast<std::size_t>(count), "0123456789ABCDEF"[color & 0x0F]);
  return s;
}

// The first row (1-25) whose text starts with `prefix`, or 0.
inline int find_row(const Screen& screen, std::string_view prefix) {
  for (int row = 1; row <= kRows; ++row) {
    if (screen.row_text(row).starts_with(prefix)) return row;
  }
  return 0;
}

// True if any row contains `text`.
inline bool screen_contains(const Screen& screen, std::string_view text) {
  for (int row = 1; row <= kRows; ++row) {
    if (screen.row_text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// Everything the screen showed, also rows that have since scrolled away:
// fed a snapshot at each idle point, it files each row under its row number
// counted from the first row ever shown (screen row + scrolls so far). Rows
// that scroll away between two snapshots are lost, so snapshots must come
// more often than a screenful of output.
class ScreenTranscript {
 public:
  void snapshot(const Screen& screen) {
    if (screen.scrolls >= last_scrolls_ + kRows) overrun_ = true;
    last_scrolls_ = screen.scrolls;
    for (int row = 1; row <= kRows; ++row) {
      rows_[screen.scrolls + static_cast<std::uint64_t>(row)] = {screen.row_text(row), row_colors(screen, row)};
    }
  }
  // True if output scrolled past unseen between two snapshots.
  bool overrun() const { return overrun_; }
  // Rows in order, from absolute row `first` on.
  std::vector<std::pair<std::string, std::string>> rows(std::uint64_t first = 1) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = rows_.lower_bound(first); it != rows_.end(); ++it) out.push_back(it->second);
    return out;
  }

 private:
  std::map<std::uint64_t, std::pair<std::string, std::string>> rows_;
  std::uint64_t last_scrolls_ = 0;
  bool overrun_ = false;
};

// --- the serial line: a pseudo-terminal pair --------------------------------

using support::make_raw;

// The program opens slave_path(); the test works master(). The fixture keeps
// its own descriptor of the slave open, so that the line does not hang up
// while the program has it closed, and so that it can see how many bytes the
// program's side has not taken off the line yet. Closing it (hang_up) lets
// the receiver drain the master to its end.
class PtyLine {
 public:
  PtyLine() {
    make_raw(pty_.master());
    make_raw(pty_.slave());
  }

  const std::string& slave_path() const { return pty_.slave_path(); }
  int master() const { return pty_.master(); }

  // Puts `bytes` on the line towards the program. Once the line is hung up
  // nothing sent matters, and a failure is not one.
  void send(std::string_view bytes) const {
    const int error = support::write_all(pty_.master(), bytes, support::deadline_in(kPatience));
    if (error != 0 && !hung_up()) {
      throw std::runtime_error(std::string("write to pty master: ") + std::strerror(error));
    }
  }

  // Bytes sent towards the program that its side has not read off the line.
  int unread_by_program() const {
    int n = 0;
    if (::ioctl(pty_.slave(), FIONREAD, &n) != 0) return -1;
    return n;
  }

  // Waits (up to kPatience) until the program's side has read everything
  // sent to it. False on time-out.
  bool wait_until_taken() const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (unread_by_program() != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);  // a kernel queue offers no wake-up
    }
    return true;
  }

  // Closes the fixture's slave descriptor: once the program's is closed too,
  // the master sees the line hang up.
  void hang_up() {
    hung_up_ = true;
    pty_.close_slave();
  }
  bool hung_up() const { return hung_up_.load(); }

 private:
  support::PtyPair pty_;
  std::atomic<bool> hung_up_{false};
};

// What a receiver does in the handshake: it answers the mode-switch attempt
// number `answer_on` with `answer` (and then `after_answer`); earlier
// attempts get `before_answer`. It never answers a binary message, but can
// send `after_message` once the first bytes after the handshake have come.
struct ReceiverScript {
  int answer_on = 1;                 // 0: never answer
  std::string answer = "@@\r\n";     // the line that ends the handshake
  std::string before_answer;         // sent for each earlier attempt
  std::string after_answer;          // sent right after the answer
  std::string after_message;         // sent once bytes after the handshake arrive
};

// The bytes of one handshake attempt on the wire: the command and a 0x0D.
inline std::string attempt_bytes() { return std::string(kModeSwitchCommand) + "\r"; }

// A receiver on the line, answering in one of two ways. A reader thread
// collects every byte the program sends (the wire), with the time each
// arrived, and answers at once:
// - from a list of commands: recognised commands are cut off the front of
//   what came; `answer` is called with the command's index in `commands` and
//   how many of that command came before. Bytes that start no command are
//   skipped one at a time.
// - from a ReceiverScript: the mode-switch attempts at the start of the
//   wire are counted (count(0), attempts()) and answered as it says.
// When the fixture hangs the line up, the receiver reads what is left and
// notes that the line is drained.
class ScriptedReceiver {
 public:
  using Answer = std::function<std::string(std::size_t command, int occurrence)>;

  ScriptedReceiver(PtyLine& line, std::vector<std::string> commands, Answer answer)
      : line_(line), commands_(std::move(commands)), answer_(std::move(answer)) {
    start();
  }
  ScriptedReceiver(PtyLine& line, ReceiverScript script) : line_(line), script_(std::move(script)) { start(); }
  ~ScriptedReceiver() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
  }
  ScriptedReceiver(const ScriptedReceiver&) = delete;
  ScriptedReceiver& operator=(const ScriptedReceiver&) = delete;

  // Every byte the program has put on the line so far.
  std::string wire() {
    std::lock_guard lock(mu_);
    return wire_;
  }
  // How many times command `index` has come.
  int count(std::size_t index) {
    std::lock_guard lock(mu_);
    return counts_[index];
  }
  // With a ReceiverScript: how many mode-switch attempts have come.
  int attempts() { return count(0); }
  // When the byte at `index` of the wire was read.
  std::chrono::steady_clock::time_point arrival_of(std::size_t index) {
    std::lock_guard lock(mu_);
    for (const auto& [when, total] : arrivals_) {
      if (index < total) return when;
    }
    return {};
  }
  // Waits until the wire holds at least `n` bytes (up to kPatience).
  bool wait_for_wire(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return wire_.size() >= n; });
  }
  // Waits until command `index` has come `n` times (up to kPatience).
  bool wait_for_count(std::size_t index, int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return counts_[index] >= n; });
  }
  // Waits until the line has been hung up and everything has been read.
  bool wait_until_drained(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return drained_; });
  }
  // Waits until the line is quiet: every byte the program sent has been
  // looked at and answered, and the program's side has read the answers off
  // the line. A pty hands bytes on through a kernel work queue, so the quiet
  // state must hold for a while before it counts.
  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    auto quiet_since = std::chrono::steady_clock::now();
    bool quiet = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int to_receiver = 0;
      if (::ioctl(line_.master(), FIONREAD, &to_receiver) != 0) return false;
      bool busy = false;
      {
        std::lock_guard lock(mu_);
        busy = busy_;
      }
      const bool now_quiet = to_receiver == 0 && !busy && line_.unread_by_program() == 0;
      const auto now = std::chrono::steady_clock::now();
      if (now_quiet && !quiet) quiet_since = now;
      quiet = now_quiet;
      if (quiet && now - quiet_since >= kQuietPeriod) return true;
      std::this_thread::sleep_for(1ms);  // kernel queues offer no wake-up
    }
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kQuietPeriod{15};

  void start() {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }

  // Nothing to read: drained if the fixture hung the line up; otherwise the
  // program's side is closed (POLLHUP), so wait for it to reopen. False when
  // the receiver is to stop.
  bool nothing_to_read(pollfd& stop) {
    if (line_.hung_up()) {
      std::lock_guard lock(mu_);
      drained_ = true;
      cv_.notify_all();
      return false;
    }
    return ::poll(&stop, 1, 5) <= 0;
  }

  void run() {
    std::string pending;
    for (;;) {
      pollfd fds[2] = {{line_.master(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) {
        if (!nothing_to_read(fds[1])) return;
        continue;
      }
      {
        std::lock_guard lock(mu_);
        busy_ = true;
      }
      char buf[512];
      const ssize_t n = ::read(line_.master(), buf, sizeof buf);
      const bool failed = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
      if (n > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        std::string reply;
        {
          std::lock_guard lock(mu_);
          wire_.append(buf, static_cast<std::size_t>(n));
          arrivals_.emplace_back(std::chrono::steady_clock::now(), wire_.size());
          if (script_) reply = follow_script();
        }
        cv_.notify_all();
        if (script_) {
          line_.send(reply);
        } else {
          answer_pending(pending);
        }
      }
      {
        std::lock_guard lock(mu_);
        busy_ = false;
      }
      if (failed && !nothing_to_read(fds[1])) return;
    }
  }

  // The reply the script gives to what is on the wire now (mu_ held).
  std::string follow_script() {
    const std::string attempt = attempt_bytes();
    std::string reply;
    while (!answered_ && wire_.size() >= scanned_ + attempt.size()) {
      if (wire_.compare(scanned_, attempt.size(), attempt) != 0) break;
      scanned_ += attempt.size();
      if (++counts_[0] == script_->answer_on) {
        reply += script_->answer + script_->after_answer;
        answered_ = true;
      } else {
        reply += script_->before_answer;
      }
    }
    if (answered_ && !sent_after_message_ && wire_.size() > scanned_) {
      reply += script_->after_message;
      sent_after_message_ = true;
    }
    return reply;
  }

  void answer_pending(std::string& pending) {
    for (;;) {
      bool prefix_of_some = false;
      bool matched = false;
      for (std::size_t i = 0; i < commands_.size(); ++i) {
        const std::string& c = commands_[i];
        if (pending.starts_with(c)) {
          pending.erase(0, c.size());
          int occurrence = 0;
          {
            std::lock_guard lock(mu_);
            occurrence = counts_[i]++;
          }
          const std::string reply = answer_(i, occurrence);
          if (!reply.empty()) line_.send(reply);
          matched = true;
          break;
        }
        if (c.starts_with(pending)) prefix_of_some = true;
      }
      if (matched) continue;
      if (pending.empty() || prefix_of_some) return;
      pending.erase(0, 1);
    }
  }

  PtyLine& line_;
  std::vector<std::string> commands_;
  Answer answer_;
  std::optional<ReceiverScript> script_;
  std::size_t scanned_ = 0;  // handshake bytes the script has looked at
  bool answered_ = false;
  bool sent_after_message_ = false;
  int stop_fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string wire_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals_;
  std::map<std::size_t, int> counts_;
  bool busy_ = false;
  bool drained_ = false;
  std::thread thread_;
};

// --- the simulator as a subprocess ------------------------------------------

inline std::string sim_path() { return std::string(JUPITER_BIN_DIR) + "/jupiter-sim"; }
inline bool sim_available() { return ::access(sim_path().c_str(), X_OK) == 0; }

// jupiter-sim started with `args`; its first output line "COM1=/dev/pts/N"
// names the line it serves. Ended (SIGTERM, then waited for) on destruction.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_s{sim_path()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // The first line names the pty.
    std::string text;
    const support::ReadEnd end = support::read_until(
        out_, text, [](const std::string& t) { return t.find('\n') != std::string::npos; },
        support::deadline_in(kPatience));
    if (end == support::ReadEnd::time_out) throw std::runtime_error("jupiter-sim printed no COM1 line");
    if (end == support::ReadEnd::hang_up) throw std::runtime_error("jupiter-sim ended before naming its line: " + text);
    const auto at = text.find("COM1=");
    if (at == std::string::npos) throw std::runtime_error("unexpected first line from jupiter-sim: " + text);
    path_ = text.substr(at + 5, text.find('\n') - at - 5);
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& com1() const { return path_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
};

// --- a program run in-process -----------------------------------------------

// Calls `on_expiry` if the run it guards is still going after `patience`
// (asking the program to end, say), so that a hang fails the test instead of
// stopping the suite; a program that never waits cannot see the request, so
// after as long again the process aborts.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds patience, std::function<void()> on_expiry)
      : thread_([this, patience, on_expiry = std::move(on_expiry)] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, patience, [this] { return done_; })) return;
          on_expiry();
          if (!cv_.wait_for(lock, patience, [this] { return done_; })) {
            std::fputs("program run did not end when asked to: it never waits\n", stderr);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

// The runtime of one program run: a MemoryTerminal (cursor at `start`), the
// steady clock, a Console, and a Runtime on `device` with `command_line`.
// A Watchdog guards each run.
class ProgramRun {
 public:
  explicit ProgramRun(std::string device, std::string command_line = {}, Pos start = {1, 1})
      : terminal_(nullptr, start),
        console_(terminal_, clock_),
        runtime_{console_, std::move(device), std::move(command_line), nullptr} {}

  MemoryTerminal& terminal() { return terminal_; }
  Console& console() { return console_; }
  Runtime& runtime() { return runtime_; }
  const Screen& screen() const { return console_.screen(); }
  bool timed_out() const { return timed_out_.load(); }

  // Called on the program's flow each time it is about to block.
  void on_idle(std::function<void()> hook) { terminal_.set_idle_hook(std::move(hook)); }

  int run(const Program& program) {
    Watchdog watchdog(kPatience, [this] {
      timed_out_ = true;
      terminal_.request_end();
    });
    return run_program(runtime_, program);
  }

 private:
  MemoryTerminal terminal_;
  SteadyClock clock_;
  Console console_;
  Runtime runtime_;
  std::atomic<bool> timed_out_{false};
};

inline std::filesystem::path shared_data() { return JUPITER_SHARED_DATA; }

}  // namespace jupiter::testing
