// Runs sendbin in-process: the console on a MemoryTerminal, the link on a
// real pseudo-terminal whose master a scripted receiver plays, and an
// operator that types one pass's keys at a time. (Its own namespace: the
// other programs' fixture lives in the same test executable.)
//
// The receiver records every byte the program puts on the line. It answers
// the mode-switch attempt number `answer_on` with `answer` (and then
// `after_answer`); earlier attempts get `before_answer`. It never answers a
// binary message, but can send `after_message` once the first bytes after
// the handshake have come.
//
// The operator is the MemoryTerminal's idle hook, so it runs on the
// program's main flow whenever the program is about to wait with no key
// queued. When the keys of a pass have all been taken and the program waits
// again, it is in the pause after sending: the operator records the screen
// there (`after_pass`), then queues the next pass's keys, which stay queued
// through the pause. A pass can ask for its first key to come only after the
// "Any key to continue" wait has gone round a number of times. When no pass
// is left and the program waits for a key, the operator types the break key
// and notes that it ran out of input.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/clock.hpp"
#include "console/console.hpp"
#include "console/memory_terminal.hpp"
#include "console/screen.hpp"
#include "link/handshake.hpp"
#include "link/message.hpp"
#include "link/program.hpp"

namespace jupiter::sendbin_testing {

// The bytes of one handshake attempt on the wire: the command and a 0x0D.
inline std::string attempt_bytes() { return std::string(kModeSwitchCommand) + "\r"; }

// "FF 81 07 00" for readable comparisons of wire bytes.
inline std::string hex_bytes(const std::string& bytes) {
  std::string s;
  char buf[4];
  for (char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

// A pseudo-terminal pair. The fixture keeps a descriptor of the slave open
// for the whole test, so the master never sees a hang-up while the program
// opens and closes the slave; closing it (hang_up) lets the receiver drain
// the master to its end.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) std::abort();
    slave_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) std::abort();
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyPair() {
    hang_up();
    if (master_ >= 0) ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }
  void hang_up() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

struct ReceiverScript {
  int answer_on = 1;                 // 0: never answer
  std::string answer = "@@\r\n";     // the line that ends the handshake
  std::string before_answer;         // sent for each earlier attempt
  std::string after_answer;          // sent right after the answer
  std::string after_message;         // sent once bytes after the handshake arrive
};

class ScriptedReceiver {
 public:
  ScriptedReceiver(int master, ReceiverScript script) : master_(master), script_(std::move(script)) {
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedReceiver() {
    const std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) < 0) std::abort();
    thread_.join();
    ::close(stop_);
  }
  ScriptedReceiver(const ScriptedReceiver&) = delete;
  ScriptedReceiver& operator=(const ScriptedReceiver&) = delete;

  std::string received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  int attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }
  // When the byte at `index` of everything received was read.
  std::chrono::steady_clock::time_point arrival_of(std::size_t index) {
    std::lock_guard lock(mu_);
    for (const auto& [when, total] : arrivals_) {
      if (index < total) return when;
    }
    return {};
  }
  // Waits until the slave side has hung up and everything has been read.
  bool wait_until_drained(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return drained_; });
  }

 private:
  void run() {
    const std::string attempt = attempt_bytes();
    std::size_t scanned = 0;  // handshake bytes looked at so far
    bool answered = false;
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        std::lock_guard lock(mu_);
        drained_ = true;
        cv_.notify_all();
        break;
      }
      std::string reply;
      {
        std::lock_guard lock(mu_);
        received_.append(buf, static_cast<std::size_t>(n));
        arrivals_.emplace_back(std::chrono::steady_clock::now(), received_.size());
        while (!answered && received_.size() >= scanned + attempt.size()) {
          if (received_.compare(scanned, attempt.size(), attempt) != 0) break;
          scanned += attempt.size();
          ++attempts_;
          if (attempts_ == script_.answer_on) {
            reply += script_.answer + script_.after_answer;
            answered = true;
          } else {
            reply += script_.before_answer;
          }
        }
        if (answered && !sent_after_message_ && received_.size() > scanned) {
          reply += script_.after_message;
          sent_after_message_ = true;
        }
      }
      write_all(reply);
    }
  }
  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  int master_;
  ReceiverScript script_;
  int stop_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string received_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals_;
  int attempts_ = 0;
  bool sent_after_message_ = false;
  bool drained_ = false;
  std::thread thread_;
};

// Queued among the keys of a pass: the break key (Ctrl-C) at that point.
inline const Text kBreakKey = "\xFF" "break";

