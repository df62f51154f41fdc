#include "tty/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "tty/raw_mode.hpp"

namespace jupiter::tty {
namespace {

std::atomic<int> g_end{0};  // the first end signal's number, 0 for none
std::atomic<int> g_winch{0};
std::atomic<int> g_cont{0};
int g_wake_fd = -1;  // write end of the self-pipe
std::terminate_handler g_prev_terminate = nullptr;

// Room for the crash handlers when the fault was a stack overflow; memory
// the process only touches if that happens.
alignas(16) char g_altstack[64 * 1024];

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Signals whose default action ends the process, apart from the end and
// crash signals and the real-time ones.
constexpr int kOtherFatalSignals[] = {SIGPIPE, SIGUSR1,   SIGUSR2,   SIGALRM, SIGXCPU, SIGXFSZ, SIGPROF,
                                      SIGVTALRM, SIGSYS, SIGTRAP, SIGSTKFLT, SIGPWR,  SIGIO};

void wake() {
  if (g_wake_fd < 0) return;
  const char b = 1;
  [[maybe_unused]] const ssize_t r = ::write(g_wake_fd, &b, 1);  // a full pipe already wakes
}

void set_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

// Ends the process as `sig` with its default action would.
[[noreturn]] void die_by(int sig) {
  set_default(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the default action did not end it
}

void on_end(int sig) {
  const int saved_errno = errno;
  if (g_end.exchange(sig) != 0) {
    // Asked twice: the program did not end by itself, so end it now.
    RawMode::restore_from_signal();
    die_by(sig);
  }
  wake();
  errno = saved_errno;
}

void on_winch(int) {
  const int saved_errno = errno;
  g_winch = 1;
  wake();
  errno = saved_errno;
}

void on_cont(int) {
  const int saved_errno = errno;
  RawMode::resume_from_signal();
  g_cont = 1;
  wake();
  errno = saved_errno;
}

void on_tstp(int) {
  const int saved_errno = errno;
  RawMode::suspend_from_signal();
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stops here until continued
  ::sigaction(SIGTSTP, &mine, nullptr);
  RawMode::resume_from_signal();
  g_cont = 1;
  wake();
  errno = saved_errno;
}

void on_fatal(int sig) {
  RawMode::restore_from_signal();
  die_by(sig);
}


void on_terminate() {
  RawMode::restore_from_signal();
  if (g_prev_terminate != nullptr) g_prev_terminate();
  std::abort();
}

}  // namespace

std::unique_ptr<TtySignals> TtySignals::install() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<TtySignals> s(new TtySignals(fds[0], fds[1]));
  g_end = 0;
  g_winch = 0;
  g_cont = 0;
  g_wake_fd = fds[1];

  stack_t old{};
  if (::sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE) != 0) {
    stack_t st{};
    st.ss_sp = g_altstack;
    st.ss_size = sizeof g_altstack;
    s->own_altstack_ = ::sigaltstack(&st, nullptr) == 0;
  }

  // Room for every signal's old action at once: grown one by one, the list
  // would leave its smaller copies behind in the heap.
  s->old_.reserve(static_cast<std::size_t>(SIGRTMAX) + 1);
  for (int sig : kEndSignals) s->set(sig, on_end, 0);
  s->set(SIGWINCH, on_winch, SA_RESTART);
  s->set(SIGCONT, on_cont, SA_RESTART);
  s->set(SIGTSTP, on_tstp, SA_RESTART);
  const int fatal_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
  for (int sig : kCrashSignals) s->set(sig, on_fatal, fatal_flags);
  // Only where the default action holds: a signal that is ignored, or that
  // someone handles, does not end the process.
  const auto set_if_default = [&](int sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) {
      s->set(sig, on_fatal, fatal_flags);
    }
  };
  for (int sig : kOtherFatalSignals) set_if_default(sig);
  // The C library keeps the lowest real-time signals for itself; SIGRTMIN
  // is the first one left to programs.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) set_if_default(sig);

  g_prev_terminate = std::set_terminate(on_terminate);
  s->old_terminate_ = g_prev_terminate;
  return s;
}

TtySignals::TtySignals(int wake_r, int wake_w) : wake_r_(wake_r), wake_w_(wake_w) {}

TtySignals::~TtySignals() {
  std::set_terminate(old_terminate_);
  g_prev_terminate = nullptr;
  for (auto it = old_.rbegin(); it != old_.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
  if (own_altstack_) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  g_wake_fd = -1;
  ::close(wake_r_);
  ::close(wake_w_);
}

void TtySignals::set(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  struct sigaction old {};
  if (::sigaction(sig, &sa, &old) == 0) old_.emplace_back(sig, old);
}

void TtySignals::drain() {
  char buf[64];
  while (::read(wake_r_, buf, sizeof buf) > 0) {
  }
}

bool TtySignals::end_requested() const { return g_end.load() != 0; }

int TtySignals::end_signal() const { return g_end.load(); }
bool TtySignals::take_resized() { return g_winch.exchange(0) != 0; }
bool TtySignals::take_continued() { return g_cont.exchange(0) != 0; }

}  // namespace jupiter::tty
