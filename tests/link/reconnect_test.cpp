// TermiosLink::reconnect_when_gone on real pseudo-terminals behind a
// symbolic link, as udev names a USB adapter: the device hangs up (its pty
// closed, the name removed) and comes back as another pty under the same
// name. The link gives the old one back, keeps what it had received, ends
// no read with error 57, tries the name at every retry time (each wait of
// the loop ends by then) and, once it is there, reads from the new device
// and sends to it. The loop is the tests' MemoryTerminal on a fake clock, so
// the retries cost no time.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "screen/clock.hpp"
#include "terminal/memory_terminal.hpp"
#include "support/pty_pair.hpp"
#include "support/watchdog.hpp"
#include "termios_link.hpp"

namespace jupiter::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pty as the device: its master is the receiver's end.
std::unique_ptr<support::PtyPair> new_device() {
  auto pty = std::make_unique<support::PtyPair>();
  support::make_raw(pty->slave());
  ::fcntl(pty->master(), F_SETFL, ::fcntl(pty->master(), F_GETFL) | O_NONBLOCK);
  return pty;
}

// Waits of the loop that end at once, each moving what the device holds,
// until `done()` (10 s at most: the pty's own delivery is not instant).
template <typename Done>
void settle(MemoryTerminal& loop, Done done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < end) loop.wait(loop.now());
}

TEST(Reconnect, ThePulledDeviceIsWaitedForAndTheOneUnderTheSameNameTakesItsPlace) {
  std::string tmpl = (fs::temp_directory_path() / "jupiter-reconnect-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const std::string name = (dir / "usb-Jupiter_GPS_receiver_0001-if00-port0").string();

  FakeClock clock;
  MemoryTerminal loop(&clock);
  const support::Watchdog watchdog(60s, [&loop] { loop.request_end(); });
  auto device = new_device();
  fs::create_symlink(device->slave_path(), name);
  std::unique_ptr<TermiosLink> link = TermiosLink::open(loop, name, LinkSettings{});
  std::vector<bool> said;
  link->reconnect_when_gone([&said](bool waiting) { said.push_back(waiting); });

  ASSERT_EQ(::write(device->master(), "abcd", 4), 4);
  EXPECT_EQ(link->read_bytes(2), "ab");
  // "cd" is in the ring when the device goes.
  settle(loop, [&] { return link->waiting_count() == 2; });
  ASSERT_EQ(link->waiting_count(), 2);
  fs::remove(name);
  device.reset();
  settle(loop, [&] { return link->waiting_count() >= 0 && link->waiting_for_device(); });  // the loop finds the hang-up
  EXPECT_EQ(link->waiting_count(), 2) << "what came before stays";
  EXPECT_TRUE(link->waiting_for_device());
  EXPECT_EQ(said, std::vector<bool>{true});
  EXPECT_EQ(link->read_bytes(0), "") << "no error 57 while it is waited for";
  EXPECT_EQ(link->read_bytes(2), "cd");
  link->send_bytes("lost");  // nowhere to go, and no error

  // Every wait ends by the next try, which finds nothing at first.
  const Nanos before = loop.now();
  loop.wait(std::nullopt);
  EXPECT_EQ(loop.now() - before, std::chrono::duration_cast<Nanos>(SerialLink::kReconnectRetry));
  EXPECT_EQ(link->waiting_count(), 0);
  EXPECT_TRUE(link->waiting_for_device());

  // A read that waits meanwhile: the device comes back during it, under the
  // same name, and what the new one sends after the open is read.
  std::unique_ptr<support::PtyPair> back;
  bool fed = false;
  int idle = 0;
  loop.set_idle_hook([&] {
    ++idle;
    if (idle == 3) {
      back = new_device();
      fs::create_symlink(back->slave_path(), name);
    }
    if (back && !link->waiting_for_device() && !fed) {
      fed = ::write(back->master(), "ef", 2) == 2;
    }
  });
  EXPECT_EQ(link->read_bytes(2), "ef");
  EXPECT_FALSE(link->waiting_for_device());
  EXPECT_EQ(said, (std::vector<bool>{true, false}));
  EXPECT_GE(idle, 3) << "it waited through tries that found nothing";

  link->send_bytes("g");
  std::string got;
  support::read_until(back->master(), got, [](const std::string& s) { return !s.empty(); },
                      support::deadline_in(10s));
  EXPECT_EQ(got, "g") << "sends reach the new device; nothing sent while it was away";
  loop.set_idle_hook({});
  link->close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace jupiter::testing
