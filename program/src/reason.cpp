/*
 * Builds the line that tells on standard error why a run ended. stop_reason goes by the kind of
 * end: a failed save names the file and asks save_problem for the cause, and an error gets its
 * number and meaning, plus device, system text and hint when it concerns the link. Other ends give
 * an empty string, which the caller prints nothing for. The system error arrives inside
 * ProgramEnd; errno is not read here.
 */
#include "program/reason.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace jupiter {
namespace {

// What to look at when the port cannot be opened, by the OS error.
std::string open_hint(int os_error, const std::optional<PortLockHolder>& holder, int baud) {
  switch (os_error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "is it plugged in? see ls /dev/serial/by-id";
    case EACCES:
    case EPERM: return "join the dialout group (sudo adduser $USER dialout) and log in again";
    case ENOTTY:
    case EISDIR: return "this is not a serial device";
    case EINVAL: return "the device does not take " + std::to_string(baud) + " 8N1";
    default: break;
  }
  // Kept out of the switch because EAGAIN and EWOULDBLOCK may be the same number, and equal case
  // labels do not compile.
  if (is_port_in_use(os_error)) {
    if (holder) {
      std::string h = "in use by process " + std::to_string(holder->pid);
      if (!holder->command.empty()) h += " (" + holder->command + ")";
      return h;
    }
    return "in use by another program";
  }
  return "";
}

// Why a save file (a FIFO, mostly) took no more bytes, where errno alone
// does not say it.
std::string save_problem(int os_error, std::string_view path) {
  struct stat st {};
  // If stat fails, fifo is false and ENXIO gets the plain system text.
  const bool fifo = ::stat(std::string(path).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  switch (os_error) {
    // No system error was recorded, so stop_reason leaves the cause off instead of printing the
    // text for 0.
    case 0: return "";
    case EAGAIN: return "its reader takes no more bytes; received bytes were not saved";
    case ENXIO:
      if (fifo) return "no process opened it for reading; received bytes were not saved";
      break;
    case EPIPE: return std::string(std::strerror(os_error)) + " (its reader went away)";
    default: break;
  }
  return std::strerror(os_error);
}

}  // namespace

bool is_port_in_use(int os_error) { return os_error == EBUSY || os_error == EWOULDBLOCK || os_error == EAGAIN; }

std::string stop_reason(const ProgramEnd& end, const StopContext& context) {
  const std::string program(context.program);
  // The one output a program writes beside the screen is the save file.
  if (end.kind == ProgramEnd::Kind::output_failed) {
    std::string line = program + ": cannot write " + std::string(context.save_path);
    const std::string problem = save_problem(end.os_error, context.save_path);
    if (!problem.empty()) line += ": " + problem;
    return line;
  }
  if (end.kind != ProgramEnd::Kind::error) return "";

  std::string line = program + ": error " + std::to_string(end.number);
  const std::optional<ErrorInfo> info = error_info(end.number);
  // A number without an entry still gets a line, ending after the number.
  if (!info) return line;
  line += ": " + std::string(info->meaning);
  if (!info->link_error) {
    if (!info->hint.empty()) line += " (" + std::string(info->hint) + ")";
    return line;
  }
  line += ": " + std::string(context.device);
  if (end.os_error != 0) line += ": " + std::string(std::strerror(end.os_error));
  std::string hint(info->hint);
  // A failed open depends on the system error, so open_hint replaces the table's hint, and with
  // EACCES the line ends in the dialout advice. An empty answer leaves out the parentheses.
  if (info->number == ErrorNumber::no_port) hint = open_hint(end.os_error, context.lock_holder, context.baud);
  if (!hint.empty()) line += " (" + hint + ")";
  return line;
}

std::string clipped_notice(std::string_view program) {
  return std::string(program) + ": the terminal is smaller than 80x25; part of the screen was not shown";
}

}  // namespace jupiter
