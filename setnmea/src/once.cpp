// setnmea --once: the switch for a script. The same handshakes as the
// interactive program, with no screen shown: one line per step on standard
// error, then exit 0 as soon as the switch is proven. For NMEA the proof is
// an RMC sentence with a good checksum; for binary (nav) a binary message
// with both checksums good, after the answer. --timeout bounds the whole
// run; past it the run says which step it was in and exits
// kExitNotSwitched.
#include <cstdint>
#include <string>

#include "screen/ending.hpp"
#include "screen/text.hpp"
#include "codec/decoder.hpp"
#include "program/handshake.hpp"
#include "program/arguments.hpp"
#include "protocol/nmea.hpp"
#include "program/exit_code.hpp"
#include "setnmea/setnmea.hpp"

namespace jupiter {
namespace {

constexpr double kSwitchWait = 1;  // after the switch to binary, as the interactive program waits

std::string attempts_text(int n) { return std::to_string(n) + (n == 1 ? " attempt" : " attempts"); }

std::string seconds_text(double s) {
  std::string t = std::to_string(s);
  t.erase(t.find_last_not_of('0') + 1);
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t + " s";
}

}  // namespace

void setnmea_once(Runtime& runtime) {
  const ScriptIo& io = *runtime.script;
  Console& console = runtime.console;
  const bool nav = find_text(1, upper_case(runtime.command_line), Text{"NAV"}) != 0;
  std::int16_t attempts = 0;
  Text received_line;
  std::string step = "opening " + runtime.device_path;
  bool counting = false;  // the step counts attempts

  const double timeout = io.arguments.timeout;
  console.set_deadline(console.now() + Nanos(static_cast<std::int64_t>(timeout * 1e9)));
  try {
    SerialLink& link = runtime.open_link();
    io.note("started on " + runtime.device_path + ": switching to binary" + (nav ? "" : ", then to NMEA"));

    step = "hunted for the binary answer (a line holding \"@@\")";
    counting = true;
    send_until_marker(console, link, kModeSwitchCommand, "@@", attempts, received_line);
    counting = false;
    io.note("switched to binary after " + attempts_text(attempts));

    if (nav) {
      // What waits from the hunt is the receiver's chatter: only what comes
      // after the answer counts.
      step = "waited for a binary message with both checksums good";
      link.forgive_overflow();
      Decoder decoder;
      for (;;) {
        const Text bytes = link.read_bytes(std::max(1, link.waiting_count()));
        for (const StreamEvent& e : decoder.feed(bytes)) {
          if (e.kind == StreamEvent::Kind::message && e.message.ok()) {
            io.note("binary proven: message " + std::to_string(e.message.id) + " with both checksums good");
            return;
          }
        }
      }
    }

    step = "waited after the switch to binary";
    console.wait_seconds(kSwitchWait);
    attempts = 0;
    step = "hunted for the NMEA answer (a line holding \"RMC\")";
    counting = true;
    send_until_marker(console, link, kNmeaSelectMessage, "RMC", attempts, received_line);
    counting = false;
    io.note("switched to NMEA after " + attempts_text(attempts));

    step = "waited for an RMC sentence with a good checksum";
    // The line that ended the hunt holds "RMC"; if its checksum is not good,
    // the next RMC sentence must be.
    while (!protocol::is_good_sentence(received_line, "RMC")) received_line = link.read_line(SerialLink::Reading::hunting);
    const std::size_t start = received_line.find('$');
    io.note("NMEA proven: " + received_line.substr(start == Text::npos ? 0 : start));
  } catch (const DeadlinePassed&) {
    std::string line = "no proof within " + seconds_text(timeout) + ": " + step;
    if (counting) line += ", " + attempts_text(attempts);
    io.note(line);
    script_end(kExitNotSwitched);
  }
}

}  // namespace jupiter
