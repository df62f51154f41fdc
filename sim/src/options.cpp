#include "options.hpp"

#include <cstdlib>
#include <string_view>

#include "line_speed.hpp"

namespace jupiter::sim {

namespace {

// Paced output computes how many bytes are due from the rate; beyond a
// million bytes a second no device is paced any more ("max" is for that).
constexpr double kMinRate = 1;
constexpr double kMaxRate = 1e6;

// Every number of the command line is written one way: decimal digits, and
// for seconds a fraction after one point ("0.05"); no sign, blank, exponent
// or base prefix.
bool parse_count(const std::string& s, int& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9) return false;
  out = std::atoi(s.c_str());
  return true;
}

bool parse_seconds(const std::string& s, double& out) {
  const std::size_t point = s.find('.');
  const std::string whole = s.substr(0, point);
  const std::string fraction = point == std::string::npos ? "0" : s.substr(point + 1);
  int ignored = 0;
  if (!parse_count(whole, ignored) || !parse_count(fraction, ignored)) return false;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options o;
  bool unplug_for_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = "option " + arg + " needs a value";
        return false;
      }
      out = argv[++i];
      if (out.empty()) {
        error = "option " + arg + " needs a value, not an empty one";
        return false;
      }
      return true;
    };
    std::string v;
    if (arg == "run") {
      for (++i; i < argc; ++i) o.run.emplace_back(argv[i]);
      if (o.run.empty()) {
        error = "run needs a PROGRAM";
        return std::nullopt;
      }
      break;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--device") {
      if (!value(o.device)) return std::nullopt;
    } else if (arg == "--log") {
      if (!value(o.log_path)) return std::nullopt;
    } else if (arg == "--baud") {
      if (!value(v)) return std::nullopt;
      int baud = 0;
      if (!parse_count(v, baud) || !speed_of_baud(baud)) {
        error = "--baud takes a line speed (300 600 1200 1800 2400 4800 9600 19200 38400 57600 115200), not '" +
                v + "'";
        return std::nullopt;
      }
      o.baud = baud;
    } else if (arg == "--rate") {
      if (!value(v)) return std::nullopt;
      o.rate_given = true;
      if (v == "max") {
        o.rate = 0;
      } else if (int n = 0; parse_count(v, n) && n >= kMinRate && n <= kMaxRate) {
        o.rate = n;
      } else {
        error = "--rate takes bytes a second (from 1 to 1000000) or max, not '" + v + "'";
        return std::nullopt;
      }
    } else if (arg == "--interval") {
      if (!value(v)) return std::nullopt;
      if (!parse_seconds(v, o.interval) || o.interval < 0.05) {
        error = "--interval takes seconds (at least 0.05), not '" + v + "'";
        return std::nullopt;
      }
    } else if (arg == "--ignore") {
      if (!value(v)) return std::nullopt;
      if (!parse_count(v, o.ignore)) {
        error = "--ignore takes a count, not '" + v + "'";
        return std::nullopt;
      }
    } else if (arg == "--ignore-select") {
      if (!value(v)) return std::nullopt;
      if (!parse_count(v, o.ignore_select)) {
        error = "--ignore-select takes a count, not '" + v + "'";
        return std::nullopt;
      }
    } else if (arg == "--never-answer") {
      o.never_answer = true;
    } else if (arg == "--lower-case") {
      o.lower_case = true;
    } else if (arg == "--sub-line") {
      o.sub_line = true;
    } else if (arg == "--early") {
      if (!value(v)) return std::nullopt;
      const auto bytes = unescape(v);
      if (!bytes) {
        error = "--early: bad escape in '" + v + "'";
        return std::nullopt;
      }
      o.early = *bytes;
    } else if (arg == "--drop-after") {
      if (!value(v)) return std::nullopt;
      if (!parse_seconds(v, o.drop_after) || o.drop_after <= 0) {
        error = "--drop-after takes seconds (more than 0), not '" + v + "'";
        return std::nullopt;
      }
    } else if (arg == "--link") {
      if (!value(o.link)) return std::nullopt;
    } else if (arg == "--unplug") {
      if (!value(v)) return std::nullopt;
      if (!parse_seconds(v, o.unplug) || o.unplug <= 0) {
        error = "--unplug takes seconds (more than 0), not '" + v + "'";
        return std::nullopt;
      }
    } else if (arg == "--unplug-for") {
      if (!value(v)) return std::nullopt;
      if (!parse_seconds(v, o.unplug_for) || o.unplug_for <= 0) {
        error = "--unplug-for takes seconds (more than 0), not '" + v + "'";
        return std::nullopt;
      }
      unplug_for_given = true;
    } else if (arg == "--unplug-times") {
      if (!value(v)) return std::nullopt;
      if (!parse_count(v, o.unplug_times) || o.unplug_times <= 0) {
        error = "--unplug-times takes a count (more than 0), not '" + v + "'";
        return std::nullopt;
      }
    } else if (arg == "--sent") {
      if (!value(o.sent_path)) return std::nullopt;
    } else if (arg == "--control-bytes") {
      o.control_bytes = true;
    } else if (arg == "--quiet-binary") {
      o.quiet_binary = true;
    } else if (arg == "--firmware-checksums") {
      o.firmware_checksums = true;
    } else if (arg == "--replay") {
      if (!value(o.replay_path)) return std::nullopt;
    } else if (arg == "--start-binary") {
      o.start_binary = true;
    } else {
      error = "unknown argument '" + arg + "' (see --help)";
      return std::nullopt;
    }
  }
  if (!o.link.empty() && !o.device.empty()) {
    error = "--link names the simulator's own pseudo-terminal; not with --device";
    return std::nullopt;
  }
  if (o.unplug > 0 && o.link.empty()) {
    error = "--unplug needs --link: the device comes back under that name";
    return std::nullopt;
  }
  if (o.unplug == 0 && (o.unplug_times > 0 || unplug_for_given)) {
    error = "--unplug-for and --unplug-times need --unplug";
    return std::nullopt;
  }
  // Unless told otherwise, the receiver sends at its line's byte rate.
  if (!o.rate_given) o.rate = o.baud / 10.0;
  // A replay is binary output: it plays from the start, not only after a
  // program has switched the receiver.
  if (!o.replay_path.empty()) o.start_binary = true;
  return o;
}

