// Every way a program ends leaves the terminal's mode as it was: the probe
// program runs on a pty as its controlling terminal, in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "rig.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;

class Probe {
 public:
  // With `own_session` the pty becomes the probe's controlling terminal, as
  // a shell's terminal is; without, the probe gets a process group of its
  // own in this session (a stop signal is ignored in an orphaned group).
  // `ignored`: a signal the probe starts with ignored, as a parent may hand
  // it down.
  Probe(PtyHost& host, const std::string& mode, bool own_session = true, int ignored = 0) : host_(host) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string path = std::string(JUPITER_BIN_DIR) + "/term_probe";
    std::vector<std::string> env_strings = {"TERM=xterm", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string mode_arg = mode;
    char* argv[] = {const_cast<char*>("term_probe"), mode_arg.data(), nullptr};
    const int slave = host.slave();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (own_session) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
      } else {
        ::setpgid(0, 0);
      }
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(p[1], 3);  // dup2 clears close-on-exec on the copy
      if (ignored != 0) ::signal(ignored, SIG_IGN);  // stays ignored across exec
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(p[1]);
    report_ = p[0];
  }

  ~Probe() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(report_);
  }

  // Waits for a line from the probe on descriptor 3.
  bool told(const std::string& what, std::chrono::seconds timeout = 20s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.find(what + "\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{report_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(report_, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The wait status once the probe has ended or stopped; none on time-out.
  std::optional<int> status(bool stopped_too = false, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG | (stopped_too ? WUNTRACED : 0));
      if (r == pid_) {
        if (!WIFSTOPPED(st)) reaped_ = true;
        return st;
      }
      std::this_thread::sleep_for(5ms);  // polling the child's state, not a synchronisation
    }
    return std::nullopt;
  }

  void signal(int sig) { ::kill(pid_, sig); }

 private:
  PtyHost& host_;
  pid_t pid_ = -1;
  int report_ = -1;
  bool reaped_ = false;
};

termios mode_of(PtyHost& host) {
  termios t{};
  ::tcgetattr(host.slave(), &t);
  return t;
}

bool is_raw(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_iflag & (ICRNL | IXON)) == 0 && t.c_cc[VMIN] == 0 &&
         t.c_cc[VTIME] == 0;
}

enum class How { key, ctrl_c, signal, signal_twice };

