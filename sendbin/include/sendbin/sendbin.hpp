// sendbin: sends hand-composed binary command messages to the receiver.
//
// At start it clears the screen, shows its title, opens the link and switches
// the receiver to its binary protocol (send_until_marker with the mode-switch
// command and "@@"). Then one pass per message: wait for a key (showing the
// received line again and again), read the command number (0 ends the run at
// row 24, column 1), the flag letters and up to eleven data words, show the
// words in hexadecimal at row 20, send them low byte first, pause ten ticks
// and advance the sequence counter modulo 64. After the handshake nothing is
// read from the link.
#pragma once

#include <array>
#include <cstdint>

#include "screen/text.hpp"
#include "codec/message.hpp"
#include "program/arguments.hpp"
#include "program/runtime.hpp"

namespace jupiter {

// Error locations of sendbin, 500-599 (see screen/errors.hpp).
enum SendbinLocation : int {
  kSendbinCommandNumberConverted = 500,  // check point after to_int16 of the command number
  kSendbinFlagsWordSum = 501,            // flag bits + sequence number
  kSendbinDataItemConverted = 502,       // check point after to_int16 of a data item
  kSendbinDataSlotIndex = 503,           // a twelfth data item: error 9
  kSendbinDataCountIncrement = 504,      // N + 1 after a stored item
  kSendbinItemLabelNumber = 505,         // N + 1 for the item label
  kSendbinSequenceIncrement = 506,       // sequence counter + 1
  kSendbinStartDone = 510,               // check points at the end of the steps
  kSendbinKeyWaitDone = 511,
  kSendbinCommandNumberDone = 512,
  kSendbinFlagsDone = 513,
  kSendbinDataWordsDone = 514,
  kSendbinDisplayDone = 515,
  kSendbinSendDone = 516,
  kSendbinPassDone = 517,
};

// The program: runs until command number 0, a break request or an error.
void sendbin(Runtime& runtime);

// sendbin --send / --file (runtime.script set): the messages of a script,
// each acknowledgement it asks for awaited; see sendbin/src/script.cpp.
void sendbin_script(Runtime& runtime);

// The words of `m` as row 20 shows them: the five header words in
// hexadecimal, separated by one blank, four blanks, then the data words
// each followed by one blank and the data checksum.
Text message_row_text(const Message& m);

// The state of one run and its steps, in the order sendbin calls them. Tests
// drive the steps one by one to look at the screen between them.
class SendbinRun {
 public:
  static constexpr int kDataSlots = 11;

  explicit SendbinRun(Runtime& runtime);

  // Clear, title, open the link, handshake, " Set to NAV Format".
  void start();
  // One pass: key wait, entry, display, sending, pause, next sequence number.
  // Command number 0 ends the program (never returns then).
  void pass();

  // The four entry and display steps of a pass.
  std::int16_t read_command_number();
  std::uint16_t read_flags(int sequence);
  int read_data_words();
  void show_message_words();

  int sequence() const { return sequence_; }
  std::int16_t attempts() const { return attempts_; }
  const Text& received_line() const { return received_line_; }
  // The message as composed on this pass (valid after the entry steps).
  Message message() const;

 private:
  void wait_for_any_key();
  void send_message();
  void pause();

  Runtime& runtime_;
  Console& console_;
  SerialLink* link_ = nullptr;
  std::int16_t attempts_ = 0;
  Text received_line_;
  std::uint16_t sync_word_ = 0;
  int sequence_ = 0;  // 0-63: the sequence number of the next message
  std::int16_t message_id_ = 0;
  std::uint16_t flags_word_ = 0;
  std::array<std::int16_t, kDataSlots> slots_{};  // kept across passes
  std::int16_t count_ = 0;                        // N, data words of this pass
};

// The command line: an optional device, --help, --version.
inline constexpr ProgramInfo kSendbinInfo{
    "sendbin", "Sends hand-composed binary command messages to a Jupiter GPS receiver.",
    "Keys: a command number of 0 or an empty line ends the program; so does Ctrl-C.", false, false, true, false, true};

}  // namespace jupiter
