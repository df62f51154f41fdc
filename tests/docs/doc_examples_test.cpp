// Every example command of README.md and of the man pages, run as written.
//
// The examples are the lines of the README's ```sh blocks and of the
// .nf/.fi (or .EX/.EE) blocks in each man page's EXAMPLES section. Each one
// is a row of kExamples below, which says what running it shows and how it
// ends; DocExamples.EveryExampleHasARowAndEveryRowAnExample fails when a doc
// gains an example that no row runs, or a row names a line the docs no
// longer hold.
//
// A row runs in a real terminal (an 80x25 tmux pane), in a fresh working
// directory whose build/ is this build tree and whose HOME it is, with the
// built programs first on PATH (so the man pages' `jupiter-sim run sendbin`
// finds them as an installed copy would). A receiver device named in an
// example (/dev/ttyUSB0, /dev/pts/N) is the pty of a jupiter-sim serving in
// a second pane.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screen/errors.hpp"
#include "e2e/tmux.hpp"
#include "support/capture.hpp"

namespace jupiter::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = JUPITER_SOURCE_DIR;
const fs::path kBuild = fs::path(JUPITER_BIN_DIR).parent_path();

// ---------------------------------------------------------------------------
// The examples as the docs hold them.

struct DocLine {
  std::string doc;   // "README.md", "doc/hexread.1"
  std::string line;  // the command as a reader types it
  bool operator<(const DocLine& o) const { return std::tie(doc, line) < std::tie(o.doc, o.line); }
  bool operator==(const DocLine& o) const = default;
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The README's ```sh blocks, one example a line; `problems` collects fences
// that say neither sh nor text, so that an example cannot hide in one.
std::vector<DocLine> readme_examples(std::string& problems) {
  std::vector<DocLine> out;
  std::istringstream in(read_file(kSource / "README.md"));
  bool in_block = false;
  bool examples = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.starts_with("```")) {
      if (in_block) {
        in_block = false;
        continue;
      }
      const std::string info = trim(line.substr(3));
      if (info != "sh" && info != "text") {
        problems += "README.md:" + std::to_string(number) + ": a fence says \"" + info + "\", not sh or text\n";
      }
      in_block = true;
      examples = info == "sh";
      continue;
    }
    if (in_block && examples && !trim(line).empty() && !trim(line).starts_with("#")) {
      out.push_back({"README.md", trim(line)});
    }
  }
  if (in_block) problems += "README.md: a fenced block is not closed\n";
  return out;
}

// roff as a man page writes a command: \- for '-', \e for '\', \(aq for '\''.
std::string unroff(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
    } else if (s[i + 1] == '-') {
      out.push_back('-');
      ++i;
    } else if (s[i + 1] == 'e') {
      out.push_back('\\');
      ++i;
    } else if (s[i + 1] == '&') {
      ++i;
    } else if (s.compare(i + 1, 3, "(aq") == 0) {
      out.push_back('\'');
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The lines of the .nf/.fi and .EX/.EE blocks in a page's EXAMPLES section.
std::vector<DocLine> man_examples(const std::string& page) {
  std::vector<DocLine> out;
  std::istringstream in(read_file(kSource / page));
  bool in_examples = false;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) {
      in_examples = trim(line.substr(3)) == "EXAMPLES" || trim(line.substr(3)) == "EXAMPLE";
      in_block = false;
      continue;
    }
    if (!in_examples) continue;
    if (line.starts_with(".nf") || line.starts_with(".EX")) {
      in_block = true;
    } else if (line.starts_with(".fi") || line.starts_with(".EE")) {
      in_block = false;
    } else if (in_block && !line.starts_with(".") && !trim(line).empty()) {
      out.push_back({page, trim(unroff(line))});
    }
  }
  return out;
}

