// A receiver on a serial line that the test scripts: it takes what the
// program sent and answers at once, from the program's idle points.
//
// The line is whatever the test plays the receiver on (a pseudo-terminal's
// master in the program tests and the link tests): a ReceiverLine gives the
// bytes the program has sent since the last look, and puts the receiver's
// answer on the line so that the program's link has received it when put()
// returns. The receiver itself does no I/O and never waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jupiter::support {

// The receiver's end of the line.
class ReceiverLine {
 public:
  virtual ~ReceiverLine() = default;
  // Every byte the program has put on the line since the last call, without
  // waiting.
  virtual std::string take_sent() = 0;
  // Puts `bytes` on the line towards the program; they have reached the
  // program's link when it returns (a failure is the test's failure).
  virtual void put(std::string_view bytes) = 0;

 protected:
  ReceiverLine() = default;
  ReceiverLine(const ReceiverLine&) = default;
  ReceiverLine& operator=(const ReceiverLine&) = default;
};

// The bytes of one mode-switch attempt on the wire: the command and a 0x0D.
std::string attempt_bytes();

// What a receiver does in the handshake: it answers the mode-switch attempt
// number `answer_on` with `answer` (and then `after_answer`); earlier
// attempts get `before_answer`. It never answers a binary message, but can
// send `after_message` once the first bytes after the handshake have come.
struct ReceiverScript {
  int answer_on = 1;                 // 0: never answer
  std::string answer = "@@\r\n";     // the line that ends the handshake
  std::string before_answer;         // sent for each earlier attempt
  std::string after_answer;          // sent right after the answer
  std::string after_message;         // sent once bytes after the handshake arrive
};

// serve() takes every byte the program has sent since the last call (the
// wire), noting the clock time it was taken at, and answers at once, in one
// of two ways:
// - from a list of commands: recognised commands are cut off the front of
//   what came; `answer` is called with the command's index in `commands`
//   and how many of that command came before (0 for the first), and its
//   reply, if any, is put on the line. Bytes that start no command are
//   skipped one at a time; a command still coming waits for its end.
// - from a ReceiverScript: the mode-switch attempts at the start of the
//   wire are counted (count(0), attempts()) and answered as it says.
class ScriptedReceiver {
 public:
  using Nanos = std::chrono::nanoseconds;
  using Answer = std::function<std::string(std::size_t command, int occurrence)>;

  ScriptedReceiver(ReceiverLine& line, std::vector<std::string> commands, Answer answer);
  ScriptedReceiver(ReceiverLine& line, ReceiverScript script);
  ScriptedReceiver(const ScriptedReceiver&) = delete;
  ScriptedReceiver& operator=(const ScriptedReceiver&) = delete;

  // Takes what the program sent, at time `now`, and answers it.
  void serve(Nanos now = Nanos{0});
  // Takes what the program sent without answering (after a run); true if
  // anything came.
  bool collect(Nanos now = Nanos{0});

  // Every byte the program has put on the line up to the last serve() or
  // collect().
  const std::string& wire() const { return wire_; }
  // How many times command `index` has come.
  int count(std::size_t index) const;
  // With a ReceiverScript: how many mode-switch attempts have come.
  int attempts() const { return count(0); }
  // The clock time at which the byte at `index` of the wire was taken.
  std::optional<Nanos> arrival_of(std::size_t index) const;

 private:
  std::string follow_script();
  std::string answer_commands();

  ReceiverLine& line_;
  std::vector<std::string> commands_;
  Answer answer_;
  std::optional<ReceiverScript> script_;
  std::size_t scanned_ = 0;  // bytes of the wire already answered or skipped
  bool answered_ = false;
  bool sent_after_message_ = false;
  std::string wire_;
  std::vector<std::pair<Nanos, std::size_t>> arrivals_;
  std::map<std::size_t, int> counts_;
};

}  // namespace jupiter::support
