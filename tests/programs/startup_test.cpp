// The start-up refusal, in a child process whose address space is capped.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "program/exit_code.hpp"
#include "support/sanitizer.hpp"

namespace jupiter {
namespace {

struct ChildResult {
  bool passed = false;
  std::string output;
};

// Runs startup_check in a child; with `cap` the child's address space is
// limited to what it already uses, so the working memory cannot be had.
ChildResult startup_in_child(bool cap) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    if (cap) {
      rlimit lim{};
      ::getrlimit(RLIMIT_AS, &lim);
      lim.rlim_cur = 0;  // below what is mapped: every new mapping fails
      ::setrlimit(RLIMIT_AS, &lim);
    }
    ::_exit(startup_check() ? 0 : kExitRefused);
  }
  ::close(out[1]);
  ChildResult r;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(WIFEXITED(status));
  if (!r.passed) {
    EXPECT_EQ(WEXITSTATUS(status), kExitRefused);
  }
  return r;
}

TEST(StartupCheck, PassesSilentlyWithMemory) {
  const ChildResult r = startup_in_child(false);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.output, "");
}

TEST(StartupCheck, RefusesWithoutMemory) {
  if (support::kSanitizedAddressSpace) {
    GTEST_SKIP() << "sanitizer build: its runtime cannot run in an address space capped at 0";
  }
  const ChildResult r = startup_in_child(true);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.output, "Program too big");  // no line end
}

}  // namespace
}  // namespace jupiter
