// hexread in a real terminal (tmux, 80x25) against jupiter-sim: the items in
// light blue on the visible screen are the bytes the simulator sent, in
// order; Esc and Ctrl-C end it with exit code 0; the simulator received
// nothing; the terminal is left as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <sstream>

#include "support/capture.hpp"
#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

const std::string kTitle = "Read HEX data from Jupiter module";

using testing::capture_bytes;
using testing::capture_path;

// The items of rows `first`..`last` as byte values; false if a word is not
// one or two upper-case hexadecimal digits.
bool parse_items(const PaneScreen& screen, int first, int last, std::string& bytes) {
  for (int row = first; row <= last; ++row) {
    std::istringstream words(screen.text(row));
    for (std::string w; words >> w;) {
      if (w.size() > 2 || w.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
      if (w.size() == 2 && w[0] == '0') return false;  // no leading zeros
      bytes.push_back(static_cast<char>(std::stoi(w, nullptr, 16)));
    }
  }
  return true;
}

// Rows of items: each non-blank cell in colour 9, each row starting with an
// item, and every row but the last ending where the next item would not
// have fitted (the line-fit rule: no item split, no item moved early).
void expect_item_rows(const PaneScreen& screen, int first, int last) {
  for (int row = first; row <= last; ++row) {
    const std::string text = screen.text(row);
    const std::string colors = screen.colors(row);
    for (int col = 1; col <= kCols; ++col) {
      if (text[static_cast<std::size_t>(col - 1)] != ' ') {
        EXPECT_EQ(colors[static_cast<std::size_t>(col - 1)], '9') << "row " << row << " column " << col;
      }
    }
    EXPECT_NE(text[0], ' ') << "row " << row << " starts with an item";
    if (row < last) {
      const std::size_t used = text.find_last_not_of(' ') + 1 + 2;  // the last item's two blanks
      const std::string next = screen.text(row + 1);
      const std::size_t next_item = next.find(' ') + 2;
      EXPECT_GT(used + next_item, static_cast<std::size_t>(kCols)) << "row " << row << " ends early";
    }
  }
}

struct LogEvents {
  int received = 0;  // mode switches, messages and garbage the simulator got
  int starts = 0;
};

LogEvents read_log(const std::string& path) {
  LogEvents e;
  e.starts = static_cast<int>(sim_log_lines(path, "start").size());
  for (const char* event : {"mode_switch", "message", "garbage"}) {
    e.received += static_cast<int>(sim_log_lines(path, event).size());
  }
  return e;
}

// The last row holding an item below the title, or 0.
int last_item_row(const PaneScreen& s) {
  int last = 0;
  for (int row = 3; row <= kRows; ++row) {
    const std::string colors = s.colors(row);
    if (colors.find('9') != std::string::npos) last = row;
  }
  return last;
}

TEST(HexreadE2E, ShowsTheReplayedCaptureInOrderAndEndsOnEsc) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  if (::access(capture_path().c_str(), R_OK) != 0) GTEST_SKIP() << "receiver capture not found at " << capture_path();
  TempDir logs;
  const std::string log = (logs / "sim.jsonl").string();
  // 100 bytes a second: slow enough that the screen does not scroll (for
  // some five seconds) before the test has looked at it.
  WrappedRun run(sim_run({"--start-binary", "--rate", "100", "--replay", capture_path(), "--log", log}, "hexread"));

  const PaneScreen before = run.pane.wait_for([](const PaneScreen& s) { return last_item_row(s) >= 4; });
  ASSERT_GE(last_item_row(before), 4) << before.dump();
  run.pane.send_keys({"Escape"});
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();

  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(s.text(1), kTitle + std::string(kCols - kTitle.size(), ' ')) << s.dump();
  EXPECT_EQ(s.colors(1), ink(s.text(1), '7'));
  EXPECT_EQ(s.text(2), std::string(kCols, ' '));
  const int last = last_item_row(s);
  ASSERT_GE(last, 4) << s.dump();
  expect_item_rows(s, 3, last);

  std::string shown;
  ASSERT_TRUE(parse_items(s, 3, last, shown)) << s.dump();
  const std::string sent = capture_bytes().value();
  ASSERT_GE(shown.size(), 20U);
  EXPECT_NE((sent + sent).find(shown), std::string::npos)
      << "the items are not a run of the capture's bytes in order, each once";

  // The simulator's summary starts on the row after the last item: the
  // terminal got its cursor back on a fresh row.
  EXPECT_TRUE(s.text(last + 1).starts_with("jupiter-sim: received on")) << s.dump();
  const LogEvents events = read_log(log);
  EXPECT_EQ(events.starts, 1);
  EXPECT_EQ(events.received, 0) << "hexread sends nothing";

  EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
  const int done = s.find_row(WrappedRun::kDone);
  ASSERT_GT(done, 0);
  EXPECT_EQ(s.at(done, 1).fg, -1) << "colours not reset after the end";
  EXPECT_EQ(s.at(done, 1).bg, -1);
}

