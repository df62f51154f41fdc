// Figures of the three programs as a user runs them, each in an emulated
// terminal (libvterm, 25x80) as its controlling terminal:
//  - start-up: from the fork to the title on the terminal, with a terminal
//    that answers the cursor query at once and one that never answers; tio
//    and picocom beside them when installed (their ready line);
//  - hexread showing bytes at the line rate: bytes and writes to the
//    terminal against the text of the items, wake-ups per frame;
//  - sendbin's key wait against jupiter-sim: wake-ups, writes and bytes per
//    tick against the copy's text (and its line end), while the screen fills
//    and once it holds only copies;
//  - setnmea showing NMEA against jupiter-sim: wake-ups, writes and bytes
//    per shown line against the lines' text.
// Pin it to a few quiet cores (taskset); compare figures of one run only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hexread_process.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"
#include "terminal/pty_host.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using jupiter::support::PtyPair;
using jupiter::support::SimProcess;
using jupiter::test::PtyHost;

const std::string kBin = JUPITER_BIN_DIR;

struct Counters {
  long wakeups = 0;  // voluntary and involuntary context switches
  long writes = 0;   // write system calls
  double cpu = 0;    // seconds on a processor
};

long field(const std::string& text, const std::string& name) {
  const std::size_t at = text.find(name);
  return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + name.size(), nullptr, 10);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Counters counters(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string status = slurp(proc + "/status");
  Counters c;
  c.wakeups = field(status, "\nvoluntary_ctxt_switches:") + field(status, "nonvoluntary_ctxt_switches:");
  c.writes = field(slurp(proc + "/io"), "syscw:");
  // The scheduler's own count of the time on a processor, in nanoseconds
  // (the 10 ms ticks of /proc/PID/stat are too coarse for these figures).
  c.cpu = static_cast<double>(std::strtoll(slurp(proc + "/schedstat").c_str(), nullptr, 10)) / 1e9;
  return c;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

bool on_path(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Tool {
  const char* name;
  std::vector<std::string> argv;  // "{PORT}" stands for the device
  const char* ready;              // what it shows once ready
};

std::string spread(std::vector<double> v) {
  if (v.empty()) return "n/a";
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2f [%.2f-%.2f]", v[v.size() / 2], v.front(), v.back());
  return buf;
}

void startup() {
  const std::vector<Tool> tools = {
      {"hexread", {kBin + "/hexread"}, "Read HEX data from Jupiter module"},
      {"sendbin", {kBin + "/sendbin"}, "Send formatted binary commands to Jupiter GPS Rx"},
      {"setnmea", {kBin + "/setnmea"}, "Set Jupiter GPS module to NMEA Data format"},
      {"tio", {"tio", "-b", "9600", "-d", "8", "-p", "none", "-s", "1", "-f", "none", "-x", "{PORT}"}, "Connected"},
      {"picocom", {"picocom", "-b", "9600", "-d", "8", "-y", "n", "-p", "1", "-f", "n", "{PORT}"}, "Terminal ready"},
  };
  constexpr int kRuns = 20;
  std::printf("start-up: fork to the first screen (the title; a peer's ready line), ms, median [min-max] of %d\n",
              kRuns);
  std::printf("  %-8s %-24s %-24s\n", "", "terminal answers", "terminal never answers");
  for (const Tool& tool : tools) {
    if (tool.argv[0].find('/') == std::string::npos && !on_path(tool.argv[0])) {
      std::printf("  %-8s not installed\n", tool.name);
      continue;
    }
    std::string cells[2];
    for (int answers = 1; answers >= 0; --answers) {
      std::vector<double> ms;
      for (int run = 0; run < kRuns; ++run) {
        PtyPair line;
        PtyHost terminal(25, 80, answers == 1);
        std::vector<std::string> argv = tool.argv;
        for (auto& a : argv) {
          if (a == "{PORT}") a = line.slave_path();
        }
        const auto t0 = Clock::now();
        const pid_t pid = jupiter::bench::start_on_terminal(terminal, argv, line.slave_path());
        const bool ready = terminal.wait_for_raw(tool.ready, 5s);
        const auto t1 = Clock::now();
        if (ready) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        stop(pid);
      }
      cells[answers == 1 ? 0 : 1] = spread(ms);
    }
    std::printf("  %-8s %-24s %-24s\n", tool.name, cells[0].c_str(), cells[1].c_str());
  }
}

void hexread_stream() {
  constexpr int kBytes = 1920;  // two seconds at the line rate
  PtyPair line;
  jupiter::support::make_raw(line.slave());
  PtyHost terminal(25, 80);
  const pid_t pid = jupiter::bench::start_on_terminal(terminal, {kBin + "/hexread"}, line.slave_path());
  terminal.wait_for_raw("Read HEX", 5s);
  std::this_thread::sleep_for(300ms);
  std::mt19937 rng(23);
  std::size_t text = 0;
  const std::size_t before = terminal.raw().size();
  const Counters a = counters(pid);
  const auto t0 = Clock::now();
  for (int i = 0; i < kBytes; ++i) {
    const auto b = static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 255)(rng));
    text += (b < 16 ? 1 : 2) + 2;
    std::this_thread::sleep_until(t0 + i * 1'000'000us / 960);
    [[maybe_unused]] const ssize_t w = ::write(line.master(), &b, 1);
  }
  std::this_thread::sleep_for(500ms);
  const Counters b = counters(pid);
  const std::size_t bytes = terminal.raw().size() - before;
  stop(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count() - 0.0;
  std::printf("hexread: %d random bytes at 960 B/s (%.1f s)\n", kBytes, seconds);
  std::printf("  bytes to the terminal %zu for %zu of item text: %.2f times the text\n", bytes, text,
              static_cast<double>(bytes) / static_cast<double>(text));
  std::printf("  writes %ld (%.1f a second), wake-ups %ld (%.2f a write), CPU %.2f s\n", b.writes - a.writes,
              static_cast<double>(b.writes - a.writes) / seconds, b.wakeups - a.wakeups,
              static_cast<double>(b.wakeups - a.wakeups) / static_cast<double>(std::max(1L, b.writes - a.writes)),
              b.cpu - a.cpu);
}

// Counts `what` in `s`.
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// sendbin writes the received line "@@Wb OK" and a line end each tick: its
// text is 8 characters. While the screen fills every copy reaches the
// terminal; once it holds nothing but copies, another copy would change
// nothing on it, and none is written: the wait is for the key alone.
void sendbin_key_wait() {
  SimProcess sim({}, false);
  PtyHost terminal(25, 80);
  const pid_t pid = jupiter::bench::start_on_terminal(terminal, {kBin + "/sendbin"}, sim.path());
  terminal.wait_for_raw("Any key", 10s);
  constexpr double kText = 8.0;
  const auto report = [&](const char* when, std::chrono::nanoseconds window) {
    const std::size_t before = terminal.raw().size();
    const Counters a = counters(pid);
    std::this_thread::sleep_for(window);
    const Counters b = counters(pid);
    const std::string seen = terminal.raw().substr(before);
    const double ticks = std::chrono::duration<double>(window).count() * 1193182.0 / 65536.0;
    std::printf("  %s, %.1f s (%.1f ticks): %zu copies reached the terminal\n", when,
                std::chrono::duration<double>(window).count(), ticks, count(seen, "@@Wb OK"));
    std::printf("    a tick: %.2f wake-ups, %.2f writes, %.1f bytes to the terminal for %.0f of text (%.2f times); CPU %.3f s\n",
                static_cast<double>(b.wakeups - a.wakeups) / ticks, static_cast<double>(b.writes - a.writes) / ticks,
                static_cast<double>(seen.size()) / ticks, kText, static_cast<double>(seen.size()) / ticks / kText,
                b.cpu - a.cpu);
  };
  std::printf("sendbin at \"Any key to continue\", a copy of \"@@Wb OK\" and a line end a tick while the screen changes\n");
  report("while the screen fills", 900ms);
  std::this_thread::sleep_for(600ms);
  report("once it holds only copies", 5s);
  stop(pid);
}

// The text lines of the NMEA sentences in `seen`: their count and bytes
// (from each '$' to the end of its checksum).
std::pair<std::size_t, std::size_t> nmea_lines(const std::string& seen) {
  std::size_t lines = 0;
  std::size_t text = 0;
  for (std::size_t p = seen.find('$'); p != std::string::npos; p = seen.find('$', p + 1)) {
    const std::size_t star = seen.find('*', p);
    if (star == std::string::npos || star + 3 > seen.size()) break;
    ++lines;
    text += star + 3 - p;
  }
  return {lines, text};
}

// sendbin's handshake against a receiver that talks all the time but never
// answers: an attempt every 0.3 s, a timed wait of ticks between them.
void sendbin_handshake() {
  SimProcess sim({"--never-answer"}, false);
  PtyHost terminal(25, 80);
  const pid_t pid = jupiter::bench::start_on_terminal(terminal, {kBin + "/sendbin"}, sim.path());
  terminal.wait_for_raw(" 2 ", 10s);
  constexpr auto kWindow = 5s;
  const std::size_t before = terminal.raw().size();
  const Counters a = counters(pid);
  std::this_thread::sleep_for(kWindow);
  const Counters b = counters(pid);
  const std::size_t bytes = terminal.raw().size() - before;
  stop(pid);
  const double ticks = std::chrono::duration<double>(kWindow).count() * 1193182.0 / 65536.0;
  std::printf("sendbin's handshake, a receiver that never answers, %.0f s (%.1f ticks, %.1f attempts)\n",
              std::chrono::duration<double>(kWindow).count(), ticks, ticks / 5.0);
  std::printf("  a tick: %.2f wake-ups, %.2f writes (the attempts' commands to the device among them); %.1f bytes to the terminal an attempt; CPU %.3f s\n",
              static_cast<double>(b.wakeups - a.wakeups) / ticks, static_cast<double>(b.writes - a.writes) / ticks,
              static_cast<double>(bytes) / (ticks / 5.0), b.cpu - a.cpu);
}

void setnmea_showing() {
  SimProcess sim({}, false);
  PtyHost terminal(25, 80);
  const pid_t pid = jupiter::bench::start_on_terminal(terminal, {kBin + "/setnmea"}, sim.path());
  terminal.wait_for_raw("Set to NMEA", 20s);
  std::this_thread::sleep_for(1500ms);
  constexpr auto kWindow = 6s;
  const std::size_t before = terminal.raw().size();
  const Counters a = counters(pid);
  std::this_thread::sleep_for(kWindow);
  const Counters b = counters(pid);
  const std::string seen = terminal.raw().substr(before);
  stop(pid);
  const auto [lines, text] = nmea_lines(seen);
  std::printf("setnmea showing NMEA, %.0f s: %zu lines, %zu bytes of text\n",
              std::chrono::duration<double>(kWindow).count(), lines, text);
  const double n = static_cast<double>(std::max<std::size_t>(1, lines));
  std::printf("  a line: %.2f wake-ups, %.2f writes, %.1f bytes to the terminal for %.1f of text (%.2f times); %.0f B/s; CPU %.3f s\n",
              static_cast<double>(b.wakeups - a.wakeups) / n, static_cast<double>(b.writes - a.writes) / n,
              static_cast<double>(seen.size()) / n, static_cast<double>(text) / n,
              static_cast<double>(seen.size()) / static_cast<double>(std::max<std::size_t>(1, text)),
              static_cast<double>(seen.size()) / std::chrono::duration<double>(kWindow).count(), b.cpu - a.cpu);
}

const std::vector<Tool>& text_peers() {
  static const std::vector<Tool> peers = {
      {"tio", {"tio", "-b", "9600", "-d", "8", "-p", "none", "-s", "1", "-f", "none", "{PORT}"}, "Connected"},
      {"picocom", {"picocom", "-b", "9600", "-d", "8", "-y", "n", "-p", "1", "-f", "n", "{PORT}"}, "Terminal ready"},
  };
  return peers;
}

pid_t start_peer(PtyHost& terminal, const Tool& tool, const std::string& port) {
  std::vector<std::string> argv = tool.argv;
  for (auto& a : argv) {
    if (a == "{PORT}") a = port;
  }
  const pid_t pid = jupiter::bench::start_on_terminal(terminal, argv, port);
  terminal.wait_for_raw(tool.ready, 5s);
  return pid;
}

// A peer showing sendbin's copies: "@@Wb OK" and a line end once a tick.
void peers_at_the_tick() {
  for (const Tool& tool : text_peers()) {
    if (!on_path(tool.argv[0])) continue;
    PtyPair line;
    jupiter::support::make_raw(line.slave());
    PtyHost terminal(25, 80);
    const pid_t pid = start_peer(terminal, tool, line.slave_path());
    std::this_thread::sleep_for(500ms);
    constexpr auto kWindow = 5s;
    const std::size_t before = terminal.raw().size();
    const Counters a = counters(pid);
    const auto t0 = Clock::now();
    int copies = 0;
    for (auto t = t0; t - t0 < kWindow; t += 54925us, ++copies) {
      std::this_thread::sleep_until(t);
      [[maybe_unused]] const ssize_t w = ::write(line.master(), "@@Wb OK\r\n", 9);
    }
    const Counters b = counters(pid);
    const std::size_t bytes = terminal.raw().size() - before;
    stop(pid);
    const double ticks = static_cast<double>(copies);
    std::printf("  %-8s the same line a tick: %.2f wake-ups, %.2f writes, %.1f bytes a tick (%.2f times the text); CPU %.3f s\n",
                tool.name, static_cast<double>(b.wakeups - a.wakeups) / ticks,
                static_cast<double>(b.writes - a.writes) / ticks, static_cast<double>(bytes) / ticks,
                static_cast<double>(bytes) / ticks / 8.0, b.cpu - a.cpu);
  }
}

// A peer showing what the simulator sends of its own accord in NMEA mode.
void peers_showing_nmea() {
  for (const Tool& tool : text_peers()) {
    if (!on_path(tool.argv[0])) continue;
    SimProcess sim({}, false);
    PtyHost terminal(25, 80);
    const pid_t pid = start_peer(terminal, tool, sim.path());
    std::this_thread::sleep_for(1500ms);
    constexpr auto kWindow = 6s;
    const std::size_t before = terminal.raw().size();
    const Counters a = counters(pid);
    std::this_thread::sleep_for(kWindow);
    const Counters b = counters(pid);
    const std::string seen = terminal.raw().substr(before);
    stop(pid);
    const auto [lines, text] = nmea_lines(seen);
    const double n = static_cast<double>(std::max<std::size_t>(1, lines));
    std::printf("  %-8s the same sentences: %zu lines; a line: %.2f wake-ups, %.2f writes, %.1f bytes (%.2f times the text); %.0f B/s; CPU %.3f s\n",
                tool.name, lines, static_cast<double>(b.wakeups - a.wakeups) / n,
                static_cast<double>(b.writes - a.writes) / n, static_cast<double>(seen.size()) / n,
                static_cast<double>(seen.size()) / static_cast<double>(std::max<std::size_t>(1, text)),
                static_cast<double>(seen.size()) / std::chrono::duration<double>(kWindow).count(), b.cpu - a.cpu);
  }
}

}  // namespace

// With arguments, only the figures named: startup, hexread, handshake,
// keywait, setnmea (each with its peers).
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto wanted = [&](std::string_view name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (name == argv[i]) return true;
    }
    return false;
  };
  if (wanted("startup")) startup();
  if (wanted("hexread")) hexread_stream();
  if (wanted("handshake")) sendbin_handshake();
  if (wanted("keywait")) {
    sendbin_key_wait();
    peers_at_the_tick();
  }
  if (wanted("setnmea")) {
    setnmea_showing();
    peers_showing_nmea();
  }
  return 0;
}
