/*
 * Drives the master end of a pseudo-terminal while the link under test holds the slave, so a test
 * decides which bytes arrive and sees which are sent. Bytes fed are added up in fed_; settling
 * waits until the link and the device together account for that total, then runs the loop once so
 * the link can take them. A feed or wait that times out is recorded as a test failure and the test
 * goes on.
 */
#include "pty_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace jupiter::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

}  // namespace

PtyTest::PtyTest(FakeClock* fake_clock)
    : fake_clock_(fake_clock),
      terminal_(fake_clock),
      console_(terminal_, fake_clock != nullptr ? static_cast<Clock&>(*fake_clock) : steady_),
      watchdog_(std::chrono::seconds(60), [this] {
        ADD_FAILURE() << "the test ran for a minute: a read never completed";
        terminal_.request_end();
      }) {
  ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
  termios t{};
  ::tcgetattr(pty_.slave(), &t);
  ::cfmakeraw(&t);
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  ::cfsetispeed(&t, B4800);
  ::cfsetospeed(&t, B4800);
  ::tcsetattr(pty_.slave(), TCSANOW, &t);
  ::tcgetattr(pty_.slave(), &initial_);
}

// Closing in the body, before members are destroyed, keeps the watchdog running and the terminal
// and pty alive meanwhile.
PtyTest::~PtyTest() { link_.reset(); }

// The new link opens before the old one in link_ is destroyed, so a test reopening the same slave
// must reset link_ first or get error 68. It must also set fed_ to 0, which is left alone here.
TermiosLink& PtyTest::open_link(TermiosLink::ErrorCounter counter, const LinkSettings& settings) {
  link_ = TermiosLink::open(terminal_, pty_.slave_path(), settings, std::move(counter));
  return *link_;
}

void PtyTest::feed(const std::string& bytes) {
  const int error = support::write_all(pty_.master(), bytes, support::deadline_in(kPatience));
  if (error == ETIMEDOUT) {
    ADD_FAILURE() << "the master takes no more bytes";
    return;
  }
  if (error != 0) {
    ADD_FAILURE() << "writing the master failed: " << error;
    return;
  }
  fed_ += bytes.size();
}

void PtyTest::feed_and_settle(const std::string& bytes) {
  feed(bytes);
  wait_received(fed_);
}

void PtyTest::wait_received(std::uint64_t n) {
  ASSERT_TRUE(link_) << "no link open";
  // Real time even under a fake clock, because the pty delivers in real time.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Moved by the link, or readable at the device: the link's count first, so
  // that a byte moved between the two looks is counted in neither.
  const auto reached = [&] { return link_->bytes_received() + support::readable(pty_.slave()) >= n; };
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) {
      FAIL() << "the link received " << link_->bytes_received() << " of " << n << " bytes";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  take_in();
}

void PtyTest::take_in() { terminal_.wait(terminal_.now()); }

std::string PtyTest::take_sent(std::size_t n) {
  std::string out;
  support::read_until(
      pty_.master(), out, [n](const std::string& got) { return got.size() >= n; }, support::deadline_in(kPatience), n);
  return out;
}

std::string PtyTest::take_sent_now() { return support::read_available(pty_.master()); }

termios PtyTest::slave_settings() const {
  termios t{};
  ::tcgetattr(pty_.slave(), &t);
  return t;
}

}  // namespace jupiter::testing