// The keys of one pass: the key that ends "Any key to continue", the command
// number line, the flag keys and Enter, the data item lines and the empty
// line that ends them.
struct PassKeys {
  std::vector<Text> keys;
  int any_key_after = 0;  // rounds of the "Any key to continue" wait first
  // Typed by another thread `later_after` after the program has taken all
  // of `keys` and waits for more; the process's CPU time over that idle
  // stretch is recorded (SendbinHarness::idle_cpu).
  std::vector<Text> later_keys;
  std::chrono::milliseconds later_after{0};

  // Each byte of `line` as one key.
  void type(const Text& line) {
    for (char c : line) keys.emplace_back(1, c);
  }
  static PassKeys message(const Text& command, const std::vector<Text>& flag_keys,
                          const std::vector<Text>& items) {
    PassKeys p;
    p.keys.push_back(" ");
    p.type(command + "\r");
    for (const Text& k : flag_keys) p.keys.push_back(k);
    p.keys.push_back("\r");
    for (const Text& item : items) p.type(item + "\r");
    p.keys.push_back("\r");
    return p;
  }
  // A pass that ends the program (or stops it) at the command number.
  static PassKeys command_only(const Text& command) {
    PassKeys p;
    p.keys.push_back(" ");
    p.type(command + "\r");
    return p;
  }
};

inline bool screen_shows(const Screen& s, const std::string& what) {
  for (int r = 1; r <= kRows; ++r) {
    if (s.row_text(r).find(what) != std::string::npos) return true;
  }
  return false;
}

// The text of `row` from `col` on, `n` bytes.
inline std::string cells_text(const Screen& s, int row, int col, int n) {
  return s.row_text(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(n));
}

// The foreground colours of `n` cells of `row` from `col`, as one string of
// hexadecimal digits ("7777FFFF").
inline std::string cells_colors(const Screen& s, int row, int col, int n) {
  std::string out;
  for (int c = col; c < col + n; ++c) out += "0123456789ABCDEF"[s.at(row, c).attr & 0x0F];
  return out;
}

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
// The colours of a row: `base` everywhere, `pieces` (text = colour digits
// repeated) over it.
inline std::string colors_of(char base, std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(kCols, base);
  for (const auto& [col, colors] : pieces) row.replace(static_cast<std::size_t>(col - 1), colors.size(), colors);
  return row;
}
inline std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

class SendbinHarness {
 public:
  explicit SendbinHarness(const ReceiverScript& script = {})
      : receiver_(pty_.master(), script),
        terminal_(nullptr),
        console_(terminal_, clock_),
        runtime_{console_, pty_.slave_path(), "", nullptr} {
    // The received line is the answer without its CR; what a copy leaves on
    // its last row is the part after the last line feed.
    std::string line = script.answer.substr(0, script.answer.find('\r'));
    copy_text_ = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    terminal_.set_idle_hook([this] { on_idle(); });
  }

  ~SendbinHarness() {
    if (later_thread_.joinable()) later_thread_.join();
  }
  SendbinHarness(const SendbinHarness&) = delete;
  SendbinHarness& operator=(const SendbinHarness&) = delete;

  void add_pass(PassKeys pass) { passes_.push_back(std::move(pass)); }

  // Runs `program` (sendbin by default) to its end; returns the exit code.
  // Afterwards the receiver has read everything the program sent.
  int run(const Program& program);

  Console& console() { return console_; }
  const Screen& screen() const { return console_.screen(); }
  MemoryTerminal& terminal() { return terminal_; }
  ScriptedReceiver& receiver() { return receiver_; }

  // The screen in the pause after pass k (1-based), and at the handshake
  // (index 0: the first wait of the program, during attempt 1).
  const Screen& after_pass(std::size_t k) const { return snapshots_.at(k); }
  std::size_t passes_seen() const { return snapshots_.size() - 1; }
  // The link's waiting_count at those moments (-1 before the link is open).
  int waiting_after_pass(std::size_t k) const { return waiting_.at(k); }
  // The screen when the first key of pass k was typed.
  const Screen& at_key_press(std::size_t k) const { return press_screens_.at(k); }
  // Clock times of the idle rounds of the "Any key to continue" waits.
  const std::vector<Nanos>& any_key_rounds() const { return any_key_rounds_; }
  bool ran_out_of_input() const { return ran_out_; }
  // CPU time of the process and wall time over the idle stretch before a
  // pass's later keys.
  std::chrono::microseconds idle_cpu() const { return idle_cpu_.load(); }
  std::chrono::microseconds idle_wall() const { return idle_wall_.load(); }

  // What the program put on the line after the handshake.
  std::string message_bytes() {
    const std::string all = receiver_.received();
    const std::size_t handshake = static_cast<std::size_t>(receiver_.attempts()) * attempt_bytes().size();
    return all.size() >= handshake ? all.substr(handshake) : std::string{};
  }

