// Port::reopen on real pseudo-terminals: a device that went away (its pty
// closed, as a pulled USB adapter's tty goes) and came back under the same
// path, a symbolic link as udev makes under /dev/serial/by-id/, is opened
// again with the same settings, lock and exclusive mode. While the path
// leads nowhere the reopen fails with the step and the errno, the port
// stays closed, and it can be tried again. And whole lines: the device is
// never left holding lines over bytes that came before.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "port.hpp"
#include "support/pty_pair.hpp"

namespace jupiter::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempLink {
 public:
  TempLink() {
    std::string tmpl = (fs::temp_directory_path() / "jupiter-port-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
  }
  ~TempLink() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TempLink(const TempLink&) = delete;
  TempLink& operator=(const TempLink&) = delete;

  std::string path() const { return (dir_ / "usb-Jupiter_GPS_receiver_0001-if00-port0").string(); }
  void point_at(const std::string& target) const { fs::create_symlink(target, path()); }
  void remove() const { fs::remove(path()); }

 private:
  fs::path dir_;
};

// What `fd` gives within 10 s once `n` bytes came, or fewer.
std::string read_n(int fd, std::size_t n) {
  std::string got;
  support::read_until(fd, got, [n](const std::string& s) { return s.size() >= n; }, support::deadline_in(10s));
  return got;
}

// True when another open description of `path` cannot take the lock (or,
// not as root, cannot even open the port held exclusively).
bool held_by_another(const std::string& path) {
  const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (other < 0) return errno == EBUSY;
  const bool refused = ::flock(other, LOCK_EX | LOCK_NB) != 0;
  ::close(other);
  return refused;
}

bool exclusive(int fd) {
  int on = 0;
  return ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

TEST(PortReopen, TheSamePathComesBackWithTheSameSettingsLockAndExclusiveMode) {
  TempLink link;
  auto first = std::make_unique<support::PtyPair>();
  link.point_at(first->slave_path());
  LinkSettings settings;
  settings.baud = 4800;
  Port::OpenResult opened = Port::open(link.path(), settings);
  ASSERT_TRUE(opened.port) << "errno " << opened.os_error;
  Port& port = *opened.port;
  ASSERT_EQ(::write(first->master(), "one", 3), 3);
  EXPECT_EQ(read_n(port.fd(), 3), "one");

  // Pulled: the name goes, the pty closes; the port sees the hang-up.
  link.remove();
  first.reset();
  char byte = 0;
  EXPECT_LE(::read(port.fd(), &byte, 1), 0) << "a hang-up: end of file or an error";

  // Not back yet: tried, refused, closed, and tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Port::Reopened r = port.reopen();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failed, Port::Step::open);
    EXPECT_EQ(r.os_error, ENOENT);
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.fd(), -1);
  }

  // Plugged in again: another pty under the same name.
  support::PtyPair second;
  support::make_raw(second.slave());
  termios before{};
  ASSERT_EQ(::tcgetattr(second.slave(), &before), 0);
  before.c_lflag |= ICANON | ECHO;  // a cooked line, as a device comes up
  ASSERT_EQ(::tcsetattr(second.slave(), TCSANOW, &before), 0);
  link.point_at(second.slave_path());
  const Port::Reopened r = port.reopen();
  ASSERT_TRUE(r.ok()) << "errno " << r.os_error;
  ASSERT_TRUE(port.is_open());
  EXPECT_EQ(port.path(), link.path());

  termios now{};
  ASSERT_EQ(::tcgetattr(second.slave(), &now), 0);
  EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B4800)) << "the same speed";
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B4800));
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0U) << "raw again";
  EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(exclusive(second.slave())) << "exclusive mode again";
  EXPECT_TRUE(held_by_another(link.path())) << "the lock again";

  ASSERT_EQ(::write(second.master(), "two", 3), 3);
  EXPECT_EQ(read_n(port.fd(), 3), "two") << "the new device's bytes";
  ASSERT_EQ(::write(port.fd(), "x", 1), 1);
  EXPECT_EQ(read_n(second.master(), 1), "x");

  // Closing gives the new device back as it was found.
  port.close();
  ASSERT_EQ(::tcgetattr(second.slave(), &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(exclusive(second.slave()));
  EXPECT_FALSE(held_by_another(link.path())) << "the lock released";
}

// Another program that took the device while it was away keeps it: the
// reopen is refused with the lock's step, and succeeds once it is free.
TEST(PortReopen, ADeviceTakenMeanwhileIsRefusedUntilItIsFree) {
  TempLink link;
  support::PtyPair line;
  link.point_at(line.slave_path());
  Port::OpenResult opened = Port::open(link.path(), LinkSettings{});
  ASSERT_TRUE(opened.port);
  Port& port = *opened.port;
  port.close();

  const int other = ::open(link.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const Port::Reopened refused = port.reopen();
  EXPECT_EQ(refused.failed, Port::Step::locked);
  EXPECT_EQ(refused.os_error, EWOULDBLOCK);
  EXPECT_FALSE(port.is_open());
  ::close(other);
  EXPECT_TRUE(port.reopen().ok());
  EXPECT_TRUE(port.is_open());
}

// Bytes that came before whole lines were asked for would be handed out
// as a line of their own, and a NUL at their end dropped: the port stays
// raw and hands them out as they are. With nothing there it holds lines,
// and close leaves it as it was before the open.
TEST(PortWholeLines, AreRefusedOverBytesThatCameBefore) {
  support::PtyPair line;
  const termios before = [&] {
    termios t{};
    ::tcgetattr(line.slave(), &t);
    return t;
  }();
  Port::OpenResult opened = Port::open(line.slave_path(), LinkSettings{});
  ASSERT_TRUE(opened.port);
  Port& port = *opened.port;
  const auto lflag = [&] {
    termios t{};
    ::tcgetattr(line.slave(), &t);
    return t.c_lflag;
  };

  ASSERT_EQ(support::write_all(line.master(), std::string("x\0", 2), support::deadline_in(10s)), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (support::readable(line.slave()) < 2 && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  ASSERT_EQ(support::readable(line.slave()), 2u);
  EXPECT_FALSE(port.enter_whole_lines());
  EXPECT_FALSE(port.whole_lines());
  EXPECT_EQ(lflag() & ICANON, 0u);
  char got[8] = {};
  ASSERT_EQ(::read(port.fd(), got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), std::string("x\0", 2));

  EXPECT_TRUE(port.enter_whole_lines());
  EXPECT_NE(lflag() & ICANON, 0u);
  port.leave_whole_lines();
  EXPECT_EQ(lflag() & ICANON, 0u);
  EXPECT_TRUE(port.enter_whole_lines());
  port.close();
  EXPECT_EQ(lflag(), before.c_lflag);
}

}  // namespace
}  // namespace jupiter::testing