std::string help_text() {
  return R"(Usage: jupiter-sim [OPTIONS]
       jupiter-sim [OPTIONS] run PROGRAM [ARGS...]

A Jupiter GPS receiver on a pseudo-terminal. Without run it prints the line
COM1=/dev/pts/N and answers on that device until SIGINT, SIGTERM or SIGHUP.
With run it starts PROGRAM in this terminal with COM1 set to the device and
answers it while it runs. At the end it prints what it received (each
binary message decoded, each mode-switch command, bytes it could not
place); with run it exits with PROGRAM's exit code (128 + signal number if
PROGRAM was killed).

The receiver starts in NMEA mode, sending RMC, GGA, GSA and GSV sentences
once a second, spread over the second. The mode-switch command
40 40 57 62 01 34 0D 0A (a 0x0D after it is ignored) switches it to binary
mode: it answers with a line holding "@@" and sends messages 1108, 1000 and
1002 once a second, whose time, position and channel words change from
second to second. As from a real receiver, they hold a 0x0D about every 110
bytes and a 0x1A now and then, so that lines read from them end; a few
times an hour a 0x1A follows a 0x0D, as from a real receiver, so that a line
begins with 0x1A. A valid message 1331 (NMEA select) takes it back to NMEA
mode; it then sends its sentences at once, RMC first.

