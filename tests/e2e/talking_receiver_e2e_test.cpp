// The programs against a receiver that talks all the time: jupiter-sim with
// its defaults (NMEA sentences every second, binary messages every second
// once switched), and replaying a real receiver's capture. Each program is
// started while the receiver talks and runs several times at once, in its own
// real terminal (tmux, 80x25): the handshakes must succeed although the
// receiver fills the 256-byte receive buffer between attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/capture.hpp"
#include "tmux.hpp"

namespace jupiter::e2e {
namespace {

constexpr std::size_t kRunsAtOnce = 3;

struct Receiver {
  const char* name;
  bool replay;  // replay the real receiver's capture in binary mode
};

void PrintTo(const Receiver& r, std::ostream* os) { *os << r.name; }

const Receiver kReceivers[] = {{"defaults", false}, {"capture", true}};

std::string receiver_name(const ::testing::TestParamInfo<Receiver>& info) { return info.param.name; }

class TalkingReceiver : public ::testing::TestWithParam<Receiver> {
 protected:
  void SetUp() override {
    for (const char* program : {"setnmea", "sendbin", "jupiter-sim"}) {
      if (!have_bin(program)) GTEST_SKIP() << program << " not built";
    }
    if (GetParam().replay && !std::filesystem::exists(testing::capture_path())) {
      GTEST_SKIP() << "no receiver capture at " << testing::capture_path();
    }
  }

  std::vector<std::string> sim_args(const std::string& log) const {
    std::vector<std::string> args = {"--log", log};
    if (GetParam().replay) {
      args.push_back("--replay");
      args.push_back(testing::capture_path());
    }
    return args;
  }

  static std::string log_path(const TempDir& logs, const std::string& tag, std::size_t i) {
    return (logs / (tag + std::to_string(i) + ".jsonl")).string();
  }

  // Starts kRunsAtOnce runs of `program` with `args`, each under its own
  // simulator, logging to log_path(logs, tag, i).
  // The terminal is `rows` high (26: with the status line).
  std::vector<std::unique_ptr<WrappedRun>> start(const TempDir& logs, const std::string& tag, const std::string& program,
                                                 const std::vector<std::string>& args, int rows = kRows) const {
    std::vector<std::unique_ptr<WrappedRun>> runs;
    for (std::size_t i = 0; i < kRunsAtOnce; ++i) {
      runs.push_back(
          std::make_unique<WrappedRun>(sim_run(sim_args(log_path(logs, tag, i)), program, args), kCols, rows));
    }
    return runs;
  }
};

int rows_starting_with(const PaneScreen& s, const std::string& prefix) {
  int n = 0;
  for (int r = 1; r <= kRows; ++r) n += s.text(r).starts_with(prefix) ? 1 : 0;
  return n;
}

// What one setnmea pane has shown so far, latched over every look.
struct SetnmeaSeen {
  bool set_to_nmea = false;
  bool error = false;
  int most_sentences = 0;  // the most "$GP" rows on one screen
  std::string last;        // the last screen looked at, for the failure message

