// PtyHost: a pseudo-terminal pair whose master side is a libvterm terminal.
//
// The program under test gets the slave as its terminal. Everything it
// writes is read from the master by a thread and fed into libvterm, which
// also answers the program's queries (the cursor-position report) through
// the master, as a real terminal would. The test types keys by writing to
// the master, reads the emulated screen cell by cell, and calls sync() to
// wait until everything written so far has been shown. stop_reading() makes
// it a terminal that has stopped reading (a stalled connection): the pty's
// buffers fill and the program's writes find no room.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_pair.hpp"

namespace jupiter::test {

struct ShownCell {
  char32_t ch = ' ';  // an empty cell reads as a blank
  int fg = -1;        // palette index, -1 for the terminal's default
  int bg = -1;
  bool blink = false;
};

// A cell of a libvterm screen, rows and columns from 1.
inline ShownCell shown_cell(VTermScreen* screen, int row, int col) {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &c);
  ShownCell s;
  s.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  s.fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) || !VTERM_COLOR_IS_INDEXED(&c.fg) ? -1 : c.fg.indexed.idx;
  s.bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) || !VTERM_COLOR_IS_INDEXED(&c.bg) ? -1 : c.bg.indexed.idx;
  s.blink = c.attrs.blink != 0;
  return s;
}

class PtyHost {
 public:
  PtyHost(int rows, int cols, bool answer_reports = true)
      : rows_(rows), cols_(cols), answer_(answer_reports), pty_(window(rows, cols)) {
    if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &PtyHost::on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.bell = &PtyHost::on_bell;
    callbacks_.sb_pushline = &PtyHost::on_pushline;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
    reader_ = std::thread([this] { run(); });
  }

  ~PtyHost() {
    command('q');
    reader_.join();
    vterm_free(vt_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;

  int slave() const { return pty_.slave(); }
  int master() const { return pty_.master(); }

  // Closes the test's own slave descriptor (after handing it to a child).
  void close_slave() { pty_.close_slave(); }

  // Shows `bytes` as if written before the program started.
  void preload(const std::string& bytes) {
    std::lock_guard lock(mu_);
    vterm_input_write(vt_, bytes.data(), bytes.size());
  }

  // Keys typed on the terminal.
  void type(const std::string& bytes) {
    if (support::write_all(master(), bytes, support::deadline_in(std::chrono::seconds(20))) != 0) {
      throw std::runtime_error("write to pty master");
    }
  }

  // The master is no longer read until resume_reading().
  void stop_reading() {
    command('s');
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return reading_ == false; });
  }
  void resume_reading() { command('r'); }

  // Bytes written by the program that the master has not read yet, once
  // reading stopped.
  int unread() const {
    int n = 0;
    ::ioctl(master(), FIONREAD, &n);
    return n;
  }

  void set_answer_reports(bool on) {
    std::lock_guard lock(mu_);
    answer_ = on;
  }

  // Waits until everything written to `fd` (the slave, or the slave of a
  // child) so far has reached the emulator: a marker that libvterm ignores
  // goes through the same line and is waited for.
  void sync(int fd = -1) {
    if (fd < 0) fd = slave();
    const std::string tag = "jupiter-sync-" + std::to_string(++sync_number_);
    const std::string marker = "\x1b]5379;" + tag + "\x1b\\";
    if (::write(fd, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) {
      throw std::runtime_error("sync write");
    }
    wait_for_raw(marker, std::chrono::seconds(20));
  }

  // Waits until `text` appears in the raw output; false on time-out.
  bool wait_for_raw(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return raw_.find(text) != std::string::npos; });
  }

  // Everything written on the line so far, sync markers removed.
  std::string raw() {
    std::lock_guard lock(mu_);
    std::string s = raw_;
    for (std::size_t p; (p = s.find("\x1b]5379;")) != std::string::npos;) {
      const std::size_t e = s.find("\x1b\\", p);
      s.erase(p, e == std::string::npos ? std::string::npos : e + 2 - p);
    }
    return s;
  }

  ShownCell cell(int row, int col) {
    std::lock_guard lock(mu_);
    return shown_cell(screen_, row, col);
  }

  // The characters of a terminal row (columns 1..n).
  std::u32string row_text(int row, int n = -1) {
    if (n < 0) n = cols_;
    std::u32string s;
    for (int c = 1; c <= n; ++c) s.push_back(cell(row, c).ch);
    return s;
  }

  // 1-based cursor position.
  std::pair<int, int> cursor() {
    std::lock_guard lock(mu_);
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
  }

  int bells() {
    std::lock_guard lock(mu_);
    return bells_;
  }

  std::vector<std::u32string> scrollback() {
    std::lock_guard lock(mu_);
    return scrollback_;
  }

  void resize(int rows, int cols) {
    {
      std::lock_guard lock(mu_);
      rows_ = rows;
      cols_ = cols;
      vterm_set_size(vt_, rows, cols);
    }
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master(), TIOCSWINSZ, &ws);
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // `observer` runs on the reader thread each time a piece of output has
  // reached the emulator, with the emulator locked: it sees the screen the
  // moment it changes (a latency measurement reads it there).
  void set_observer(std::function<void(VTermScreen*)> observer) {
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
  }

 private:
  static void on_output(const char* s, std::size_t len, void* user) {
    auto* self = static_cast<PtyHost*>(user);
    if (!self->answer_) return;
    [[maybe_unused]] ssize_t r = ::write(self->master(), s, len);
  }
  static int on_bell(void* user) {
    ++static_cast<PtyHost*>(user)->bells_;
    return 1;
  }
  static int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
    std::u32string line;
    for (int i = 0; i < cols; ++i) line.push_back(cells[i].chars[0] == 0 ? U' ' : static_cast<char32_t>(cells[i].chars[0]));
    static_cast<PtyHost*>(user)->scrollback_.push_back(line);
    return 1;
  }

  void command(char c) {
    [[maybe_unused]] ssize_t r = ::write(stop_[1], &c, 1);
  }

  void run() {
    char buf[4096];
    bool reading = true;
    for (;;) {
      pollfd fds[2] = {{stop_[0], POLLIN, 0}, {master(), static_cast<short>(reading ? POLLIN : 0), 0}};
      if (::poll(fds, reading ? 2 : 1, -1) < 0) continue;
      if (fds[0].revents != 0) {
        char c = 0;
        if (::read(stop_[0], &c, 1) != 1 || c == 'q') return;
        reading = c == 'r';
        std::lock_guard lock(mu_);
        reading_ = reading;
        cv_.notify_all();
        continue;
      }
      if (!reading) continue;
      fds[0] = fds[1];
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(master(), buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(mu_);
          raw_.append(buf, static_cast<std::size_t>(n));
          vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
          if (observer_) observer_(screen_);
          cv_.notify_all();
          continue;
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        // No slave open at the moment (a child has not opened it yet or has
        // ended): look again shortly.
        pollfd s{stop_[0], POLLIN, 0};
        ::poll(&s, 1, 10);
      }
    }
  }

  int rows_;
  int cols_;
  bool answer_;
  static winsize window(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    return ws;
  }

  support::PtyPair pty_;
  int stop_[2] = {-1, -1};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string raw_;
  int bells_ = 0;
  std::vector<std::u32string> scrollback_;
  std::function<void(VTermScreen*)> observer_;
  int sync_number_ = 0;
  bool reading_ = true;
  std::thread reader_;
};

}  // namespace jupiter::test
