// setnmea: switch the receiver to its binary protocol, then, unless the
// command line holds NAV, to NMEA, and show what it sends until Esc.
//
// One straight sequence of steps with a check point after each. The attempt
// counter and the received line are shared by both handshake runs: the
// counter is set back to 0 between them, the line is not, so the second run
// starts by testing the line that ended the first.
#include "setnmea/setnmea.hpp"

#include <cstdint>

#include "screen/ending.hpp"
#include "screen/text.hpp"
#include "program/handshake.hpp"

namespace jupiter {
namespace {

constexpr std::string_view kTitle = "Set Jupiter GPS module to NMEA Data format";
constexpr std::string_view kSetting = "Setting GPS Module ...";
constexpr std::string_view kSetToNav = " Set to NAV Format";
constexpr std::string_view kSetToBinary = "Set to Native Binary format ";
constexpr std::string_view kSetToNmea = " Set to NMEA";
constexpr std::string_view kBinaryMarker = "@@";
constexpr std::string_view kNmeaMarker = "RMC";
constexpr std::string_view kNavArgument = "NAV";
constexpr std::string_view kEsc = "\x1b";
constexpr int kTextColor = 7;
constexpr int kSuccessColor = 14;
constexpr double kTitleWait = 2;
constexpr double kSwitchWait = 1;
constexpr std::string_view kCtrlCEnds = "Ctrl-C ends";

// One of the two switches: what the status says while it hunts, what the
// handshake sends until the answer holds the marker, and the line that says
// it is done, in colour 14.
struct Switch {
  std::string_view doing;
  std::string_view command;
  std::string_view marker;
  int hunted;  // the check point after the handshake
  std::string_view done;
};

void switch_mode(Runtime& runtime, SerialLink& link, const Switch& s, std::int16_t& attempts, Text& received_line) {
  Console& console = runtime.console;
  runtime.show_status_count(s.doing, attempts, kCtrlCEnds);
  send_until_marker(console, link, s.command, s.marker, attempts, received_line, runtime.status);
  check_point(s.hunted);
  console.set_color(kSuccessColor);
  console.write_text(Text{s.done});
  console.end_line();
  console.set_color(kTextColor);
}

}  // namespace

void setnmea(Runtime& runtime) {
  Console& console = runtime.console;
  std::int16_t attempts = 0;
  Text received_line;

  SerialLink& link = runtime.open_link();
  check_point(kSetnmeaOpenDone);

  // The first screen is one frame: the line ends and the title.
  {
    const Console::OneFrame one_frame(console);
    console.end_line();
    console.end_line();
    check_point(kSetnmeaLineEndsDone);
    console.write_text(Text{kTitle});
    console.end_line();
  }
  check_point(kSetnmeaTitleDone);

  runtime.show_status("starting", kCtrlCEnds);
  console.wait_seconds(kTitleWait);
  check_point(kSetnmeaTitleWaitDone);

  console.write_text(Text{kSetting});
  console.end_line();
  console.end_line();
  check_point(kSetnmeaSettingDone);

  switch_mode(runtime, link,
              {"switching to binary, attempt", kModeSwitchCommand, kBinaryMarker, kSetnmeaBinaryDone, kSetToNav},
              attempts, received_line);
  check_point(kSetnmeaNavFormatDone);

  runtime.show_status("binary mode set, waiting", kCtrlCEnds);
  console.wait_seconds(kSwitchWait);
  check_point(kSetnmeaSwitchWaitDone);

  attempts = 0;
  check_point(kSetnmeaCounterResetDone);

  if (find_text(1, upper_case(runtime.command_line), Text{kNavArgument}) != 0) {
    // The receiver stays in its binary protocol; colour 14 stays in effect.
    console.set_color(kSuccessColor);
    console.end_line();
    console.write_text(Text{kSetToBinary});
    console.end_line();
    check_point(kSetnmeaDecisionDone);
    normal_end();
  }
  check_point(kSetnmeaDecisionDone);

  switch_mode(runtime, link,
              {"switching to NMEA, attempt", kNmeaSelectMessage, kNmeaMarker, kSetnmeaNmeaDone, kSetToNmea},
              attempts, received_line);
  console.end_line();
  check_point(kSetnmeaSetToNmeaDone);

  // One line shown, then one key taken, however many keys wait. Bytes the
  // receive buffer had no room for before the loop began were the
  // receiver's chatter while the handshakes hunted for their markers; from
  // here on every byte is shown, so only bytes lost from now on are error 69.
  runtime.show_status("showing NMEA", "Esc or Ctrl-C ends");
  link.forgive_overflow();
  for (;;) {
    received_line = link.read_line(SerialLink::Reading::shown);
    // One frame a line.
    {
      const Console::OneFrame one_frame(console);
      console.write_text(received_line);
      console.end_line();
    }
    const Text key = console.read_key();
    check_point(kSetnmeaDisplayPassDone);
    if (key == kEsc) normal_end();
  }
}

}  // namespace jupiter
