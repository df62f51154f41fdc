// setnmea run in-process on the in-memory terminal and the fake clock
// against a scripted receiver on a real pseudo-terminal line. The receiver
// answers at the first idle point of each attempt's wait, and its answer has
// reached the link before the program looks, so attempt numbers are exact.
// Screens are compared row by row with their colours, the wire byte by byte.
#include "setnmea/setnmea.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "codec/message.hpp"
#include "program/handshake.hpp"

namespace jupiter::testing {
namespace {

const std::string kModeSwitch = std::string(kModeSwitchCommand) + "\r";
const std::string kNmeaSelect = std::string(kNmeaSelectMessage) + "\r";
constexpr std::size_t kSwitchCommand = 0;
constexpr std::size_t kSelectCommand = 1;
const Text kEsc = "\x1b";

// A receiver answering the mode-switch command and the NMEA-select message
// from two lists of replies, one per attempt; attempts past a list's end get
// no answer.
struct Script {
  std::vector<std::string> switch_replies;
  std::vector<std::string> select_replies;
};

class SetnmeaRun {
 public:
  SetnmeaRun(Script script, std::string command_line, Pos start = {3, 1})
      : script_(std::move(script)),
        receiver_(line_, {kModeSwitch, kNmeaSelect},
                  [this](std::size_t command, int occurrence) {
                    const auto& replies = command == kSwitchCommand ? script_.switch_replies : script_.select_replies;
                    const auto k = static_cast<std::size_t>(occurrence);
                    return k < replies.size() ? replies[k] : std::string{};
                  }),
        run_(line_, std::move(command_line), start) {}

  // `step` runs at each idle point after the receiver has answered.
  int run(std::function<void()> step = {}) {
    run_.on_idle([this, step] {
      receiver_.serve(run_.now());
      if (step) step();
    });
    const int code = run_.run(setnmea);
    receiver_.collect(run_.now());
    return code;
  }

  PtyLine& line() { return line_; }
  ScriptedReceiver& receiver() { return receiver_; }
  ProgramRun& program() { return run_; }
  const Screen& screen() const { return run_.screen(); }

