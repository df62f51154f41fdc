/*
 * Turns a command line into an Arguments value and supplies the usage, help and version texts.
 * parse_arguments reports the first problem it meets as a returned value with a message, so
 * printing and exit codes stay with the caller. The ProgramInfo flags decide which options exist;
 * usage_line and help_text test the same flags separately, so a new option has to be added in all
 * three places. After parsing, choose_device settles the device path, and is_own_terminal and
 * is_terminal_file let the caller refuse a path that leads to a terminal.
 */
#include "program/arguments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "codec/message.hpp"
#include "jupiter/version.hpp"

namespace jupiter {
namespace {

// Reached only when no device argument is given and COM1 is unset. The help and the refusal in
// choose_device spell this path out themselves, so change them together.
constexpr std::string_view kDefaultDevice = "/dev/ttyS0";

// A slash anywhere is enough: "./port" is a device, "ttyS0" is not and goes on to the dev_name
// check.
bool is_device_argument(std::string_view arg) { return arg.find('/') != std::string_view::npos; }
// A lone "-" is too short to be an option and is handled as a word.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Starts from a fresh Arguments, so nothing else on the command line shows in the result.
Arguments only(Arguments::Action action) {
  Arguments a;
  a.action = action;
  return a;
}

// Seconds for --timeout: a plain decimal number, more than 0 and at most
// Arguments::kMaxTimeout; nothing for anything else (an empty value too).
std::optional<double> parse_seconds(const std::string& text) {
  // This filter comes before strtod because strtod would also accept signs, leading blanks,
  // exponents, hex, "inf" and "nan"; "1e3" stops here.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end test catches what the filter lets through: for "1.2.3" strtod stops after "1.2", and
  // for "." it converts nothing.
  if (end != text.c_str() + text.size() || !(v > 0) || v > Arguments::kMaxTimeout) return std::nullopt;
  return v;
}

Arguments usage_error(std::string problem) {
  Arguments a;
  a.action = Arguments::Action::usage_error;
  a.problem = std::move(problem);
  return a;
}

std::string baud_list() {
  std::string list;
  for (const int b : kBauds) list += (list.empty() ? "" : " ") + std::to_string(b);
  return list;
}

// The speed `text` names, 0 if none of kBauds.
int baud_of(std::string_view text) {
  int value = 0;
  // from_chars skips no blanks and takes no plus sign. "9600x" leaves end before the x and an
  // overflowing number sets ec, so both give 0.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return std::find(std::begin(kBauds), std::end(kBauds), value) != std::end(kBauds) ? value : 0;
}

}  // namespace

// stat follows symbolic links, so a link under /dev that leads to a character device counts too.
// Names with a slash do not get here from parse_arguments, which takes them as devices first.
bool is_dev_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  struct stat st {};
  return ::stat(("/dev/" + std::string(name)).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// dev_name is a parameter so that the caller decides how a bare word is looked up, without this
// function touching /dev itself.
Arguments parse_arguments(const ProgramInfo& info, const std::vector<std::string>& args,
                          bool (*dev_name)(std::string_view)) {
  // --help and --version win wherever they stand (before "--"), so that a
  // user who adds one to a failing command line gets the help, not the
  // failure.
  for (const std::string& arg : args) {
    // After "--" the word --help is an ordinary argument. Before it, even the value of another
    // option counts: "--save --help" shows the help.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return only(Arguments::Action::help);
    if (arg == "--version") return only(Arguments::Action::version);
  }
  Arguments a;
  // These views point into args, which outlives them; they are joined into a string before the
  // return.
  std::vector<std::string_view> words;
  // The baud and timeout fields have defaults, so their values cannot tell whether the option was
  // given; these flags can.
  bool timeout_given = false;
  bool baud_given = false;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    // Once "--" has been seen everything lands here, so "-- -x" makes -x a word.
    if (options_end || !is_option(arg)) {
      if (is_device_argument(arg)) {
        if (!a.device.empty()) return usage_error("more than one device: " + a.device + " and " + std::string(arg));
        a.device = arg;
        continue;
      }
      // A bare device name is the device a user meant, but not one that we
      // may guess: say which path would name it.
      if (dev_name(arg)) {
        return usage_error("'" + std::string(arg) + "' is no device path; did you mean /dev/" + std::string(arg) +
                           "?");
      }
      // Tested after dev_name, so a bare device name gets the path hint whether or not the program
      // takes words.
      if (!info.takes_words) return usage_error("unknown argument '" + std::string(arg) + "'");
      words.push_back(arg);
      continue;
    }
    // An option with a value: "--name VALUE" or "--name=VALUE", and for a
    // short name also "-xVALUE" and "-x VALUE".
    std::string value;
    std::string problem;
    // Returns true when arg is the named option, even if its value is missing; then problem is set
    // and value stays empty, so callers look at problem first. A match may advance i past the
    // value, which is why each caller tests its ProgramInfo flag before calling.
    const auto takes = [&](std::string_view name, std::string_view short_name = {}) {
      if (arg == name || (!short_name.empty() && arg == short_name)) {
        if (i + 1 == args.size()) {
          problem = std::string(name) + " needs a value";
          return true;
        }
        // The next argument is taken whatever it looks like: "--save --json" names a file called
        // --json.
        value = args[++i];
        return true;
      }
      // The '=' must follow the name directly, so "--sendx" does not match --send. "--baud="
      // matches with an empty value and no problem, hence the separate tests for empty values
      // below.
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
      }
      // "-b9600" gives "9600"; "-b=9600" gives "=9600", which baud_of turns into 0.
      if (!short_name.empty() && arg.size() > short_name.size() && arg.starts_with(short_name)) {
        value = arg.substr(short_name.size());
        return true;
      }
      return false;
    };
    if (info.takes_json && arg == "--json") {
      a.json = true;
      continue;
    }
    if (info.takes_json && takes("--read")) {
      if (!problem.empty()) return usage_error("--read needs a file name");
      // An empty name is refused below, so a path already set proves an earlier --read.
      if (!a.read_path.empty()) return usage_error("--read given twice");
      if (value.empty()) return usage_error("--read needs a file name");
      a.read_path = value;
      continue;
    }
    if (takes("--baud", "-b")) {
      if (baud_given) return usage_error("--baud given twice");
      if (!problem.empty() || value.empty()) return usage_error("--baud needs a speed: one of " + baud_list());
      a.baud = baud_of(value);
      // 0 is the failure value of baud_of, not a speed.
      if (a.baud == 0) return usage_error("--baud " + value + " is no line speed; one of " + baud_list());
      baud_given = true;
      continue;
    }
    if (info.takes_reconnect && arg == "--reconnect") {
      a.reconnect = true;
      continue;
    }
    if (info.takes_once && arg == "--once") {
      a.once = true;
      continue;
    }
    if (info.takes_send) {
      if (takes("--send")) {
        if (!problem.empty()) return usage_error(problem);
        // Texts and files share one list, which keeps them in command line order. An empty text is
        // accepted at this point, unlike an empty file name.
        a.sources.push_back({MessageSource::Kind::text, value});
        continue;
      }
      if (takes("--file")) {
        if (!problem.empty()) return usage_error(problem);
        if (value.empty()) return usage_error("--file needs a file name (- for standard input)");
        a.sources.push_back({MessageSource::Kind::file, value});
        continue;
      }
      if (arg == "--dry-run") {
        a.dry_run = true;
        continue;
      }
      if (arg == "--json") {
        a.json = true;
        continue;
      }
      if (arg == "--no-switch") {
        a.no_switch = true;
        continue;
      }
    }
    if ((info.takes_once || info.takes_send) && takes("--timeout")) {
      if (!problem.empty()) return usage_error(problem);
      const std::optional<double> seconds = parse_seconds(value);
      if (!seconds) return usage_error("--timeout takes seconds (more than 0, at most 86400), not '" + value + "'");
      // A repeated --timeout replaces the earlier value.
      a.timeout = *seconds;
      timeout_given = true;
      continue;
    }
    if (info.takes_save && takes("--save")) {
      if (!a.save_path.empty()) return usage_error("--save given twice");
      if (!problem.empty() || value.empty()) return usage_error("--save needs a file name");
      a.save_path = value;
      continue;
    }
    return usage_error("unknown option '" + std::string(arg) + "'");
  }
  // Checks between options wait until the whole line is read, so the order of the options does not
  // matter: "--dry-run --send ..." is as good as the reverse.
  if (a.sources.empty()) {
    if (a.dry_run) return usage_error("--dry-run needs --send or --file");
    // With takes_json, --json is a mode of its own and needs no message.
    if (a.json && !info.takes_json) return usage_error("--json needs --send or --file");
    if (a.no_switch) return usage_error("--no-switch needs --send or --file");
  }
  if (!a.read_path.empty() && !a.json) return usage_error("--read works with --json");
  if (!a.read_path.empty() && !a.device.empty()) {
    return usage_error("--read FILE takes no device: " + a.device);
  }
  if (timeout_given && !a.script()) {
    return usage_error(info.takes_once ? "--timeout needs --once" : "--timeout needs --send or --file");
  }
  for (const std::string_view w : words) {
    if (!a.command_line.empty()) a.command_line.push_back(' ');
    a.command_line += w;
  }
  // Drops leading blanks that came from quoted words: the words " " and "NAV" join to "  NAV" and
  // leave "NAV". If only blanks are left, find_first_not_of gives npos and the whole text goes.
  const auto first = a.command_line.find_first_not_of(' ');
  a.command_line.erase(0, first == std::string::npos ? a.command_line.size() : first);
  return a;
}