// Ctrl-C is the break request: with bytes coming in it ends the program at
// the next item written or key read, with no message and exit code 0.
TEST(HexreadE2E, CtrlCEndsWhileBytesComeIn) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  TempDir logs;
  const std::string log = (logs / "sim.jsonl").string();
  WrappedRun run(sim_run({"--start-binary", "--rate", "40", "--log", log}, "hexread"));
  const PaneScreen before = run.pane.wait_for([](const PaneScreen& s) { return last_item_row(s) >= 3; });
  ASSERT_GE(last_item_row(before), 3) << before.dump();
  run.pane.send_keys({"C-c"});
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_FALSE(s.contains("Error")) << s.dump();
  EXPECT_EQ(s.text(1).substr(0, kTitle.size()), kTitle);
  EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
  EXPECT_EQ(read_log(log).received, 0);
}

// Ctrl-C with nothing coming from the receiver ends the program at once.
TEST(HexreadE2E, CtrlCEndsAnIdleProgram) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  WrappedRun run(sim_run({"--start-binary", "--quiet-binary"}, "hexread"));
  const PaneScreen before = run.pane.wait_for_text(kTitle);
  ASSERT_TRUE(before.contains(kTitle)) << before.dump();
  run.pane.send_keys({"C-c"});
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(last_item_row(s), 0) << "nothing was shown";
  EXPECT_TRUE(s.text(3).starts_with("jupiter-sim: received on")) << s.dump();
  EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
}

// hexread --save to a FIFO that no process reads, or whose reader reads
// nothing: the screen is drawn and goes on, and one SIGTERM ends the
// program with the terminal restored; the bytes the FIFO did not take are
// reported on standard error, with exit code 74.
TEST(HexreadE2E, SaveToAFifoThatTakesNothingEndsOnOneSigterm) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader that reads nothing" : "no reader");
    TempDir dir;
    const std::string fifo = (dir / "rx.fifo").string();
    const std::string pid_file = (dir / "pid").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader_fd = -1;
    if (reader) {
      reader_fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader_fd, 0);
      ASSERT_GT(::fcntl(reader_fd, F_SETPIPE_SZ, 4096), 0);
    }
    // hexread in place of a shell that tells its process id.
    const std::string inner = "echo $$ > " + shell_quote(pid_file) + "; exec " + shell_quote(bin("hexread")) +
                              " --save " + shell_quote(fifo);
    WrappedRun run(shell_quote(bin("jupiter-sim")) + " --start-binary --interval 0.1 --rate 4800 run /bin/sh -c " + shell_quote(inner));
    const PaneScreen shown = run.pane.wait_for([](const PaneScreen& s) { return last_item_row(s) >= 3; });
    ASSERT_GE(last_item_row(shown), 3) << "bytes are shown while the FIFO takes nothing\n" << shown.dump();
    if (reader) {
      // The pipe is full: it has taken nothing more for a second while the
      // receiver went on sending, so bytes wait in the program's backlog.
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      int queued = 0;
      int last = -1;
      auto same_since = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() < deadline) {
        if (::ioctl(reader_fd, FIONREAD, &queued) != 0) queued = 0;
        const auto now = std::chrono::steady_clock::now();
        if (queued != last) {
          last = queued;
          same_since = now;
        } else if (queued > 0 && now - same_since > 1s) {
          break;
        }
        std::this_thread::sleep_for(20ms);  // polling the pipe's fill, not a synchronisation
      }
      ASSERT_GT(queued, 4096 - 128) << "the pipe never filled";
    }
    const pid_t pid = std::stoi(read_file(pid_file));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const PaneScreen s = run.wait_done();
    if (reader_fd >= 0) ::close(reader_fd);
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
    EXPECT_EQ(run.exit_code(), 74);
    EXPECT_TRUE(s.contains("hexread: cannot write " + fifo + ": ")) << s.dump();
    EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
  }
}

