// The command line of a program and the device it runs on.
//
// Every program takes an optional device path: any argument holding a '/'
// (/dev/ttyUSB0, ./tty, /dev/serial/by-id/...). Without one the device is
// the environment variable COM1, else /dev/ttyS0; a COM1 that is set but
// empty is refused rather than taken for /dev/ttyS0. A bare name that is a
// device in /dev (ttyUSB0) is a usage error that names /dev/ttyUSB0.
// --help (-h) and --version are answered before anything is opened.
// Every program takes --baud N (-b N), one of kBauds; hexread also --save
// FILE and --reconnect. An argument starting with '-' is an option, and an
// unknown one is a usage error; "--" ends the options. setnmea keeps every
// other word for its NAV search; sendbin and hexread take no other word.
// The script modes have options of their own: setnmea --once, sendbin
// --send/--file with --dry-run, --json and --no-switch, and --timeout
// SECONDS for both; jupiter-mon --json, with --read FILE.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jupiter {

struct ProgramInfo {
  std::string_view name;     // "hexread"
  std::string_view purpose;  // one sentence for --help
  std::string_view keys;     // which keys end the program, for --help
  bool takes_save = false;   // --save FILE (hexread)
  bool takes_words = false;  // other words are the program's command line (setnmea)
  // The program clears the screen before it draws (hexread, sendbin), so
  // the terminal is not asked where its cursor stands.
  bool clears_screen = false;
  bool takes_once = false;   // --once [--timeout SECONDS]: the script mode of setnmea
  bool takes_send = false;   // --send, --file, --dry-run, --json, --no-switch, --timeout (sendbin)
  bool takes_json = false;   // --json, and --read FILE with it (jupiter-mon)
  bool takes_reconnect = false;  // --reconnect (hexread)
};

// Where a script mode's messages come from: one --send TEXT, or the lines
// of --file FILE ("-" for standard input).
struct MessageSource {
  enum class Kind { text, file };
  Kind kind = Kind::text;
  std::string value;
};

// The line speeds --baud takes: the standard termios speeds from 300 to
// 115200.
inline constexpr int kBauds[] = {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int kDefaultBaud = 9600;

struct Arguments {
  enum class Action { run, help, version, usage_error };
  Action action = Action::run;
  std::string device;        // the device argument, "" for none
  std::string command_line;  // the other words joined by blanks, leading blanks removed
  std::string save_path;     // --save FILE, "" for none
  int baud = kDefaultBaud;   // --baud N
  bool reconnect = false;    // --reconnect
  std::string problem;       // for usage_error: what is wrong

  // --- the script modes: no screen, no terminal needed ---
  bool once = false;                    // setnmea --once
  std::vector<MessageSource> sources;   // sendbin --send and --file, in command-line order
  bool dry_run = false;                 // sendbin --dry-run: no port, words and bytes only
  bool json = false;                    // sendbin, jupiter-mon --json: one JSON object a line
  std::string read_path;                // jupiter-mon --read FILE (with --json): a recording, no device
  bool no_switch = false;               // sendbin --no-switch: the receiver is binary already
  double timeout = kDefaultTimeout;     // --timeout SECONDS
  static constexpr double kDefaultTimeout = 30;
  static constexpr double kMaxTimeout = 86400;

  // True for a script mode run.
  bool script() const { return once || !sources.empty() || json; }
};

// True when /dev/NAME is a character device (for the hint on a bare name).
bool is_dev_name(std::string_view name);

// Reads argv[1..argc-1] by the rules of `info`. `dev_name` tells whether a
// bare word names a device in /dev.
Arguments parse_arguments(const ProgramInfo& info, const std::vector<std::string>& args,
                          bool (*dev_name)(std::string_view) = is_dev_name);

// "usage: hexread [--save FILE] [DEVICE]"
std::string usage_line(const ProgramInfo& info);
// The text of --help and of --version, each ending with a line end.
std::string help_text(const ProgramInfo& info);
std::string version_text(const ProgramInfo& info);

struct DeviceChoice {
  std::string path;     // the device to open, "" when refused
  std::string refusal;  // why there is none, "" when chosen
};

// The device: `argument` if not empty, else `com1` (the environment
// variable's value, nullopt when unset) if not empty, else /dev/ttyS0. A set
// but empty COM1 is refused.
DeviceChoice choose_device(std::string_view argument, std::optional<std::string_view> com1);

// True when `path` is the terminal the program runs on: the controlling
// terminal (/dev/tty) or the terminal on standard input, output or error.
bool is_own_terminal(const std::string& path);

// True when `path` names a terminal (/dev/tty, /dev/stdout on a terminal, a
// pty, a serial port): refused as a save file, since the received bytes
// would reach it as they stand, escape sequences too.
bool is_terminal_file(const std::string& path);

}  // namespace jupiter