std::string usage_line(const ProgramInfo& info) {
  std::string line = "usage: " + std::string(info.name) + " [-b BAUD]";
  if (info.takes_save) line += " [--save FILE]";
  if (info.takes_reconnect) line += " [--reconnect]";
  if (info.takes_once) line += " [--once [--timeout SECONDS]]";
  if (info.takes_json) line += " [--json [--read FILE]]";
  if (info.takes_send) {
    line += " [--send 'ID FLAGS WORD...']... [--file FILE] [--dry-run] [--json] [--no-switch] [--timeout SECONDS]";
  }
  line += " [DEVICE]";
  if (info.takes_words) line += " [NAV]";
  return line;
}

// The speeds and flag letters come from baud_list and flag_letter_list rather than being typed
// here, so the speeds shown follow kBauds, the table baud_of checks against.
std::string help_text(const ProgramInfo& info) {
  std::string t = usage_line(info) + "\n";
  t += std::string(info.purpose) + "\n\n";
  t += "  DEVICE       the serial device of the receiver: any argument that holds a '/',\n";
  t += "               e.g. /dev/ttyUSB0 or /dev/serial/by-id/...; without one the\n";
  t += "               environment variable COM1, else /dev/ttyS0\n";
  if (info.takes_words) t += "  NAV          any other word holding the letters NAV, in any case\n";
  t += "  -b, --baud N the line speed (default 9600): " + baud_list() + "\n";
  if (info.takes_save) t += "  --save FILE  also append every received byte, raw and in order, to FILE\n";
  if (info.takes_reconnect) {
    t += "  --reconnect  when the device goes away, wait for it to come back under the\n";
    t += "               same name and go on reading (without it: error 57)\n";
  }
  if (info.takes_once) {
    t += "  --once       no screen: switch, prove the switch, exit 0 (a script mode, no\n";
    t += "               terminal needed; one line per step on standard error)\n";
  }
  if (info.takes_json) {
    t += "  --json       no screen: one JSON object a line on standard output for every\n";
    t += "               frame, with its decoded fields and units (no terminal needed)\n";
    t += "  --read FILE  with --json: decode the recording FILE (hexread --save, or a\n";
    t += "               capture) instead of a device, and end at its end\n";
  }
  if (info.takes_send) {
    t += "  --send 'ID FLAGS WORD...'\n";
    t += "               no screen: send this message (repeatable); FLAGS is letters of\n";
    t += "               " + flag_letter_list(' ') + " or - for none; words -32768..65535, decimal or 0x hex\n";
    t += "  --file FILE  no screen: send the messages of FILE, one a line, # comments\n";
    t += "               (- for standard input)\n";
    t += "  --dry-run    open no port: print each message's words and bytes\n";
    t += "  --json       one JSON object a line instead of text\n";
    t += "  --no-switch  the receiver is binary already: send without the handshake\n";
  }
  if (info.takes_once) t += "  --timeout SECONDS\n               bound for the whole --once run (default 30)\n";
  if (info.takes_send) {
    t += "  --timeout SECONDS\n";
    t += "               bound for the switch and for each acknowledgement (default 30)\n";
  }
  t += "  -h, --help   show this help and exit\n";
  t += "  --version    show the version and exit\n\n";
  t += std::string(info.keys) + "\n";
  t += "The line is 8 data bits, no parity, 1 stop bit, at 9600 baud unless --baud says.\n";
  return t;
}

