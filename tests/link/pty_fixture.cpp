#include "pty_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace jupiter::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

}  // namespace

std::string hex(const std::string& bytes) {
  std::string s;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", c);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

PtyTest::PtyTest(FakeClock* fake_clock)
    : fake_clock_(fake_clock),
      terminal_(fake_clock),
      console_(terminal_, fake_clock != nullptr ? static_cast<Clock&>(*fake_clock) : steady_) {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed: " << errno;
    return;
  }
  path_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  ::cfsetispeed(&t, B4800);
  ::cfsetospeed(&t, B4800);
  ::tcsetattr(slave_, TCSANOW, &t);
  ::tcgetattr(slave_, &initial_);
  watchdog_ = std::thread([this] {
    std::unique_lock lock(watchdog_mu_);
    if (!watchdog_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return finished_; })) {
      ADD_FAILURE() << "the test ran for a minute: a read never completed";
      terminal_.request_end();
    }
  });
}

PtyTest::~PtyTest() {
  {
    std::lock_guard lock(watchdog_mu_);
    finished_ = true;
  }
  watchdog_cv_.notify_one();
  if (watchdog_.joinable()) watchdog_.join();
  link_.reset();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

TermiosLink& PtyTest::open_link(TermiosLink::ErrorCounter counter) {
  link_ = TermiosLink::open(console_, path_, LinkSettings{}, std::move(counter));
  return *link_;
}

void PtyTest::feed(const std::string& bytes) {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "writing the master failed: " << errno;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the master takes no more bytes";
      return;
    }
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  fed_ += bytes.size();
}

void PtyTest::feed_and_settle(const std::string& bytes) {
  feed(bytes);
  wait_received(fed_);
}

void PtyTest::wait_received(std::uint64_t n) {
  ASSERT_TRUE(link_) << "no link open";
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (link_->bytes_received() < n) {
    if (std::chrono::steady_clock::now() > deadline) {
      FAIL() << "the link received " << link_->bytes_received() << " of " << n << " bytes";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string PtyTest::take_sent(std::size_t n) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  char buf[4096];
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const std::size_t want = std::min(sizeof buf, n - out.size());
    const ssize_t r = ::read(master_, buf, want);
    if (r > 0) out.append(buf, static_cast<std::size_t>(r));
    else if (r < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return out;
}

std::string PtyTest::take_sent_now() {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

termios PtyTest::slave_settings() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace jupiter::testing