std::vector<std::string> man_pages() {
  std::vector<std::string> pages;
  for (const auto& e : fs::directory_iterator(kSource / "doc")) {
    if (e.path().extension() == ".1") pages.push_back("doc/" + e.path().filename().string());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::vector<DocLine> all_examples(std::string& problems) {
  std::vector<DocLine> all = readme_examples(problems);
  for (const auto& page : man_pages()) {
    const auto lines = man_examples(page);
    all.insert(all.end(), lines.begin(), lines.end());
  }
  return all;
}

// ---------------------------------------------------------------------------
// What each example does when it runs.

// A pane runs one command. An empty command is the row's doc line of the
// same index; a device named in it (kDevices: /dev/ttyUSB0, /dev/pts/N...)
// is replaced by the serving simulator's pty.
struct Pane {
  std::string command;
  std::set<int> exit_codes = {0};
  std::string end_text;  // shown on the pane when its command has ended
};

// Wait until `pane` shows `wait_for` (and its title holds `title`: the
// status of a program on 25 rows), then type `type` and press `keys`.
struct Step {
  std::size_t pane;
  std::string wait_for;
  std::string type;
  std::vector<std::string> keys;
  std::string title = {};
};

struct DocExample {
  const char* name;
  std::string doc;
  std::vector<std::string> lines;
  std::vector<Pane> panes;
  std::vector<Step> steps = {};
  std::vector<std::string> files = {};  // left in the working directory, not empty
  bool make = false;               // runs make in this build tree: one such row at a time
  bool capture = false;            // needs the receiver capture in the working directory
  friend void PrintTo(const DocExample& e, std::ostream* os) { *os << e.doc << ": " << e.lines.front(); }
};

const std::string kMake = "make -C " + shell_quote(kSource.string()) + " BUILD=" + shell_quote(kBuild.string()) +
                          " JOBS=2 ";
constexpr const char* kSim = "build/bin/jupiter-sim";  // a served simulator, for rows whose doc line names a device
const std::string kSimSummary = "jupiter-sim: received on";
// sendbin waits for a key: "Any key to continue" scrolls away within a
// second under the copies of the receiver's answer, which stay.
const std::string kAnyKey = "@@Wb OK";
const std::string kCommandPrompt = "Command Number / Msg ID.";
const std::string kHexTitle = "Read HEX data from Jupiter module";
const std::string kNmea = " Set to NMEA";
const std::string kNavEnd = "Set to Native Binary format";
// The simulator's summary of that message, as its row starts.
const std::string kSent = "  message ID 1331, N 3, flags \"R\", sequence 0, data 0 0 1";
const std::string kWords = "81FF 533 3 400 74CB    0 0 1 FFFF";

// sendbin's first pass: a key, command number 0 ends it.
std::vector<Step> sendbin_quits(std::size_t pane) {
  return {{pane, kAnyKey, "", {"Space"}}, {pane, kCommandPrompt, "0", {"Enter"}}};
}
// sendbin's first pass sends 1331 with the flag R and the data 0 0 1; the
// second pass ends it.
std::vector<Step> sendbin_sends(std::size_t pane) {
  return {{pane, kAnyKey, "", {"Space"}},  {pane, kCommandPrompt, "1331", {"Enter"}},
          {pane, "[rtn] to end", "R", {"Enter"}}, {pane, "Item  1", "0", {"Enter"}},
          {pane, "Item  2", "0", {"Enter"}}, {pane, "Item  3", "1", {"Enter"}},
          {pane, "Item  4", "", {"Enter"}}, {pane, kWords, "", {"Space"}},
          {pane, kCommandPrompt, "0", {"Enter"}}};
}

// setnmea reaches NMEA; an Esc pressed then ends it after the next sentence
// it shows.
std::vector<Step> setnmea_shows_sentences(std::size_t pane) {
  return {{pane, kNmea, "", {"Escape"}}, {pane, "$GP", "", {}}};
}

// jupiter-mon shows the simulator's binary fix; n switches it to NMEA, and
// once the panels come from the sentences q ends it.
std::vector<Step> monitor_switches(std::size_t pane) {
  return {{pane, "Channels (1002)  8 tracked", "n", {}}, {pane, "Channels (GSV, GSA)  8 tracked", "q", {}}};
}

// hexread --reconnect --save under a simulator that pulls its device: bytes,
// the wait for the device (on 25 rows the status is the title), the bytes
// again, then Esc.
std::vector<Step> reconnect_steps() {
  return {{0, "FF  81", "", {}, "showing and saving bytes"},
          {0, "", "", {}, "waiting for ./jupiter-usb to come back; Esc or Ctrl-C ends"},
          {0, "", "", {"Escape"}, "showing and saving bytes"}};
}

const std::vector<DocExample>& examples() {
  static const std::vector<DocExample> rows = {
      // --- README.md
      {.name = "ReadmeDemo",
       .doc = "README.md",
       .lines = {"make demo"},
       .panes = {{kMake + "demo", {0}, kSimSummary}},
       .steps = sendbin_quits(0),
       .make = true},
      // `make test` is the command that runs this test; the row checks what
      // it would run, without running the suite inside itself.
      {.name = "ReadmeTest",
       .doc = "README.md",
       .lines = {"make test"},
       .panes = {{kMake + "-n test", {0}, "ctest --output-on-failure"}},
       .make = true},
      {.name = "ReadmeSendbin",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim run build/bin/sendbin"},
       .panes = {{"", {0}, kSent}},
       .steps = sendbin_sends(0)},
      {.name = "ReadmeHexread",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim --start-binary run build/bin/hexread"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = {{0, kHexTitle, "", {}}, {0, "FF  81", "", {"Escape"}}}},
      {.name = "ReadmeSetnmea",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim run build/bin/setnmea"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = setnmea_shows_sentences(0)},
      {.name = "ReadmeSetnmeaNav",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim run build/bin/setnmea nav"},
       .panes = {{"", {0}, kNavEnd}}},
      // hexread records what the simulator sends, and the simulator plays the
      // recording back to hexread.
      {.name = "ReadmeSaveAndReplay",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim --start-binary run build/bin/hexread --save rx.raw",
                 "build/bin/jupiter-sim --start-binary --replay rx.raw run build/bin/hexread"},
       .panes = {{"", {0}, kSimSummary}, {"", {0}, kSimSummary}},
       .steps = {{0, kHexTitle, "", {}},
                 {0, "FF  81", "", {"Escape"}},
                 {0, WrappedRun::kDone, "", {}},
                 {1, kHexTitle, "", {}},
                 {1, "FF  81", "", {"Escape"}}},
       .files = {"rx.raw"}},
      {.name = "ReadmeServe",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim", "COM1=/dev/pts/7 build/bin/hexread"},
       .panes = {{"", {0}, kSimSummary}, {"", {0}, ""}},
       .steps = {{0, "COM1=/dev/pts/", "", {}},
                 {1, kHexTitle, "", {}},
                 {1, "24  47", "", {"Escape"}},
                 {1, WrappedRun::kDone, "", {}},
                 {0, "", "", {"C-c"}}}},
      {.name = "ReadmeDeviceByDmesg",
       .doc = "README.md",
       .lines = {"sudo dmesg | grep -E 'tty(USB|ACM)'"},
       // Run as the test's user. Without a USB adapter grep finds nothing
       // (1); where dmesg is not allowed it says so, and grep finds nothing.
       .panes = {{"dmesg | grep -E 'tty(USB|ACM)'", {0, 1}, ""}}},
      {.name = "ReadmeDeviceById",
       .doc = "README.md",
       .lines = {"ls -l /dev/serial/by-id/"},
       .panes = {{"", {fs::exists("/dev/serial/by-id") ? 0 : 2},
                  fs::exists("/dev/serial/by-id") ? "" : "No such file or directory"}}},
      {.name = "ReadmeDeviceHexread",
       .doc = "README.md",
       .lines = {"hexread /dev/ttyUSB0"},
       .panes = {{"", {0}, ""}},
       .steps = {{0, kHexTitle, "", {}}, {0, "24  47", "", {"Escape"}}}},
      {.name = "ReadmeDeviceSetnmea",
       .doc = "README.md",
       .lines = {"setnmea /dev/ttyUSB0"},
       .panes = {{"", {0}, ""}},
       .steps = setnmea_shows_sentences(0)},
      // The receiver served at 4800 baud, as the line says.
      {.name = "ReadmeBaud",
       .doc = "README.md",
       .lines = {"setnmea --baud 4800 /dev/ttyUSB0"},
       .panes = {{std::string(kSim) + " --baud 4800", {0}, kSimSummary},
                 {"setnmea --baud 4800 /dev/ttyUSB0", {0}, ""}},
       .steps = {{0, "COM1=/dev/pts/", "", {}},
                 {1, kNmea, "", {"Escape"}},
                 {1, "$GP", "", {}},
                 {1, WrappedRun::kDone, "", {}},
                 {0, "", "", {"C-c"}}}},
      {.name = "ReadmeDeviceSendbin",
       .doc = "README.md",
       .lines = {"sendbin /dev/ttyACM0"},
       .panes = {{"", {0}, ""}},
       .steps = sendbin_quits(0)},
      {.name = "ReadmeCom1Sendbin",
       .doc = "README.md",
       .lines = {"COM1=/dev/ttyUSB0 sendbin"},
       .panes = {{"", {0}, ""}},
       .steps = sendbin_quits(0)},
      {.name = "ReadmeSetnmeaOnce",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim run build/bin/setnmea --once"},
       .panes = {{"", {0}, "NMEA proven: $GPRMC"}}},
      {.name = "ReadmeSendbinScript",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim run build/bin/sendbin --send '1331 RA 0 0 1'"},
       .panes = {{"", {0}, "ACK after"}}},
      {.name = "ReadmeSendbinDryRun",
       .doc = "README.md",
       .lines = {"build/bin/sendbin --dry-run --send '1331 R 0 0 1'"},
       .panes = {{"", {0}, kWords + "  bytes: FF 81 33 05"}}},
      {.name = "ReadmeHelp",
       .doc = "README.md",
       .lines = {"hexread --help"},
       .panes = {{"", {0}, "usage: hexread"}}},
      {.name = "ReadmeVersion",
       .doc = "README.md",
       .lines = {"sendbin --version"},
       .panes = {{"", {0}, std::string("sendbin ") + JUPITER_VERSION}}},
      {.name = "ReadmeMissingDevice",
       .doc = "README.md",
       .lines = {"hexread /nonexistent/tty"},
       .panes = {{"", {68}, "hexread: error 68: the serial port cannot be opened: /nonexistent/tty: No such"}}},
      {.name = "ReadmeInstallHome",
       .doc = "README.md",
       .lines = {"make install PREFIX=$HOME/.local"},
       .panes = {{kMake + "install PREFIX=$HOME/.local", {0}, ""}},
       .files = {".local/bin/sendbin", ".local/bin/hexread", ".local/bin/setnmea", ".local/bin/jupiter-mon",
                 ".local/bin/jupiter-sim", ".local/share/man/man1/sendbin.1.gz", ".local/share/man/man1/hexread.1.gz",
                 ".local/share/man/man1/setnmea.1.gz", ".local/share/man/man1/jupiter-mon.1.gz",
                 ".local/share/man/man1/jupiter-sim.1.gz"},
       .make = true},
      // Installing for every user needs root; the row installs into a
      // staging directory instead (DESTDIR), under the same /usr/local.
      {.name = "ReadmeInstall",
       .doc = "README.md",
       .lines = {"sudo make install"},
       .panes = {{kMake + "install DESTDIR=$PWD/stage", {0}, ""}},
       .files = {"stage/usr/local/bin/sendbin", "stage/usr/local/bin/hexread", "stage/usr/local/bin/setnmea",
                 "stage/usr/local/bin/jupiter-sim", "stage/usr/local/share/man/man1/setnmea.1.gz"},
       .make = true},
      // The package is unpacked where dpkg -i would put its files, under a
      // root of the test's, and the unpacked simulator runs.
      {.name = "ReadmeDeb",
       .doc = "README.md",
       .lines = {"make deb", "sudo dpkg -i build/package/jupiter-tools_0.1.0_amd64.deb"},
       .panes = {{kMake + "deb && dpkg-deb -x build/package/jupiter-tools_0.1.0_amd64.deb root && "
                          "root/usr/bin/jupiter-sim --version",
                  {0}, "jupiter-sim 0.1.0"}},
       .files = {"root/usr/bin/sendbin", "root/usr/bin/hexread", "root/usr/bin/setnmea", "root/usr/bin/jupiter-mon",
                 "root/usr/share/man/man1/hexread.1.gz", "root/usr/share/man/man1/jupiter-mon.1.gz"},
       .make = true},

      // jupiter-mon shows the binary fix, then n switches the receiver to
      // NMEA and the panels go on from the sentences; q ends it.
      {.name = "ReadmeMonitor",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim --start-binary run build/bin/jupiter-mon"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = monitor_switches(0)},
      {.name = "ReadmeMonitorJson",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim --start-binary run sh -c 'build/bin/jupiter-mon --json | head -n 3'"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = {{0, "{\"class\":\"binary\",\"offset\":0,", "", {}}}},

      // --- doc/jupiter-mon.1
      {.name = "MonitorManSimulator",
       .doc = "doc/jupiter-mon.1",
       .lines = {"jupiter-sim --start-binary run jupiter-mon"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = monitor_switches(0)},
      {.name = "MonitorManRead",
       .doc = "doc/jupiter-mon.1",
       .lines = {"jupiter-mon --json --read jupiter-binary-capture.log | grep -m 1 -o '\"utc\":\"[^\"]*\"'"},
       .panes = {{"", {0}, "\"utc\":\"2005-06-13T20:42:19Z\""}},
       .capture = true},

      // --- doc/sendbin.1
      {.name = "SendbinManSimulator",
       .doc = "doc/sendbin.1",
       .lines = {"jupiter-sim run sendbin"},
       .panes = {{"", {0}, kSent}},
       .steps = sendbin_sends(0)},
      {.name = "SendbinManReceiver",
       .doc = "doc/sendbin.1",
       .lines = {"sendbin /dev/ttyUSB0"},
       .panes = {{"", {0}, ""}},
       .steps = sendbin_quits(0)},
      // --- doc/hexread.1
      {.name = "HexreadManSimulator",
       .doc = "doc/hexread.1",
       .lines = {"jupiter-sim --start-binary run hexread"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = {{0, kHexTitle, "", {}}, {0, "FF  81", "", {"Escape"}}}},
      {.name = "HexreadManReceiver",
       .doc = "doc/hexread.1",
       .lines = {"hexread --save rx.raw /dev/ttyUSB0"},
       .panes = {{"", {0}, ""}},
       .steps = {{0, kHexTitle, "", {}}, {0, "24  47", "", {"Escape"}}},
       .files = {"rx.raw"}},
      // --- doc/setnmea.1
      {.name = "SetnmeaManSimulator",
       .doc = "doc/setnmea.1",
       .lines = {"jupiter-sim run setnmea"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = setnmea_shows_sentences(0)},
      {.name = "SetnmeaManNav",
       .doc = "doc/setnmea.1",
       .lines = {"jupiter-sim run setnmea nav"},
       .panes = {{"", {0}, kNavEnd}}},
      {.name = "SetnmeaManDevice",
       .doc = "doc/setnmea.1",
       .lines = {"setnmea /dev/ttyUSB0"},
       .panes = {{"", {0}, ""}},
       .steps = setnmea_shows_sentences(0)},
      {.name = "SetnmeaManReceiver",
       .doc = "doc/setnmea.1",
       .lines = {"COM1=/dev/ttyUSB0 setnmea"},
       .panes = {{"", {0}, ""}},
       .steps = setnmea_shows_sentences(0)},
      // --- doc/jupiter-sim.1
      {.name = "SetnmeaManOnce",
       .doc = "doc/setnmea.1",
       .lines = {"jupiter-sim run setnmea --once --timeout 10"},
       .panes = {{"", {0}, "NMEA proven: $GPRMC"}}},
      {.name = "SendbinManScript",
       .doc = "doc/sendbin.1",
       .lines = {"jupiter-sim run sendbin --send '1331 RA 0 0 1'"},
       .panes = {{"", {0}, "ACK after"}}},
      {.name = "SendbinManDryRun",
       .doc = "doc/sendbin.1",
       .lines = {"sendbin --dry-run --send '1331 R 0 0 1'"},
       .panes = {{"", {0}, kWords + "  bytes: FF 81 33 05"}}},
      {.name = "SimManIgnore",
       .doc = "doc/jupiter-sim.1",
       .lines = {"jupiter-sim --ignore 3 run setnmea"},
       .panes = {{"", {0}, kSimSummary}},
       .steps = setnmea_shows_sentences(0)},
      {.name = "SimManLog",
       .doc = "doc/jupiter-sim.1",
       .lines = {"jupiter-sim --log rx.json run sendbin"},
       .panes = {{"", {0}, kSent}},
       .steps = sendbin_sends(0),
       .files = {"rx.json"}},
      {.name = "SimManRecordAndReplay",
       .doc = "doc/jupiter-sim.1",
       .lines = {"jupiter-sim --start-binary run hexread --save rx.raw",
                 "jupiter-sim --start-binary --replay rx.raw run hexread"},
       .panes = {{"", {0}, kSimSummary}, {"", {0}, kSimSummary}},
       .steps = {{0, kHexTitle, "", {}},
                 {0, "FF  81", "", {"Escape"}},
                 {0, WrappedRun::kDone, "", {}},
                 {1, kHexTitle, "", {}},
                 {1, "FF  81", "", {"Escape"}}},
       .files = {"rx.raw"}},
      {.name = "ReadmeReconnect",
       .doc = "README.md",
       .lines = {"build/bin/jupiter-sim --start-binary --link ./jupiter-usb --unplug 3 run build/bin/hexread --reconnect "
                 "--save rx.raw"},
       .panes = {{"", {0}, "jupiter-sim: the device was pulled"}},
       .steps = reconnect_steps(),
       .files = {"rx.raw"}},
      {.name = "HexreadManReconnect",
       .doc = "doc/hexread.1",
       .lines = {"jupiter-sim --start-binary --link ./jupiter-usb --unplug 3 run hexread --reconnect --save rx.raw"},
       .panes = {{"", {0}, "jupiter-sim: the device was pulled"}},
       .steps = reconnect_steps(),
       .files = {"rx.raw"}},
      {.name = "SimManUnplug",
       .doc = "doc/jupiter-sim.1",
       .lines = {"jupiter-sim --start-binary --link ./jupiter-usb --unplug 3 run hexread"},
       .panes = {{"", {57}, "jupiter-sim: the device was pulled 1 time"}},
       .steps = {{0, "FF  81", "", {}}, {0, "Error 57 at pgm-ctr: ", "", {}}}},
      {.name = "SimManControlBytes",
       .doc = "doc/jupiter-sim.1",
       .lines = {"jupiter-sim --start-binary --control-bytes --log rx.json    # then COM1=/dev/pts/N hexread"},
       .panes = {{"jupiter-sim --start-binary --control-bytes --log rx.json", {0}, kSimSummary},
                 {"COM1=/dev/pts/N hexread", {0}, ""}},
       .steps = {{0, "COM1=/dev/pts/", "", {}},
                 {1, kHexTitle, "", {}},
                 {1, "FF  81", "", {"Escape"}},
                 {1, WrappedRun::kDone, "", {}},
                 {0, "", "", {"C-c"}}},
       .files = {"rx.json"}},
  };
  return rows;
}

// ---------------------------------------------------------------------------

TEST(DocExamples, EveryExampleHasARowAndEveryRowAnExample) {
  std::string problems;
  const std::vector<DocLine> docs = all_examples(problems);
  EXPECT_EQ(problems, "");
  ASSERT_FALSE(docs.empty());

  std::set<DocLine> in_rows;
  std::set<std::string> names;
  for (const auto& row : examples()) {
    EXPECT_TRUE(names.insert(row.name).second) << "two rows named " << row.name;
    for (const auto& line : row.lines) in_rows.insert({row.doc, line});
  }
  const std::set<DocLine> in_docs(docs.begin(), docs.end());
  EXPECT_EQ(in_docs.size(), docs.size()) << "an example line stands twice in one doc";
  for (const auto& d : in_docs) {
    EXPECT_TRUE(in_rows.contains(d)) << d.doc << " holds an example no row runs: " << d.line;
  }
  for (const auto& r : in_rows) {
    EXPECT_TRUE(in_docs.contains(r)) << "a row runs an example " << r.doc << " does not hold: " << r.line;
  }
}

// The extraction itself: a man page's EXAMPLES lines come out unescaped, and
// lines of other sections do not.
TEST(DocExamples, ManPageExamplesAreTheirCommandsAsTyped) {
  TempDir dir;
  const auto pages = man_pages();
  ASSERT_FALSE(pages.empty());
  for (const auto& page : pages) {
    for (const auto& e : man_examples(page)) {
      EXPECT_EQ(e.line.find('\\'), std::string::npos) << page << ": " << e.line;
      EXPECT_FALSE(e.line.starts_with(".")) << page << ": " << e.line;
    }
  }
  EXPECT_EQ(unroff(R"(jupiter\-sim \-\-log rx.json \(aqa\(aq \e)"), "jupiter-sim --log rx.json 'a' \\");
}

// Every installed man page's footer names this project's version and
// release date.
TEST(DocExamples, EveryManPageFooterShowsTheProjectVersionAndDate) {
  const std::regex th(R"re(^\.TH [A-Z-]+ 1 "([^"]*)" "([^"]*)" "User Commands"$)re");
  for (const auto& page : man_pages()) {
    const fs::path built = kBuild / "man" / "man1" / fs::path(page).filename();
    std::istringstream in(read_file(built));
    std::string first;
    std::getline(in, first);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, th)) << built << ": " << first;
    EXPECT_EQ(m[1].str(), JUPITER_RELEASE_DATE) << built;
    EXPECT_EQ(m[2].str(), std::string("jupiter-tools ") + JUPITER_VERSION) << built;
  }
}

// The README's error table has a row for every error number, and its
// second column is the meaning the stderr line gives.
TEST(DocExamples, ReadmeErrorTableGivesEachNumbersMeaningOnStandardError) {
  std::istringstream in(read_file(kSource / "README.md"));
  std::map<std::string, std::string> rows;  // "68" -> "the serial port cannot be opened"
  const std::regex row(R"re(^\| ([0-9]+) \| ([^|]*) \|.*)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows[m[1].str()] = trim(m[2].str());
  }
  for (const ErrorInfo& info : kErrorTable) {
    const std::string number = std::to_string(number_of(info.number));
    ASSERT_TRUE(rows.contains(number)) << "no row for error " << number;
    EXPECT_EQ(rows[number], info.meaning) << "error " << number;
  }
}

// The source files the README's code map must name: sources, headers,
// templates, man pages, notes and scripts, wherever they are in the tree
// (build trees, the fuzz corpora and each directory's CMakeLists.txt aside).
std::set<std::string> source_files() {
  static const std::set<std::string> kinds = {".cpp", ".hpp", ".h", ".in", ".cmake", ".1", ".md"};
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), kSource).string();
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      if ((it.depth() == 0 && (name.starts_with("build") || (name.starts_with(".") && name != ".ci"))) ||
          rel == "tests/fuzz/corpus" || rel == "tests/fuzz/pending") {
        it.disable_recursion_pending();
      }
      continue;
    }
    const bool script = rel.starts_with("scripts/") || rel.starts_with(".ci/") || rel == "tests/fuzz/run-fuzz";
    if (script || rel == "Makefile" || kinds.contains(it->path().extension().string())) files.insert(rel);
  }
  return files;
}

