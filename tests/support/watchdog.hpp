// A guard on a run that might hang: calls `on_expiry` (asking the program to
// end, say) if the run is still going after `patience`, so that a hang fails
// the test instead of stopping the suite. A program that never waits cannot
// see the request, so after as long again the process aborts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace jupiter::support {

class Watchdog {
 public:
  Watchdog(std::chrono::seconds patience, std::function<void()> on_expiry)
      : thread_([this, patience, on_expiry = std::move(on_expiry)] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, patience, [this] { return done_; })) return;
          on_expiry();
          if (!cv_.wait_for(lock, patience, [this] { return done_; })) {
            std::fputs("a guarded run did not end when asked to: it never waits\n", stderr);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

}  // namespace jupiter::support