// hexread --save FILE ended before a byte came, by Esc, Ctrl-C or SIGTERM:
// the file it made is there while it runs and gone at the end.
TEST(HexreadE2E, SaveFileMadeAndNeverWrittenIsGoneAtTheEnd) {
  if (!have_bin("hexread") || !have_bin("jupiter-sim")) GTEST_SKIP() << "hexread or jupiter-sim not built";
  for (const std::string end : {"Escape", "C-c", "SIGTERM"}) {
    SCOPED_TRACE(end);
    TempDir dir;
    const std::string save = (dir / "rx.raw").string();
    const std::string pid_file = (dir / "pid").string();
    const std::string inner = "echo $$ > " + shell_quote(pid_file) + "; exec " + shell_quote(bin("hexread")) +
                              " --save " + shell_quote(save);
    WrappedRun run(shell_quote(bin("jupiter-sim")) + " --start-binary --quiet-binary run /bin/sh -c " +
                   shell_quote(inner));
    const PaneScreen shown = run.pane.wait_for_text(kTitle);
    ASSERT_TRUE(shown.contains(kTitle)) << shown.dump();
    EXPECT_TRUE(std::filesystem::exists(save)) << "the file is made at the start";
    if (end == "SIGTERM") {
      ASSERT_EQ(::kill(std::stoi(read_file(pid_file)), SIGTERM), 0);
    } else {
      run.pane.send_keys({end});
    }
    const PaneScreen s = run.wait_done();
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(last_item_row(s), 0) << "no byte came\n" << s.dump();
    EXPECT_FALSE(std::filesystem::exists(save)) << "nothing left behind";
    EXPECT_EQ(run.stty_before(), run.stty_after()) << "terminal settings not restored";
  }
}

// No device behind COM1: the title, then the report of error 68; the exit
// code is the error number and the terminal is restored.
TEST(HexreadE2E, MissingDeviceReportsError68) {
  if (!have_bin("hexread")) GTEST_SKIP() << "hexread not built";
  WrappedRun run("COM1=/dev/jupiter-no-such-device " + shell_quote(bin("hexread")));
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 68);
  EXPECT_TRUE(s.text(1).starts_with(kTitle)) << s.dump();
  EXPECT_TRUE(s.text(4).starts_with("Error 68 at pgm-ctr: ")) << s.dump();
  EXPECT_TRUE(s.text(5).starts_with("hexread: error 68: the serial port cannot be opened: /dev/jupiter-no-such-device"))
      << "the reason on standard error, on the row after the report\n" << s.dump();
  EXPECT_GT(s.find_row(WrappedRun::kDone), 5) << "the shell continues after the reason";
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

// Without a terminal to draw on, the programs refuse to start: a message on
// standard error, nothing on standard output, exit code 1.
TEST(ProgramsE2E, NoTerminalIsRefusedWithExitCode1) {
  for (const char* program : {"hexread", "setnmea", "sendbin"}) {
    if (!have_bin(program)) GTEST_SKIP() << program << " not built";
    TempDir dir;
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    const int status = std::system((shell_quote(bin(program)) + " < /dev/null > " + shell_quote(out) + " 2> " +
                                    shell_quote(err))
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status)) << program;
    EXPECT_EQ(WEXITSTATUS(status), 1) << program;
    EXPECT_EQ(read_file(out), "") << program;
    EXPECT_EQ(read_file(err), std::string(program) + ": the screen and keyboard must be a terminal\n");
  }
}

}  // namespace
}  // namespace jupiter::e2e
