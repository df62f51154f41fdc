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
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/clock.hpp"
#include "console/console.hpp"
#include "console/memory_terminal.hpp"
#include "console/screen.hpp"
#include "link/program.hpp"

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

// One hexadecimal digit per cell: the foreground colour of the cell.
inline std::string row_colors(const Screen& screen, int row) {
  std::string s;
  for (int col = 1; col <= kCols; ++col) s.push_back("0123456789ABCDEF"[screen.at(row, col).attr & 0x0F]);
  return s;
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

inline void make_raw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throw std::runtime_error("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw std::runtime_error("tcsetattr");
}

// The program opens slave_path(); the test works master(). The fixture keeps
// its own descriptor of the slave open, so that the line does not hang up
// while the program has it closed, and so that it can see how many bytes the
// program's side has not taken off the line yet.
class PtyLine {
 public:
  PtyLine() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path_ = name;
    make_raw(master_);
    make_raw(slave_);
  }
  ~PtyLine() {
    ::close(slave_);
    ::close(master_);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& slave_path() const { return path_; }
  int master() const { return master_; }

  // Puts `bytes` on the line towards the program.
  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw std::runtime_error(std::string("write to pty master: ") + std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Bytes sent towards the program that its side has not read off the line.
  int unread_by_program() const {
    int n = 0;
    if (::ioctl(slave_, FIONREAD, &n) != 0) return -1;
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

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A receiver that answers the commands it recognises on the line with
// scripted replies. A reader thread collects every byte the program sends
// (the wire) and cuts recognised commands off its front; `answer` is called
// with the command's index in `commands` and how many of that command came
// before, and its result goes on the line at once. Bytes that start no
// command are kept on the wire and skipped one at a time.
class ScriptedReceiver {
 public:
  using Answer = std::function<std::string(std::size_t command, int occurrence)>;

  ScriptedReceiver(PtyLine& line, std::vector<std::string> commands, Answer answer)
      : line_(line), commands_(std::move(commands)), answer_(std::move(answer)) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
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
        // The program's side is closed (POLLHUP): wait for it to reopen.
        if (::poll(&fds[1], 1, 5) > 0) return;
        continue;
      }
      {
        std::lock_guard lock(mu_);
        busy_ = true;
      }
      char buf[512];
      const ssize_t n = ::read(line_.master(), buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        {
          std::lock_guard lock(mu_);
          wire_.append(buf, static_cast<std::size_t>(n));
        }
        cv_.notify_all();
        answer_pending(pending);
      }
      std::lock_guard lock(mu_);
      busy_ = false;
    }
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
  int stop_fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string wire_;
  std::map<std::size_t, int> counts_;
  bool busy_ = false;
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
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("jupiter-sim printed no COM1 line");
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      const ssize_t n = ::read(out_, &c, 1);
      if (n <= 0) throw std::runtime_error("jupiter-sim ended before naming its line: " + text);
      text.push_back(c);
    }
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

// Asks the program to end if it is still running after kPatience, so that a
// hang fails the test instead of stopping the suite; a program that never
// waits cannot see the request, so after as long again the process aborts.
class Watchdog {
 public:
  Watchdog(MemoryTerminal& terminal, std::atomic<bool>& timed_out)
      : thread_([this, &terminal, &timed_out] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, kPatience, [this] { return done_; })) return;
          timed_out = true;
          terminal.request_end();
          if (!cv_.wait_for(lock, kPatience, [this] { return done_; })) {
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
    Watchdog watchdog(terminal_, timed_out_);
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