struct EndCase {
  const char* name;
  const char* mode;
  How how;
  int sig;         // for How::signal*
  bool exited;     // exit code (else: killed by a signal)
  int code;        // exit code or signal number
  const char* tail;  // what the terminal gets last
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class TtyRestore : public ::testing::TestWithParam<EndCase> {};

// A scroll region is set on the terminal: after `host` has shown everything,
// a line feed on row 25 scrolls rows 1-25 only, and the cursor stays there.
bool region_set(PtyHost& host) {
  const std::string probe = "\x1b[25;1H\n";
  if (::write(host.slave(), probe.data(), probe.size()) != static_cast<ssize_t>(probe.size())) return true;
  host.sync();
  return host.cursor().first == 25;
}

// What a frame cut short between setting a scroll region and resetting it
// leaves on a terminal taller than 25 rows: every end must undo it.
constexpr const char* kCutFrame = "\x1b[1;25r";

TEST_P(TtyRestore, TerminalModeIsRestoredExactly) {
  const EndCase c = GetParam();
  PtyHost host(30, 80);
  host.preload(kCutFrame);
  const termios before = mode_of(host);
  Probe probe(host, c.mode);
  ASSERT_TRUE(probe.told("ready"));
  EXPECT_TRUE(is_raw(mode_of(host))) << "raw mode while running";

  switch (c.how) {
    case How::key:
      host.type("k");
      break;
    case How::ctrl_c:
      host.type("\x03");
      break;
    case How::signal:
      probe.signal(c.sig);
      break;
    case How::signal_twice:
      probe.signal(c.sig);
      ASSERT_TRUE(probe.told("asked"));
      probe.signal(c.sig);
      break;
  }
  const auto st = probe.status();
  ASSERT_TRUE(st.has_value()) << "the probe did not end";
  if (c.exited) {
    ASSERT_TRUE(WIFEXITED(*st)) << "status " << *st;
    EXPECT_EQ(WEXITSTATUS(*st), c.code);
  } else {
    ASSERT_TRUE(WIFSIGNALED(*st)) << "status " << *st;
    EXPECT_EQ(WTERMSIG(*st), c.code);
  }
  EXPECT_TRUE(same_termios(before, mode_of(host))) << "terminal mode not restored";
  host.sync();  // everything the probe wrote has been read
  // The line's output processing may add a CR before each LF.
  std::string raw = host.raw();
  std::erase(raw, '\r');
  std::string tail = c.tail;
  std::erase(tail, '\r');
  EXPECT_EQ(raw.substr(raw.size() - std::min(raw.size(), tail.size())), tail) << "the pen was not reset last";
  // The drawing stays on the terminal: no alternate screen, nothing cleared.
  EXPECT_EQ(host.row_text(1, 10), U"term_probe");
  EXPECT_EQ(raw.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[?47"), std::string::npos);
  EXPECT_FALSE(region_set(host)) << "a scroll region is left to the shell";
}

// The modes reset, then a line end: by finish() (the cursor at 3,5) and by a
// signal handler alike.
constexpr const char* kClean = "\x1b" "7\x1b[r\x1b" "8\x1b[0m\r\n";
constexpr const char* kEmergency = kClean;

INSTANTIATE_TEST_SUITE_P(
    EndPaths, TtyRestore,
    ::testing::Values(EndCase{"normal_end", "normal", How::key, 0, true, 0, kClean},
                      EndCase{"break_request", "break", How::ctrl_c, 0, true, 0, kClean},
                      EndCase{"sigterm", "signal", How::signal, SIGTERM, true, 0, kClean},
                      EndCase{"sighup", "signal", How::signal, SIGHUP, true, 0, kClean},
                      EndCase{"sigint", "signal", How::signal, SIGINT, true, 0, kClean},
                      EndCase{"sigquit", "signal", How::signal, SIGQUIT, true, 0, kClean},
                      EndCase{"exception_through_destructor", "exception", How::key, 0, true, 3, kClean},
                      EndCase{"uncaught_terminate", "terminate", How::key, 0, false, SIGABRT, kEmergency},
                      EndCase{"crash", "crash", How::key, 0, false, SIGSEGV, kEmergency},
                      EndCase{"second_sigterm", "stubborn", How::signal_twice, SIGTERM, false, SIGTERM, kEmergency},
                      // Every other signal whose default action ends the process.
                      EndCase{"sigpipe", "signal", How::signal, SIGPIPE, false, SIGPIPE, kEmergency},
                      EndCase{"sigusr1", "signal", How::signal, SIGUSR1, false, SIGUSR1, kEmergency},
                      EndCase{"sigusr2", "signal", How::signal, SIGUSR2, false, SIGUSR2, kEmergency},
                      EndCase{"sigalrm", "signal", How::signal, SIGALRM, false, SIGALRM, kEmergency},
                      EndCase{"sigxcpu", "signal", How::signal, SIGXCPU, false, SIGXCPU, kEmergency},
                      EndCase{"sigxfsz", "signal", How::signal, SIGXFSZ, false, SIGXFSZ, kEmergency},
                      EndCase{"sigprof", "signal", How::signal, SIGPROF, false, SIGPROF, kEmergency},
                      EndCase{"sigvtalrm", "signal", How::signal, SIGVTALRM, false, SIGVTALRM, kEmergency},
                      EndCase{"sigsys", "signal", How::signal, SIGSYS, false, SIGSYS, kEmergency},
                      EndCase{"sigtrap", "signal", How::signal, SIGTRAP, false, SIGTRAP, kEmergency},
                      EndCase{"sigpwr", "signal", How::signal, SIGPWR, false, SIGPWR, kEmergency},
                      EndCase{"sigrtmin", "signal", How::signal, SIGRTMIN, false, SIGRTMIN, kEmergency},
                      EndCase{"sigrtmax", "signal", How::signal, SIGRTMAX, false, SIGRTMAX, kEmergency}),
    [](const ::testing::TestParamInfo<EndCase>& param_info) { return std::string(param_info.param.name); });

TEST(TtyRestoreStop, StopGivesTheShellItsModeAndContinueTakesItBack) {
  PtyHost host(25, 80);
  const termios before = mode_of(host);
  Probe probe(host, "normal", false);
  ASSERT_TRUE(probe.told("ready"));
  probe.signal(SIGTSTP);
  const auto stopped = probe.status(true);
  ASSERT_TRUE(stopped.has_value());
  ASSERT_TRUE(WIFSTOPPED(*stopped));
  EXPECT_TRUE(same_termios(before, mode_of(host))) << "mode not restored while stopped";
  probe.signal(SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!is_raw(mode_of(host)) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(is_raw(mode_of(host))) << "raw mode not taken back";
  // Repainted after the continue: the drawing is there again.
  host.type("k");
  const auto st = probe.status();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
  EXPECT_TRUE(same_termios(before, mode_of(host)));
  EXPECT_EQ(host.row_text(1, 10), U"term_probe");
}

// Waits until the program's output no longer reaches the terminal: the
// master is not read and what waits on it stops growing.
bool output_stuck(PtyHost& host) {
  int last = -1;
  int same = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const int n = host.unread();
    same = n > 0 && n == last ? same + 1 : 0;
    if (same >= 10) return true;
    last = n;
    std::this_thread::sleep_for(20ms);  // watching the buffer fill, not a synchronisation
  }
  return false;
}

// Another program changed the terminal's VMIN and VTIME while the program
// ran (stty min 1 from elsewhere, or a serial port opened on the same
// terminal): its reads of typed keys must still not block, or no signal
// could end it.
TEST(TtyRestoreInput, EndSignalEndsTheProgramWhateverVminAndVtime) {
  struct Case {
    const char* name;
    cc_t vmin;
    cc_t vtime;
  };
  for (const Case& c : {Case{"min 1", 1, 0}, Case{"min 5", 5, 0}, Case{"min 1 time 50", 1, 50}}) {
    SCOPED_TRACE(c.name);
    PtyHost host(25, 80);
    const termios before = mode_of(host);
    Probe probe(host, "signal");
    ASSERT_TRUE(probe.told("ready"));
    termios t = mode_of(host);
    t.c_cc[VMIN] = c.vmin;
    t.c_cc[VTIME] = c.vtime;
    ASSERT_EQ(::tcsetattr(host.slave(), TCSANOW, &t), 0);
    host.type("xxxxxx");  // more than VMIN: a read that waits for VMIN more bytes after these never returns
    probe.signal(SIGTERM);
    const auto st = probe.status(false, 1s);
    ASSERT_TRUE(st.has_value()) << "SIGTERM did not end the program within 1 s";
    ASSERT_TRUE(WIFEXITED(*st)) << "status " << *st;
    EXPECT_EQ(WEXITSTATUS(*st), 0);
    EXPECT_TRUE(same_termios(before, mode_of(host))) << "terminal mode not restored";
  }
}

// A terminal that has stopped reading (flow control, a stalled connection):
// the program's output finds no room. An end signal still ends it within a
// second, with exit code 0 and the mode restored; any other fatal signal
// ends it as that signal, the mode restored as well.
TEST(TtyRestoreStalled, SignalsEndAProgramWhoseTerminalStoppedReading) {
  struct Case {
    const char* name;
    int sig;
    bool exited;  // exit code 0 (else: ended by the signal)
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM, true}, Case{"SIGHUP", SIGHUP, true}, Case{"SIGINT", SIGINT, true},
                        Case{"SIGUSR1", SIGUSR1, false}, Case{"SIGPIPE", SIGPIPE, false}}) {
    SCOPED_TRACE(c.name);
    PtyHost host(30, 80);
    host.preload(kCutFrame);
    const termios before = mode_of(host);
    Probe probe(host, "flood");
    ASSERT_TRUE(probe.told("ready"));
    host.stop_reading();
    ASSERT_TRUE(output_stuck(host));
    probe.signal(c.sig);
    const auto st = probe.status(false, 1s);
    ASSERT_TRUE(st.has_value()) << "the program did not end within 1 s";
    if (c.exited) {
      ASSERT_TRUE(WIFEXITED(*st)) << "status " << *st;
      EXPECT_EQ(WEXITSTATUS(*st), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(*st)) << "status " << *st;
      EXPECT_EQ(WTERMSIG(*st), c.sig);
    }
    EXPECT_TRUE(same_termios(before, mode_of(host))) << "terminal mode not restored";
    host.resume_reading();
    host.sync();
    EXPECT_FALSE(region_set(host)) << "a scroll region is left to the shell";
  }
}

// A signal that the program was started with ignored stays ignored: it
// neither ends the program nor touches the terminal.
TEST(TtyRestoreIgnored, AnIgnoredSignalStaysIgnored) {
  for (int sig : {SIGPIPE, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    PtyHost host(25, 80);
    Probe probe(host, "signal", true, sig);
    ASSERT_TRUE(probe.told("ready"));
    probe.signal(sig);  // discarded at once, as it is ignored
    EXPECT_TRUE(is_raw(mode_of(host)));
    probe.signal(SIGTERM);
    const auto st = probe.status();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "status " << *st;
  }
}

// The status row is cleared on the signal paths too: the end signal's
// normal end and the restore of any other fatal signal.
TEST(TtyRestoreStatus, SignalsClearTheStatusRow) {
  for (int sig : {SIGTERM, SIGUSR1}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    PtyHost host(30, 80);
    Probe probe(host, "status");
    ASSERT_TRUE(probe.told("ready"));
    ASSERT_TRUE(host.wait_for_raw("Ctrl-C ends it", 20s));
    host.sync();
    ASSERT_EQ(host.row_text(26, 14), U"term_probe sta");
    probe.signal(sig);
    ASSERT_TRUE(probe.status().has_value());
    host.sync();
    EXPECT_EQ(host.row_text(26), std::u32string(80, U' '));
  }
}

// SIGKILL cannot be caught: the mode stays raw, but nothing else the shell
// shares is left changed (the open file description's O_NONBLOCK above
// all, which would make the shell's own reads fail).
TEST(TtyRestoreKill, SigkillLeavesTheSharedDescriptionsFlagsAsTheyWere) {
  PtyHost host(25, 80);
  const int flags = ::fcntl(host.slave(), F_GETFL);
  Probe probe(host, "flood");
  ASSERT_TRUE(probe.told("ready"));
  host.stop_reading();
  ASSERT_TRUE(output_stuck(host));
  EXPECT_EQ(::fcntl(host.slave(), F_GETFL), flags) << "while the program writes to a stalled terminal";
  probe.signal(SIGKILL);
  const auto st = probe.status();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL);
  EXPECT_EQ(::fcntl(host.slave(), F_GETFL), flags) << "after SIGKILL";
  host.resume_reading();
}

}  // namespace
}  // namespace jupiter::test