std::string version_text(const ProgramInfo& info) {
  return std::string(info.name) + " " + kVersion + "\n";
}

// Exactly one of path and refusal is filled, and the caller tells a refusal by the empty path. An
// unset COM1 (nullopt) selects the default, while a set but empty one is refused.
DeviceChoice choose_device(std::string_view argument, std::optional<std::string_view> com1) {
  if (!argument.empty()) return {std::string(argument), ""};
  if (!com1) return {std::string(kDefaultDevice), ""};
  if (com1->empty()) {
    return {"", "COM1 is set but empty; set it to the serial device (e.g. COM1=/dev/ttyUSB0), "
                "unset it for /dev/ttyS0, or name the device as an argument"};
  }
  return {std::string(*com1), ""};
}

// Compares device numbers, not names, so a symbolic link to the terminal is recognised. A path
// that cannot be examined gives false.
bool is_own_terminal(const std::string& path) {
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  // /dev/tty is the controlling terminal, whichever it is.
  if (major(device.st_rdev) == 5 && minor(device.st_rdev) == 0) return true;
  // All three are tried because some may be redirected: with input from a pipe, standard output
  // can still be the terminal.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own {};
    // isatty leaves out other character devices, such as /dev/null as standard input.
    if (::isatty(fd) && ::fstat(fd, &own) == 0 && S_ISCHR(own.st_mode) && own.st_rdev == device.st_rdev) return true;
  }
  return false;
}

bool is_terminal_file(const std::string& path) {
  struct stat st {};
  // Only character devices go on to the open below; a regular file, a FIFO or a name that does not
  // exist yet is answered here without being opened or created.
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 0) return true;  // /dev/tty, even without one to open
  // Non-blocking, so that a serial port without carrier does not hold the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool tty = ::isatty(fd) != 0;
  ::close(fd);
  return tty;
}

}  // namespace jupiter
