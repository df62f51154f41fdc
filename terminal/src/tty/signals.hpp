// TtySignals: the signals a TtyTerminal takes over while it is open, and the
// self-pipe through which they wake the one blocking wait.
//
// - SIGTERM, SIGHUP, SIGINT, SIGQUIT: the first sets end_requested() and
//   wakes the wait; the program then ends the normal way. A second one gives
//   the terminal back at once and lets the signal take its course. The
//   handlers are installed without SA_RESTART, so a system call they
//   interrupt returns EINTR instead of going on waiting; nothing depends on
//   that, though: every wait of the terminal polls the self-pipe and no
//   terminal read or write blocks.
// - SIGWINCH, SIGCONT: noted (take_resized, take_continued) and a wake.
// - SIGTSTP: the terminal's mode is given back while stopped and taken again
//   after the continue.
// - Every other signal whose default action ends the process (the crash
//   signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; SIGPIPE, SIGUSR1,
//   SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGPROF, SIGVTALRM, SIGSYS, SIGTRAP,
//   SIGSTKFLT, SIGPWR, SIGIO and the real-time signals): the terminal is
//   given back, then the signal is raised again with its default action, so
//   the process ends as that signal would have ended it. One that was
//   ignored or handled when the terminal was opened is left alone (the crash
//   signals excepted). std::terminate gives the terminal back too.
// SIGKILL and SIGSTOP cannot be caught: they leave the mode as it is, and
// nothing else (no descriptor flag the shell shares) is left changed.
//
// Invariant: at most one TtySignals exists; the previous dispositions (and
// the terminate handler and alternate signal stack) are put back by its
// destructor.
#pragma once

#include <signal.h>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace jupiter::tty {

class TtySignals {
 public:
  // Installs the handlers; nullptr if the self-pipe cannot be made.
  static std::unique_ptr<TtySignals> install();
  ~TtySignals();
  TtySignals(const TtySignals&) = delete;
  TtySignals& operator=(const TtySignals&) = delete;

  // Readable after any of the signals above arrived.
  int wake_fd() const { return wake_r_; }
  // Empties the self-pipe (after poll said it is readable).
  void drain();

  bool end_requested() const;
  // The signal that asked for the end, 0 while none did.
  int end_signal() const;
  bool take_resized();
  bool take_continued();

 private:
  TtySignals(int wake_r, int wake_w);
  void set(int sig, void (*handler)(int), int flags);

  int wake_r_;
  int wake_w_;
  std::vector<std::pair<int, struct sigaction>> old_;
  std::terminate_handler old_terminate_ = nullptr;
  bool own_altstack_ = false;
};

}  // namespace jupiter::tty
