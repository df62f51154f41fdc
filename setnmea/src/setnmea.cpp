// setnmea: switch the receiver to its binary protocol, then, unless the
// command line holds NAV, to NMEA, and show what it sends until Esc.
//
// One straight sequence of steps with a check point after each. The attempt
// counter and the received line are shared by both handshake runs: the
// counter is set back to 0 between them, the line is not, so the second run
// starts by testing the line that ended the first.
#include "setnmea/setnmea.hpp"

#include <cstdint>

#include "console/ending.hpp"
#include "console/text.hpp"
#include "link/handshake.hpp"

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

// Check point locations, one per step.
constexpr int kStep1 = 701;
constexpr int kStep2 = 702;
constexpr int kStep3 = 703;
constexpr int kStep4 = 704;
constexpr int kStep5 = 705;
constexpr int kStep6 = 706;
constexpr int kStep7 = 707;
constexpr int kStep8 = 708;
constexpr int kStep9 = 709;
constexpr int kStep10 = 710;
constexpr int kStep11 = 711;
constexpr int kStep12 = 712;
constexpr int kStep13 = 713;

}  // namespace

void setnmea(Runtime& runtime) {
  Console& console = runtime.console;
  std::int16_t attempts = 0;
  Text received_line;

  SerialLink& link = runtime.open_link();
  check_point(kStep1);

  console.end_line();
  console.end_line();
  check_point(kStep2);

  console.write_text(Text{kTitle});
  console.end_line();
  check_point(kStep3);

  console.wait_seconds(kTitleWait);
  check_point(kStep4);

  console.write_text(Text{kSetting});
  console.end_line();
  console.end_line();
  check_point(kStep5);

  send_until_marker(console, link, kModeSwitchCommand, kBinaryMarker, attempts, received_line);
  check_point(kStep6);

  console.set_color(kSuccessColor);
  console.write_text(Text{kSetToNav});
  console.end_line();
  console.set_color(kTextColor);
  check_point(kStep7);

  console.wait_seconds(kSwitchWait);
  check_point(kStep8);

  attempts = 0;
  check_point(kStep9);

  if (find_text(1, upper_case(runtime.command_line), Text{kNavArgument}) != 0) {
    // The receiver stays in its binary protocol; colour 14 stays in effect.
    console.set_color(kSuccessColor);
    console.end_line();
    console.write_text(Text{kSetToBinary});
    console.end_line();
    check_point(kStep10);
    normal_end();
  }
  check_point(kStep10);

  send_until_marker(console, link, kNmeaSelectMessage, kNmeaMarker, attempts, received_line);
  check_point(kStep11);

  console.set_color(kSuccessColor);
  console.write_text(Text{kSetToNmea});
  console.end_line();
  console.set_color(kTextColor);
  console.end_line();
  check_point(kStep12);

  // One line shown, then one key taken, however many keys wait.
  for (;;) {
    received_line = link.read_line();
    console.write_text(received_line);
    console.end_line();
    const Text key = console.read_key();
    check_point(kStep13);
    if (key == kEsc) normal_end();
  }
}

}  // namespace jupiter