 private:
  void on_idle();

  PtyPair pty_;
  ScriptedReceiver receiver_;
  SteadyClock clock_;
  MemoryTerminal terminal_;
  Console console_;
  Runtime runtime_;

  std::deque<PassKeys> passes_;
  std::vector<Screen> snapshots_;
  std::vector<int> waiting_;
  std::vector<Screen> press_screens_{Screen{}};
  std::vector<Nanos> any_key_rounds_;
  bool pass_pending_ = false;  // keys of a pass queued, not all taken yet
  int rounds_ = 0;
  bool ran_out_ = false;
  bool break_typed_ = false;
  std::atomic<bool> timed_out_{false};
  std::string copy_text_;  // the last row a copy of the received line writes
  Screen last_round_;
  void start_later_keys(const PassKeys& pass);
  std::atomic<bool> later_pending_{false};
  std::thread later_thread_;
  std::atomic<std::chrono::microseconds> idle_cpu_{std::chrono::microseconds{0}};
  std::atomic<std::chrono::microseconds> idle_wall_{std::chrono::microseconds{0}};
};

// CPU time (user and system) of the whole process so far.
inline std::chrono::microseconds process_cpu_time() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return us(u.ru_utime) + us(u.ru_stime);
}

// Once the program has taken the keys queued so far, lets it wait for the
// given time, then types the later keys. Runs on its own thread, so that it
// works also when the program never blocks (and so never reaches the hook).
inline void SendbinHarness::start_later_keys(const PassKeys& pass) {
  later_pending_ = true;
  later_thread_ = std::thread([this, keys = pass.later_keys, after = pass.later_after] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (terminal_.queued_keys() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto cpu_before = process_cpu_time();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(after);  // the idle stretch being measured
    idle_cpu_ = process_cpu_time() - cpu_before;
    idle_wall_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wall_before);
    later_pending_ = false;
    for (const Text& k : keys) terminal_.push_key(k);
  });
}

inline int SendbinHarness::run(const Program& program) {
  // A run that does not end in time (waiting for keys the test never
  // types, say) is ended by the break key, wherever it waits.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(240), [&] { return ended; })) {
      timed_out_ = true;
      terminal_.push_break();
    }
  });
  const int code = run_program(runtime_, program);
  {
    std::lock_guard lock(mu);
    ended = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_FALSE(timed_out_) << "sendbin run took too long; ended it with the break key";
  if (later_thread_.joinable()) later_thread_.join();
  pty_.hang_up();
  EXPECT_TRUE(receiver_.wait_until_drained()) << "the receiver did not see the line hang up";
  return code;
}

inline void SendbinHarness::on_idle() {
  if (later_pending_ || timed_out_) return;
  if (terminal_.queued_keys() != 0) return;
  const Screen& s = console_.screen();
  if (snapshots_.empty() || pass_pending_) {
    snapshots_.push_back(s);
    waiting_.push_back(runtime_.link ? runtime_.link->waiting_count() : -1);
    pass_pending_ = false;
    rounds_ = 0;
  }
  // In the "Any key to continue" wait the cursor stands at column 1 right
  // under a copy of the received line; in the pause after sending it stands
  // under the display line or after " Data ".
  const bool any_key_wait = screen_shows(s, "Any key to continue") && s.cursor.col == 1 && s.cursor.row > 1 &&
                            s.row_text(s.cursor.row - 1).starts_with(copy_text_);
  // A round is one more copy written; the wait may also return early.
  const bool new_round = any_key_wait && (s.cursor != last_round_.cursor || s.scrolls != last_round_.scrolls);
  if (new_round) {
    any_key_rounds_.push_back(console_.now());
    last_round_ = s;
  }
  if (passes_.empty()) {
    // After a break key the program ends at its next write or key read.
    if (any_key_wait && !break_typed_) {
      ran_out_ = true;
      terminal_.push_break();
    }
    return;
  }
  if (passes_.front().any_key_after > 0) {
    if (!any_key_wait) return;
    if (new_round) ++rounds_;
    if (rounds_ <= passes_.front().any_key_after) return;
  }
  press_screens_.push_back(s);
  for (const Text& k : passes_.front().keys) {
    if (k == kBreakKey) {
      terminal_.push_break();
      break_typed_ = true;
    } else {
      terminal_.push_key(k);
    }
  }
  if (!passes_.front().later_keys.empty()) start_later_keys(passes_.front());
  passes_.pop_front();
  pass_pending_ = true;
}

}  // namespace jupiter::sendbin_testing