  bool done() const { return set_to_nmea && most_sentences >= 6; }
};

// Looks at every setnmea pane in turn until each has shown " Set to NMEA" and
// six sentences at once, and presses Esc in each as soon as it has. The runs
// go on at once: a sentence burst a second scrolls " Set to NMEA" away within
// a few seconds, so a pane looked at only after the others had finished could
// have lost it already; looking at all of them in turn, every few tens of
// milliseconds, and latching what each showed does not depend on the order.
std::vector<SetnmeaSeen> watch_setnmea(std::vector<std::unique_ptr<WrappedRun>>& runs) {
  std::vector<SetnmeaSeen> seen(runs.size());
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (bool all_done = false; !all_done && std::chrono::steady_clock::now() < deadline;) {
    all_done = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (seen[i].done()) continue;
      const PaneScreen s = runs[i]->pane.screen();
      seen[i].set_to_nmea = seen[i].set_to_nmea || s.contains(" Set to NMEA");
      seen[i].error = seen[i].error || s.contains("Error");
      seen[i].most_sentences = std::max(seen[i].most_sentences, rows_starting_with(s, "$GP"));
      seen[i].last = s.dump();
      if (seen[i].done()) {
        runs[i]->pane.send_keys({"Escape"});
      } else {
        all_done = false;
      }
    }
    if (!all_done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seen;
}

// Every run is started at once: the machine is busy, and the runs wait for
// the same real seconds (setnmea's 2 s and 1 s, the receiver's reports).
TEST_P(TalkingReceiver, EveryProgramDoesItsJobRunAfterRun) {
  TempDir logs;
  auto nmea = start(logs, "nmea", "setnmea", {});
  auto nav = start(logs, "nav", "setnmea", {"nav"});
  // sendbin's copies of the received line scroll its screen at the key wait:
  // the status line below it says what it waits for.
  auto send = start(logs, "send", "sendbin", {}, kRows + 1);
  const auto waiting_for_key = [](const PaneScreen& s) { return s.text(kRows + 1).find("waiting for any key") != std::string::npos; };

  // setnmea: " Set to NMEA", at least six sentences, then Esc.
  for (const SetnmeaSeen& seen : watch_setnmea(nmea)) {
    EXPECT_TRUE(seen.set_to_nmea) << seen.last;
    EXPECT_GE(seen.most_sentences, 6) << seen.last;
    EXPECT_FALSE(seen.error) << seen.last;
  }
  // sendbin: its first pass, message 1331 R with data 0 0 1, then 0 ends it.
  for (auto& run : send) {
    const PaneScreen s = run->pane.wait_for(waiting_for_key);
    ASSERT_TRUE(waiting_for_key(s)) << s.dump();
    run->pane.type(" ");
    const std::pair<const char*, const char*> steps[] = {
        {"Command Number", "1331\r"}, {"[rtn] to end", "R\r"}, {"Item  1", "0\r"},
        {"Item  2", "0\r"},           {"Item  3", "1\r"},     {"Item  4", "\r"}};
    for (const auto& [prompt, typed] : steps) {
      EXPECT_TRUE(run->pane.wait_for_text(prompt).contains(prompt));
      run->pane.type(typed);
    }
  }
  for (auto& run : send) {
    EXPECT_TRUE(waiting_for_key(run->pane.wait_for(waiting_for_key))) << "the second pass";
    run->pane.type(" ");
    run->pane.wait_for_text("Command Number");
    run->pane.type("0\r");
  }

  const auto expect_ended = [](WrappedRun& run, const char* what) {
    const PaneScreen s = run.wait_done();
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << what << "\n" << s.dump();
    EXPECT_EQ(run.exit_code(), 0) << what << "\n" << s.dump();
    EXPECT_EQ(run.stty_before(), run.stty_after()) << what;
  };
  for (auto& run : nmea) expect_ended(*run, "setnmea");
  for (auto& run : nav) {
    expect_ended(*run, "setnmea nav");
    EXPECT_TRUE(run->pane.screen().contains("Set to Native Binary format ")) << run->pane.screen().dump();
  }
  for (std::size_t i = 0; i < send.size(); ++i) {
    expect_ended(*send[i], "sendbin");
    int sent = 0;
    for (const std::string& line : sim_log_lines(log_path(logs, "send", i), "message")) {
      sent += line.find("\"id\":1331") != std::string::npos && line.find("\"header\":\"OK\"") != std::string::npos &&
              line.find("\"data_check\":\"OK\"") != std::string::npos &&
              line.find("\"data\":[0,0,1]") != std::string::npos;
    }
    EXPECT_EQ(sent, 1) << "the simulator decoded sendbin's message with good checksums";
  }
}

INSTANTIATE_TEST_SUITE_P(Receivers, TalkingReceiver, ::testing::ValuesIn(kReceivers), receiver_name);

// The handshakes forgive bytes dropped for want of room; showing received
// bytes does not. hexread stopped (SIGSTOP) while the receiver goes on
// sending falls behind by more than 256 bytes: the first read after it
// continues reports error 69.
TEST(TalkingReceiverHexread, StoppedWhileBytesArriveStopsWithError69) {
  for (const char* program : {"hexread", "jupiter-sim"}) {
    if (!have_bin(program)) GTEST_SKIP() << program << " not built";
  }
  // The shell keeps hexread in its own process group (no job control), so
  // it keeps the terminal; its standard input is passed on explicitly.
  const std::string script = "exec 3<&0; " + shell_quote(bin("hexread")) +
                             " <&3 3<&- & p=$!; sleep 1; kill -STOP $p; sleep 2; kill -CONT $p; wait $p";
  WrappedRun run(shell_quote(bin("jupiter-sim")) + " --start-binary run sh -c " + shell_quote(script));
  const PaneScreen s = run.wait_done();
  ASSERT_TRUE(s.contains(WrappedRun::kDone)) << s.dump();
  EXPECT_EQ(run.exit_code(), 69) << s.dump();
  EXPECT_TRUE(s.contains("Error 69 at pgm-ctr:")) << s.dump();
  EXPECT_EQ(run.stty_before(), run.stty_after());
}

}  // namespace
}  // namespace jupiter::e2e