 private:
  Script script_;
  PtyLine line_;
  ScriptedReceiver receiver_;
  ProgramRun run_;
};

// The rows from row 3 (where the inherited cursor stands) up to the end of
// the first handshake, whose attempt numbers are `attempts`.
void expect_announcement(const Screen& screen, const std::string& attempts) {
  EXPECT_EQ(row_text(screen, 3), full_row("")) << "step 2: two line ends";
  EXPECT_EQ(row_text(screen, 4), full_row(""));
  EXPECT_EQ(row_text(screen, 5), full_row("Set Jupiter GPS module to NMEA Data format"));
  EXPECT_EQ(row_colors(screen, 5), color_runs({{80, 7}}));
  EXPECT_EQ(row_text(screen, 6), full_row("Setting GPS Module ..."));
  EXPECT_EQ(row_text(screen, 7), full_row(""));
  EXPECT_EQ(row_text(screen, 8), full_row(attempts + " Set to NAV Format"));
  const int n = static_cast<int>(attempts.size());
  EXPECT_EQ(row_colors(screen, 8), color_runs({{n, 7}, {18, 14}, {80 - n - 18, 7}}));
}

TEST(SetnmeaWire, NmeaSelectMessageIsTheFramedMessage1331) {
  const Message select{1331, 0, {0, 0, 1}};
  EXPECT_EQ(std::string(kNmeaSelectMessage), select.bytes());
  EXPECT_EQ(kNmeaSelectMessage.size(), 18U);
}

// The whole NMEA path: three attempts to reach binary (no answer, a line with
// a blank between the @ characters, then "@@" after the LF left by the line
// before), two to reach NMEA (a line without RMC, then RMC), then the
// display loop, where every shown line is preceded by an empty row because
// it begins with the LF of the CR LF before it. An Esc pressed while no line
// comes is taken only after the next line has been shown.
TEST(Setnmea, NmeaPathShowsAttemptsTextsAndEveryLine) {
  Script script;
  script.switch_replies = {"", "xx@ @\r\n", "@@\r\n"};
  script.select_replies = {"$GPGGA,no\r\n", "$GPRMC,yes\r\n$GPGSV,1\r\n$GPGSV,2\r\n"};
  SetnmeaRun run(script, "");
  bool esc_pressed = false;
  const int code = run.run([&] {
    const Screen& s = run.screen();
    if (!esc_pressed && row_text(s, 14) == full_row("$GPGSV,2") && s.cursor == (Pos{15, 1})) {
      // Both lines are shown and the program waits for the next one.
      run.program().terminal().push_key(kEsc);
      esc_pressed = true;
      run.line().send("$GPVTG,3\r\n");
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(run.program().timed_out());
  const Screen& screen = run.screen();
  expect_announcement(screen, " 1  2  3 ");
  EXPECT_EQ(row_text(screen, 9), full_row(" 1  2  Set to NMEA")) << "the second run counts from 1 again";
  EXPECT_EQ(row_colors(screen, 9), color_runs({{6, 7}, {12, 14}, {62, 7}}));
  EXPECT_EQ(row_text(screen, 10), full_row(""));
  const std::vector<std::string> display = {"", "$GPGSV,1", "", "$GPGSV,2", "", "$GPVTG,3", ""};
  for (std::size_t i = 0; i < display.size(); ++i) {
    const int row = 11 + static_cast<int>(i);
    EXPECT_EQ(row_text(screen, row), full_row(display[i])) << "row " << row;
    EXPECT_EQ(row_colors(screen, row), color_runs({{80, 7}})) << "row " << row;
  }
  EXPECT_EQ(screen.cursor, (Pos{17, 1}));
  EXPECT_EQ(run.program().console().color(), 7);
  EXPECT_EQ(run.receiver().wire(), repeat(kModeSwitch, 3) + repeat(kNmeaSelect, 2));

  // The waits, on the fake clock from tick 0: the title stands for 36 ticks
  // (2 s), each attempt waits 5 ticks (0.3 s), " Set to NAV Format" stands
  // for 18 ticks (1 s) before the first NMEA select goes out.
  const auto tick_of_byte = [&](std::size_t index) {
    const std::optional<Nanos> t = run.receiver().arrival_of(index);
    return t ? tick_index(*t) : -1;
  };
  EXPECT_EQ(tick_of_byte(0), 36);
  EXPECT_EQ(tick_of_byte(kModeSwitch.size()), 36 + 5);
  EXPECT_EQ(tick_of_byte(3 * kModeSwitch.size()), 36 + 3 * 5 + 18);
  EXPECT_EQ(tick_of_byte(3 * kModeSwitch.size() + kNmeaSelect.size()), 36 + 3 * 5 + 18 + 5);
}

struct CommandLineCase {
  const char* what;
  std::string command_line;
  bool nav_path;
  friend void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << '"' << c.command_line << '"'; }
};

class SetnmeaCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// The NAV search in the upper-cased command line. On the NAV path the
// program still switches to binary and waits; then an empty row, the binary
// text in colour 14, and the end with colour 14 in effect. Otherwise it goes
// on to NMEA; a key typed then is kept and taken after the first line shown.
TEST_P(SetnmeaCommandLine, NavAnywhereInAnyCaseStopsAfterTheSwitchToBinary) {
  const CommandLineCase& c = GetParam();
  Script script;
  script.switch_replies = {"@@\r\n"};
  script.select_replies = {"$GPRMC,1\r\n$GPGGA,first\r\n$GPGGA,second\r\n"};
  SetnmeaRun run(script, c.command_line);
  bool esc_pressed = false;
  const int code = run.run([&] {
    // In the first attempt of the NMEA run, once it has been answered:
    // press Esc now, before the display loop.
    if (!esc_pressed && row_text(run.screen(), 9) == full_row(" 1 ")) {
      EXPECT_EQ(run.receiver().count(kSelectCommand), 1);
      run.program().terminal().push_key(kEsc);
      esc_pressed = true;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(run.program().timed_out());
  const Screen& screen = run.screen();
  expect_announcement(screen, " 1 ");
  if (c.nav_path) {
    EXPECT_EQ(row_text(screen, 9), full_row("")) << "the NAV path's empty row";
    EXPECT_EQ(row_text(screen, 10), full_row("Set to Native Binary format "));
    EXPECT_EQ(row_colors(screen, 10), color_runs({{28, 14}, {52, 7}}));
    EXPECT_EQ(screen.cursor, (Pos{11, 1}));
    EXPECT_EQ(run.program().console().color(), 14) << "the NAV path ends in colour 14";
    EXPECT_EQ(run.receiver().wire(), kModeSwitch) << "nothing but the switch to binary";
    EXPECT_FALSE(esc_pressed);
  } else {
    EXPECT_EQ(row_text(screen, 9), full_row(" 1  Set to NMEA"));
    EXPECT_EQ(row_colors(screen, 9), color_runs({{3, 7}, {12, 14}, {65, 7}}));
    EXPECT_EQ(row_text(screen, 10), full_row(""));
    EXPECT_EQ(row_text(screen, 11), full_row(""));
    EXPECT_EQ(row_text(screen, 12), full_row("$GPGGA,first")) << "one line shown before the early Esc is taken";
    EXPECT_FALSE(screen_contains(screen, "$GPGGA,second"));
    EXPECT_EQ(screen.cursor, (Pos{13, 1}));
    EXPECT_EQ(run.program().console().color(), 7);
    EXPECT_EQ(run.receiver().wire(), kModeSwitch + kNmeaSelect);
    EXPECT_TRUE(esc_pressed);
  }
}

INSTANTIATE_TEST_SUITE_P(Words, SetnmeaCommandLine,
                         ::testing::Values(CommandLineCase{"nav", "nav", true}, CommandLineCase{"NAV", "NAV", true},
                                           CommandLineCase{"Nav", "Nav", true},
                                           CommandLineCase{"unavailable", "unavailable", true},
                                           CommandLineCase{"LettersApart", "N A V", false},
                                           CommandLineCase{"Empty", "", false}),
                         [](const ::testing::TestParamInfo<CommandLineCase>& p) { return std::string(p.param.what); });

// The second run starts from the line that ended the first: a line holding
// both markers ends it after one attempt when no byte waits then. Keys typed
// before the display loop other than Esc are taken one per line shown.
TEST(Setnmea, SecondRunEndsAfterOneAttemptOnTheFirstRunsLine) {
  Script script;
  script.switch_replies = {"$PJUP,@@,RMC\r"};
  SetnmeaRun run(script, "");
  int stage = 0;
  const int code = run.run([&] {
    const Screen& s = run.screen();
    if (stage == 0 && row_text(s, 9) == full_row(" 1  Set to NMEA") && s.cursor == (Pos{11, 1})) {
      // Waiting in the display loop: two ordinary keys, then Esc; each line
      // shown takes one of them.
      run.program().terminal().push_key("a");
      run.program().terminal().push_key(std::string("\0\x44", 2));  // F10
      run.program().terminal().push_key(kEsc);
      run.line().send("$L1\r$L2\r$L3\r$L4\r");
      stage = 1;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(run.program().timed_out());
  const Screen& screen = run.screen();
  expect_announcement(screen, " 1 ");
  EXPECT_EQ(row_text(screen, 9), full_row(" 1  Set to NMEA"));
  EXPECT_EQ(row_text(screen, 11), full_row("$L1"));
  EXPECT_EQ(row_text(screen, 12), full_row("$L2"));
  EXPECT_EQ(row_text(screen, 13), full_row("$L3")) << "Esc, the third key, is taken after the third line";
  EXPECT_EQ(row_text(screen, 14), full_row(""));
  EXPECT_EQ(run.receiver().wire(), kModeSwitch + kNmeaSelect) << "one attempt of the second run";
}

// A 0x1A at the start of a line in the display loop: error 62, reported on a
// fresh row in colour 7; the exit code is the error number.
TEST(Setnmea, EofByteStartingALineStopsWithError62) {
  Script script;
  script.switch_replies = {"@@\r"};
  script.select_replies = {"RMC\r$OK\r\x1A"};
  SetnmeaRun run(script, "");
  EXPECT_EQ(run.run(), 62);
  const Screen& screen = run.screen();
  EXPECT_EQ(row_text(screen, 9), full_row(" 1  Set to NMEA"));
  EXPECT_EQ(row_text(screen, 11), full_row("$OK"));
  EXPECT_THAT(row_text(screen, 13), ::testing::StartsWith("Error 62 at pgm-ctr: "));
  EXPECT_EQ(row_colors(screen, 13), color_runs({{80, 7}}));
}

// No device: error 68 before any text is shown.
TEST(Setnmea, MissingDeviceStopsWithError68BeforeAnyText) {
  ProgramRun run("/dev/jupiter-no-such-device", "", {3, 1});
  EXPECT_EQ(run.run(setnmea), 68);
  const Screen& screen = run.screen();
  EXPECT_EQ(row_text(screen, 3), full_row(""));
  EXPECT_THAT(row_text(screen, 4), ::testing::StartsWith("Error 68 at pgm-ctr: "));
  EXPECT_FALSE(screen_contains(screen, "Set Jupiter"));
}

}  // namespace
}  // namespace jupiter::testing