In binary mode a request (flag R) with A and/or N set is answered with a
header-only message of the same ID carrying A (accepted) or N (rejected)
and the request's identifier (bits 5-0 of its flags word); with N alone an
accepted request is not answered. Unknown message IDs, input messages with
the wrong number of data words and bad data checksums are rejected. A query
(flag Q) of 1000, 1002, 1003, 1011 or 1108 gets one copy of it. A restart
(1303) is acknowledged, then the receiver is silent and deaf for 3
seconds and sends 1011 (receiver ID) when ready, as it does first when
started in binary mode. The summary lists the answers given and restarts.

Options:
  --device PATH         speak on PATH (e.g. a serial port with a null-modem
                        cable) instead of a new pseudo-terminal; with run,
                        COM1 is left as the environment has it
  --log FILE            write one JSON object a line to FILE for everything
                        received (messages with both checksums OK or BAD,
                        mode-switch commands, garbage bytes) and every mode
                        change
  --baud N              the receiver's line speed (default 9600): 300 600
                        1200 1800 2400 4800 9600 19200 38400 57600 115200.
                        On its pseudo-terminal it reads the speed the
                        program set; when the two differ, what either side
                        sends reaches the other garbled, as on a real line
                        (each byte sampled at the reader's speed). On a
                        --device the device is set to this speed
  --rate N|max          send N bytes a second, 1 to 1000000 (default the
                        byte rate of --baud, 960 at 9600 baud); max sends
                        as fast as the device takes them, to overflow a
                        program's receive buffer
  --interval SECONDS    time between periodic reports (default 1)
  --ignore N            leave the first N mode-switch commands unanswered
  --ignore-select N     leave the first N NMEA-select messages unanswered;
                        the binary output goes on meanwhile
  --never-answer        answer no command and change no mode: what the
                        receiver sends of its own accord goes on
  --lower-case          send answers and NMEA sentences in lower case
  --sub-line            begin each answer and each NMEA sentence with a 0x0D
                        and a 0x1A, so that a line starts with 0x1A: the
                        handshakes take it for chatter, setnmea's display
                        of sentences stops with error 62
  --early TEXT          send TEXT at start, before a program opens the port;
                        \r \n \t \\ and \xHH stand for those bytes
  --drop-after SECONDS  close the line after SECONDS, as a pulled adapter:
                        the program sees a hang-up
  --link PATH           also name the pseudo-terminal PATH, a symbolic link
                        such as udev makes under /dev/serial/by-id/ for a
                        USB adapter; with run, COM1 is PATH. An old
                        symbolic link there is replaced, another file is
                        refused; the link is removed at the end
  --unplug SECONDS      pull the device SECONDS after a program took it, as
                        a USB adapter pulled out (needs --link): the output
                        stops; once the program has read everything sent (a
                        second at most) PATH is removed and the
                        pseudo-terminal closed, so the program sees a
                        hang-up. After --unplug-for it comes back as a new
                        pseudo-terminal under the same PATH, silent until a
                        program opens it, and is pulled again SECONDS later
  --unplug-for SECONDS  how long a pulled device stays away (default 1)
  --unplug-times N      pull it N times at most (default: as often as the
                        run lasts)
  --sent FILE           write every byte put on the line to FILE, raw and in
                        order, to compare with what a program saved
  --control-bytes       messages 1000 and 1002 each hold a 0x0D and a 0x1A
                        in every report
  --quiet-binary        send nothing periodic in binary mode, and no 1011
                        at start (the answers to commands still come)
  --firmware-checksums  reject checksums of 0 and 0x8000 as the receiver's
                        firmware does: a message whose header checksum is
                        one of them is ignored, one whose data checksum is
                        one of them is rejected (NAK when asked for)
  --replay FILE         start in binary mode and send FILE in place of the
                        periodic messages, from its start again at its end: a
                        capture (lines starting with # at its start, then
                        binary messages) plays its messages back to back; a
                        raw recording (as hexread --save writes) plays its
                        bytes as recorded
  --start-binary        start in binary mode
  --help                show this text
  --version             show the version
)";
}

}  // namespace jupiter::sim
