// SerialLink: the one serial link to the receiver.
//
// The port is opened raw at 9600 baud 8N1 with DTR and RTS asserted and no
// flow control, taken exclusively; what the device receives is moved into a
// 256-byte receive ring by the event loop, whenever the program waits. Reads
// that must wait wait in the loop, so they never spin; they end the program
// on a break request or a signal, and with error 57 when the device goes
// away. Every failure ends the program through error_stop. All calls come
// from the program's main flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/event_loop.hpp"
#include "screen/text.hpp"

namespace jupiter {

// Error locations of the serial link, 300-399 (see screen/errors.hpp).
enum LinkLocation : int {
  kLinkOpen = 301,       // the path cannot be opened (missing, not permitted, busy)
  kLinkNotTty = 302,     // the path is not a terminal device
  kLinkLocked = 303,     // another program holds the port's lock
  kLinkExclusive = 304,  // exclusive mode refused
  kLinkSettings = 305,   // the line settings cannot be applied
  kLinkPending = 310,    // a read reports the pending link error
  kLinkGone = 311,       // a read finds the device gone and nothing waiting
  kLinkLineEof = 312,    // 0x1A before any byte of a line
  kLinkLineLong = 313,   // a line over 32750 bytes
  kLinkCount = 314,      // read_bytes with a count out of range
  kLinkWrite = 320,      // the device refused bytes (gone)
  kLinkWriteWait = 321,  // the device went away while a send waited
};

// The fixed line settings, carried as kSettingsText.
struct LinkSettings {
  static constexpr std::string_view kSettingsText = "com1:9600,N,8,1, ds, cs";
  int baud = 9600;
  char parity = 'N';
  int data_bits = 8;
  int stop_bits = 1;
  bool wait_dsr = false;  // "ds" without a number: DSR never required
  bool wait_cts = false;  // "cs" without a number: CTS never required
};

class SerialLink {
 public:
  // Opens `path` with `settings`; error 68 if it is missing, not a terminal
  // device, not permitted or in use by another program.
  static std::unique_ptr<SerialLink> open(EventLoop& loop, const std::string& path,
                                          const LinkSettings& settings = {});
  virtual ~SerialLink() = default;

  // Puts exactly these bytes on the line, in order, untranslated.
  virtual void send_bytes(std::string_view bytes) = 0;
  // Puts the single byte 0x0D on the line.
  void send_line_end() { send_bytes("\r"); }
  // Bytes waiting in the receive ring, 0-256; never waits, reports nothing.
  virtual int waiting_count() = 0;
  // Exactly n bytes (n >= 0), waiting for each.
  virtual Text read_bytes(int n) = 0;
  // How a line is read. strict: bytes dropped because the receive ring was
  // full are error 69, and a 0x1A before any byte of the line is error 62.
  // hunting, while the program only hunts for a marker in the receiver's
  // chatter: dropped bytes are forgiven, and a 0x1A before any byte (a
  // receiver in binary mode puts one after a 0x0D now and then) ends an
  // empty line instead of the program.
  // shown, for a line shown as it comes: as strict, and once a line ended
  // with CR LF, the device is left to hold each line until its line feed,
  // so that a line costs one wake-up however its bytes are spread. A line
  // that has no line feed after it (a line ended by a CR alone) is taken
  // once the device's bytes have waited kWholeLineWait, or as long as 2,048
  // bytes take at the line rate if that is less (the device holds 4,095 of
  // a line); from then on lines are taken as they come until one ends with
  // CR LF again. Where 2,048 bytes take less than kWholeLineLeast (above
  // 19200 baud) that wait would end in the pauses between a receiver's
  // lines, and lines are taken as they come.
  enum class Reading { strict, hunting, shown };
  static constexpr std::chrono::milliseconds kWholeLineWait{2000};
  static constexpr std::chrono::milliseconds kWholeLineLeast{1000};

  // The bytes before the next 0x0D or 0x1A (consumed); error 15 for a line
  // over 32750 bytes. A pending 57 is always reported; a pending 69 and a
  // 0x1A opening the line only with Reading::strict (see above).
  virtual Text read_line(Reading reading) = 0;
  Text read_line() { return read_line(Reading::strict); }
  // Forgets a pending 69 (bytes dropped so far are not reported); a pending
  // 57 stays.
  virtual void forgive_overflow() = 0;

  // Arrival notification (the receive ring's rules): off until
  // enable_arrivals(). take_arrival() is true when notification is on and a
  // byte arrived (or the device went away) since it was last true; it then
  // holds notification until arrival_handled(): bytes that arrive meanwhile
  // make the next take_arrival() true, once.
  virtual void enable_arrivals() = 0;
  virtual bool take_arrival() = 0;
  virtual void arrival_handled() = 0;

  // From now on a device that goes away (a hang-up: a USB adapter pulled
  // out) is waited for instead of ending the program with error 57: it is
  // given back, lock and all, and the same path is tried again every
  // kReconnectRetry (every wait of the program ends by then), then opened
  // with the same settings, lock and exclusive mode. Bytes received before
  // stay to be read; a read waits meanwhile as for any byte that has not
  // come, and bytes sent meanwhile go nowhere, as on a line without its
  // device. `waiting` is called with true when the device went away and
  // with false once it is open again. Line errors (with the device there)
  // and overflow are reported as before.
  virtual void reconnect_when_gone(std::function<void(bool waiting)> waiting) = 0;
  static constexpr std::chrono::milliseconds kReconnectRetry{200};

  // Drops DTR and RTS, discards what waits, restores the device's settings
  // and releases it. Safe to call more than once; never raises an error.
  virtual void close() = 0;
};

// Puts one word on the line: the low byte, then the high byte.
void send_word(SerialLink& link, std::uint16_t word);

}  // namespace jupiter
