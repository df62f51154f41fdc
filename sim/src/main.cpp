// jupiter-sim: a Jupiter receiver on a pseudo-terminal.
//
// 1. Read the command line.
// 2. Block the signals it waits for (SIGINT, SIGTERM, SIGHUP, SIGCHLD) and
//    take them through a signalfd in the poll loop.
// 3. Open the line: a new pty (its slave kept open) or the --device; with
//    --link, a symbolic link to the pty is the name programs are given.
// 4. Without run: print COM1=PATH, answer until SIGINT, SIGTERM or SIGHUP
//    (or the line is dropped), print what was received, exit 0.
//    With run: start the program in this terminal with COM1 set, answer
//    until it ends, print what was received, exit with its exit code.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "event_log.hpp"
#include "jupiter/version.hpp"
#include "options.hpp"
#include "simulator.hpp"

using namespace jupiter::sim;

namespace {

constexpr int kUsageError = 2;
constexpr int kStartFailure = 1;

sigset_t waited_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  return set;
}

[[noreturn]] void exec_program(const Options& o, const Line& line, const sigset_t& old_mask) {
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (o.device.empty() && setenv("COM1", o.link.empty() ? line.path.c_str() : o.link.c_str(), 1) != 0) _exit(127);
  std::vector<char*> argv;
  for (const std::string& a : o.run) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  std::fprintf(stderr, "jupiter-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

// Writes `text` on standard output, giving up when it takes no bytes for
// two seconds: a summary must not keep a simulator that was told to end
// alive behind a pipe that no one reads.
void print_summary(const std::string& text) {
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    const int r = poll(&p, 1, 2000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, std::min<std::size_t>(text.size() - done, 512));
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto parsed = parse_options(argc, argv, error);
  if (!parsed) {
    std::fprintf(stderr, "jupiter-sim: %s\n", error.c_str());
    return kUsageError;
  }
  const Options& o = *parsed;
  if (o.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("jupiter-sim %s\n", jupiter::kVersion);
    return 0;
  }

  std::vector<std::string> replay;
  if (!o.replay_path.empty()) {
    auto pieces = load_replay(o.replay_path, error);
    if (!pieces) {
      std::fprintf(stderr, "jupiter-sim: --replay %s\n", error.c_str());
      return kUsageError;
    }
    replay = std::move(*pieces);
  }
  std::FILE* log_file = nullptr;
  if (!o.log_path.empty()) {
    log_file = std::fopen(o.log_path.c_str(), "we");
    if (log_file == nullptr) {
      std::fprintf(stderr, "jupiter-sim: cannot write %s: %s\n", o.log_path.c_str(), std::strerror(errno));
      return kStartFailure;
    }
  }

  const sigset_t waited = waited_signals();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &waited, &old_mask);
  signal(SIGPIPE, SIG_IGN);
  const int signal_fd = signalfd(-1, &waited, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) {
    std::fprintf(stderr, "jupiter-sim: signalfd: %s\n", std::strerror(errno));
    return kStartFailure;
  }

  Line line;
  if (!(o.device.empty() ? open_pty(line, o.baud, error) : open_device(line, o.device, o.baud, error))) {
    std::fprintf(stderr, "jupiter-sim: %s\n", error.c_str());
    return kStartFailure;
  }
  // --link: the name the programs are given, a symbolic link to the pty; an
  // existing file of another kind is not replaced.
  if (!o.link.empty()) {
    struct stat st {};
    if (::lstat(o.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "jupiter-sim: --link %s exists and is no symbolic link\n", o.link.c_str());
      return kStartFailure;
    }
    ::unlink(o.link.c_str());
    if (::symlink(line.path.c_str(), o.link.c_str()) != 0) {
      std::fprintf(stderr, "jupiter-sim: cannot link %s: %s\n", o.link.c_str(), std::strerror(errno));
      return kStartFailure;
    }
  }
  const std::string path = o.link.empty() ? line.path : o.link;
  EventLog log(log_file);
  Simulator sim(o, line, log, std::move(replay));

  if (o.run.empty()) {
    std::printf("COM1=%s\n", path.c_str());
    std::fflush(stdout);
    sim.run(
        signal_fd,
        [](const signalfd_siginfo& info) {
          return info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM || info.ssi_signo == SIGHUP;
        },
        true);
    sim.drain();
    print_summary("jupiter-sim: received on " + path + ":\n" + log.summary() + sim.unplug_summary());
    if (log_file != nullptr) std::fclose(log_file);
    if (!o.link.empty()) ::unlink(o.link.c_str());
    return 0;
  }

  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "jupiter-sim: fork: %s\n", std::strerror(errno));
    return kStartFailure;
  }
  if (child == 0) exec_program(o, line, old_mask);

  int status = 0;
  sim.run(
      signal_fd,
      [&](const signalfd_siginfo& info) {
        if (info.ssi_signo == SIGCHLD) {
          const pid_t r = waitpid(child, &status, WNOHANG);
          return r == child;
        }
        // A signal from the terminal (Ctrl-C, a hang-up) reaches the whole
        // foreground group, the program included; one sent to the simulator
        // alone is passed on. Either way the simulator waits for the program.
        if (info.ssi_code != SI_KERNEL) kill(child, static_cast<int>(info.ssi_signo));
        return false;
      },
      false);
  sim.drain();
  const int code = exit_code_of(status);
  std::string summary = "jupiter-sim: received on " + path + ":\n" + log.summary() + sim.unplug_summary();
  if (WIFSIGNALED(status)) {
    summary += "jupiter-sim: " + o.run[0] + " was ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
  } else {
    summary += "jupiter-sim: " + o.run[0] + " exited with code " + std::to_string(code) + "\n";
  }
  print_summary(summary);
  if (log_file != nullptr) std::fclose(log_file);
  if (!o.link.empty()) ::unlink(o.link.c_str());
  return code;
}
