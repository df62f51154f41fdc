// The real terminal's parts on real pseudo-terminals: the descriptor of our
// own, reads that never block whatever VMIN is, and an output queue that
// never blocks on a terminal that has stopped reading and keeps its bytes in
// order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/pty_pair.hpp"
#include "tty/device.hpp"
#include "tty/input.hpp"
#include "tty/output.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;
using support::PtyPair;
using tty::TtyDevice;
using tty::TtyInput;
using tty::TtyOutput;

void set_min_time(int fd, cc_t vmin, cc_t vtime) {
  termios t{};
  ::tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_cc[VMIN] = vmin;
  t.c_cc[VTIME] = vtime;
  ::tcsetattr(fd, TCSANOW, &t);
}

TEST(TtyDevice, AnOpenFileDescriptionOfItsOwnNonBlockingTheGivenOneUntouched) {
  PtyPair pty;
  const int flags = ::fcntl(pty.slave(), F_GETFL);
  {
    TtyDevice device(pty.slave(), pty.slave());
    ASSERT_TRUE(device.nonblocking());
    EXPECT_NE(device.in(), pty.slave());
    EXPECT_EQ(device.in(), device.out()) << "one description for one terminal";
    EXPECT_NE(::fcntl(device.in(), F_GETFL) & O_NONBLOCK, 0);
    struct stat given {};
    struct stat own {};
    ::fstat(pty.slave(), &given);
    ::fstat(device.in(), &own);
    EXPECT_EQ(own.st_rdev, given.st_rdev);
    EXPECT_EQ(::fcntl(pty.slave(), F_GETFL), flags);
  }
  EXPECT_EQ(::fcntl(pty.slave(), F_GETFL), flags);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    TtyDevice not_a_terminal(p[0], p[1]);
    EXPECT_FALSE(not_a_terminal.nonblocking());
    EXPECT_EQ(not_a_terminal.in(), p[0]);
  }
  ::close(p[0]);
  ::close(p[1]);
}

// Even on the shared, blocking descriptor a read takes what is there and
// returns, whatever VMIN and VTIME another program set.
TEST(TtyInput, ReadsOnlyWhatIsWaitingWhateverVminAndVtime) {
  struct Case {
    const char* what;
    cc_t vmin;
    cc_t vtime;
    std::string typed;
  };
  for (const Case& c : {Case{"min 5, three bytes", 5, 0, "abc"}, Case{"min 1 time 50, nothing", 1, 50, ""},
                        Case{"min 1, one byte", 1, 0, "x"}}) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    set_min_time(pty.slave(), c.vmin, c.vtime);
    TtyInput input(pty.slave(), 100ms);
    if (!c.typed.empty()) {
      ASSERT_EQ(::write(pty.master(), c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
      // poll says nothing until VMIN bytes are there: look at the count.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      int waiting = 0;
      while (waiting < static_cast<int>(c.typed.size()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);  // the line discipline taking the bytes in, not a synchronisation
        ::ioctl(pty.slave(), FIONREAD, &waiting);
      }
      ASSERT_EQ(waiting, static_cast<int>(c.typed.size()));
    }
    auto read = std::async(std::launch::async, [&] {
      std::string got;
      input.read_waiting(got);
      return got;
    });
    if (read.wait_for(5s) != std::future_status::ready) {
      // Free the blocked read before failing.
      ASSERT_EQ(::write(pty.master(), "xxxxxxxx", 8), 8);
      read.wait();
      FAIL() << "the read blocked";
    }
    EXPECT_EQ(read.get(), c.typed);
    EXPECT_FALSE(input.hung_up());
  }
}

// A terminal that does not read: writes return at once, the queue grows,
// a drain gives up after its bound; once the terminal reads again every
// byte arrives, in order.
TEST(TtyOutput, NeverBlocksOnAStalledTerminalAndKeepsTheOrder) {
  PtyPair pty;
  support::make_raw(pty.slave());
  TtyDevice device(pty.slave(), pty.slave());
  ASSERT_TRUE(device.nonblocking());
  TtyOutput out(device.out(), true);
  std::string sent;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = "piece " + std::to_string(i) + std::string(500, static_cast<char>('a' + i % 26)) + "\n";
    out.write(piece);
    sent += piece;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "writes waited for the terminal";
  EXPECT_FALSE(out.idle()) << "a megabyte fitted into a terminal that does not read";
  EXPECT_EQ(out.drain(-1, 50ms), TtyOutput::Drained::stalled);

  std::string got;
  std::thread reader([&] {
    support::read_until(pty.master(), got, [&](const std::string& g) { return g.size() >= sent.size(); }, support::deadline_in(20s));
  });
  EXPECT_EQ(out.drain(-1, 5s), TtyOutput::Drained::all);
  reader.join();
  EXPECT_TRUE(out.idle());
  EXPECT_TRUE(got == sent) << "bytes lost or out of order: " << got.size() << " of " << sent.size();
}

}  // namespace
}  // namespace jupiter::test