TEST(DocExamples, ReadmeCodeMapHasALineForEveryFileAndAFileForEveryLine) {
  std::istringstream in(read_file(kSource / "README.md"));
  std::set<std::string> mapped;
  bool in_map = false;
  const std::regex row(R"re(^\| `([^`]+)` \| (.+) \|$)re");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) in_map = line == "## Code map";
    std::smatch m;
    if (in_map && std::regex_match(line, m, row) && m[1].str() != "CMakeLists.txt") {
      EXPECT_TRUE(mapped.insert(m[1].str()).second) << m[1].str() << " stands twice in the code map";
    }
  }
  const std::set<std::string> files = source_files();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) EXPECT_TRUE(mapped.contains(f)) << "the code map has no line for " << f;
  for (const auto& f : mapped) EXPECT_TRUE(files.contains(f)) << "the code map names " << f << ", which is not there";
}

// One make at a time in this build tree, across test processes.
class MakeLock {
 public:
  MakeLock() : fd_(::open((kBuild / "doc-examples.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~MakeLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MakeLock(const MakeLock&) = delete;
  MakeLock& operator=(const MakeLock&) = delete;

 private:
  int fd_;
};

// The receiver devices the docs name, each played by a served simulator.
constexpr const char* kDevices[] = {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/pts/N", "/dev/pts/7"};

bool names_device(const std::string& command) {
  for (const char* placeholder : kDevices) {
    if (command.find(placeholder) != std::string::npos) return true;
  }
  return false;
}

// `command` with every device the docs name replaced by `device`, in one
// pass over the command as written: the device put in is never searched
// again (the served pty may itself be /dev/pts/7, or /dev/pts/70).
std::string with_device(const std::string& command, const std::string& device) {
  std::string out;
  for (std::size_t i = 0; i < command.size();) {
    const char* found = nullptr;
    for (const char* placeholder : kDevices) {
      if (command.compare(i, std::strlen(placeholder), placeholder) == 0) found = placeholder;
    }
    if (found != nullptr) {
      out += device;
      i += std::strlen(found);
    } else {
      out.push_back(command[i++]);
    }
  }
  return out;
}

// The pty a serving jupiter-sim printed as COM1=PATH, or "" if it printed
// none. The screen is taken only once the line is complete (the cursor
// stands below it): a capture in the middle of the line would give a
// shorter path, /dev/pts/1 for /dev/pts/17, which is some other terminal.
std::string served_device(TmuxPane& pane) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const PaneScreen s = pane.screen();
    const int cursor_row = pane.cursor().first;
    for (int row = 1; row <= kRows; ++row) {
      const std::string text = s.text(row);
      const auto at = text.find("COM1=");
      if (at != std::string::npos && cursor_row > row) return trim(text.substr(at + 5));
    }
    if (std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(DocDevices, EachNamedDeviceBecomesTheServedOneOnce) {
  const struct {
    const char* command;
    const char* device;
    const char* want;
  } cases[] = {
      {"sendbin /dev/ttyUSB0", "/dev/pts/7", "sendbin /dev/pts/7"},
      {"COM1=/dev/pts/7 build/bin/hexread", "/dev/pts/7", "COM1=/dev/pts/7 build/bin/hexread"},
      {"COM1=/dev/pts/7 build/bin/hexread", "/dev/pts/70", "COM1=/dev/pts/70 build/bin/hexread"},
      {"hexread --save rx.raw /dev/ttyACM0", "/dev/pts/12", "hexread --save rx.raw /dev/pts/12"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_device(c.command, c.device), c.want) << c.command;
}

class DocExampleRun : public ::testing::TestWithParam<DocExample> {};

TEST_P(DocExampleRun, RunsAsTheDocsSay) {
  const DocExample& ex = GetParam();
  TempDir work;
  fs::create_directory_symlink(kBuild, work / "build");
  if (ex.capture) {
    if (::access(testing::capture_path().c_str(), R_OK) != 0) {
      GTEST_SKIP() << "receiver capture not found at " << testing::capture_path();
    }
    fs::copy_file(testing::capture_path(), work / fs::path(testing::capture_path()).filename());
  }
  std::optional<MakeLock> lock;
  if (ex.make) lock.emplace();

  std::vector<Pane> panes = ex.panes;
  for (std::size_t i = 0; i < panes.size(); ++i) {
    if (panes[i].command.empty()) panes[i].command = ex.lines.at(i);
  }
  // A device named by the doc line is served by a simulator of the test's.
  const bool serves = !panes.empty() && panes[0].command.find("jupiter-sim") != std::string::npos &&
                      panes[0].command.find(" run ") == std::string::npos &&
                      std::any_of(panes.begin() + 1, panes.end(), [](const Pane& p) { return names_device(p.command); });
  std::vector<Step> steps = ex.steps;
  if (!serves && std::any_of(panes.begin(), panes.end(), [](const Pane& p) { return names_device(p.command); })) {
    panes.insert(panes.begin(), Pane{kSim, {0}, kSimSummary});
    for (auto& s : steps) ++s.pane;
    steps.insert(steps.begin(), Step{0, "COM1=/dev/pts/", "", {}});
    steps.push_back({1, WrappedRun::kDone, "", {}});
    steps.push_back({0, "", "", {"C-c"}});
  }

  // Ctrl-C in a pane reaches every process of its foreground group: the
  // shells that run the command and report its exit code stay (a handler,
  // not an ignored signal, so the command itself gets the default), and the
  // pane's outer shell must be one that waits for the inner one to decide
  // (bash does; a POSIX sh may end at once).
  if (::access("/bin/bash", X_OK) == 0) ::setenv("SHELL", "/bin/bash", 1);
  const std::string env = "trap : INT; cd " + shell_quote(work.path().string()) + " && export HOME=" +
                          shell_quote(work.path().string()) + " PATH=" + shell_quote(JUPITER_BIN_DIR) + ":\"$PATH\" && ";
  std::vector<std::unique_ptr<WrappedRun>> runs(panes.size());
  std::string device;
  auto start = [&](std::size_t i) {
    std::string command = panes[i].command;
    if (names_device(command)) {
      ASSERT_FALSE(device.empty()) << "no simulator served a device for: " << command;
      command = with_device(command, device);
    }
    runs[i] = std::make_unique<WrappedRun>(env + command);
  };
  for (const Step& step : steps) {
    ASSERT_LT(step.pane, panes.size());
    if (!runs[step.pane]) start(step.pane);
    if (HasFatalFailure()) return;
    WrappedRun& run = *runs[step.pane];
    if (!step.wait_for.empty()) {
      const PaneScreen s = run.pane.wait_for_text(step.wait_for);
      ASSERT_TRUE(s.contains(step.wait_for)) << "pane " << step.pane << " never showed \"" << step.wait_for
                                             << "\"\n" << s.dump();
      if (device.empty() && s.contains("COM1=")) device = served_device(run.pane);
    }
    if (!step.title.empty()) {
      const std::string t =
          run.pane.wait_for_title([&](const std::string& title) { return title.find(step.title) != std::string::npos; });
      ASSERT_NE(t.find(step.title), std::string::npos) << "pane " << step.pane << "'s title never held \""
                                                         << step.title << "\": " << t;
    }
    if (!step.type.empty()) run.pane.type(step.type);
    if (!step.keys.empty()) run.pane.send_keys(step.keys);
  }
  for (std::size_t i = 0; i < panes.size(); ++i) {
    if (!runs[i]) start(i);
    if (HasFatalFailure()) return;
    const PaneScreen s = runs[i]->wait_done();
    ASSERT_TRUE(s.contains(WrappedRun::kDone)) << "pane " << i << " did not end: " << panes[i].command << "\n"
                                               << s.dump();
    EXPECT_TRUE(panes[i].exit_codes.contains(runs[i]->exit_code()))
        << "pane " << i << " ended with " << runs[i]->exit_code() << ": " << panes[i].command << "\n" << s.dump();
    if (!panes[i].end_text.empty()) {
      EXPECT_TRUE(s.contains(panes[i].end_text)) << "pane " << i << " does not show \"" << panes[i].end_text << "\"\n" << s.dump();
    }
  }
  for (const auto& f : ex.files) {
    EXPECT_TRUE(fs::exists(work / f) && fs::file_size(work / f) > 0) << f << " not left by: " << ex.lines.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExampleRun, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<DocExample>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace jupiter::e2e
