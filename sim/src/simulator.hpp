// Simulator: the receiver's side of the line.
//
// Principles of operation. One thread, one poll() loop over the line's
// descriptor and a signalfd. Bytes received go through the Decoder; its
// events are logged and acted on (mode switch, NMEA select). Bytes to send
// wait in a queue of chunks (a sentence, a message, an answer) and leave at
// the configured byte rate. On a mode change the chunks not yet begun are
// dropped, as a receiver stops its old output; a chunk half sent is finished.
//
// The line is a pty master whose slave side the simulator keeps open, so
// that clients can open and close the slave without the master seeing a
// hang-up in between, or a device given with --device.
//
// On a pty the receiver is silent until the first client has the port:
// bytes sent before that would only wait in the slave for a client whose
// open discards them, and the client would see the stream begin in the
// middle of a message. The master runs in packet mode, which reports the
// client's discard of its input (TIOCPKT_FLUSHREAD) as it happens; the
// output begins right after it, so the first byte a client sees is the
// first byte of a message or sentence. A client that discards nothing is
// seen opening the slave (inotify IN_OPEN), and the output begins
// kOpenGrace after that open unless a discard comes first. A command
// received earlier starts it too. On a --device the output begins at once.
//
// With --unplug the device is pulled now and then, as a USB adapter is: the
// output stops, and once the program has read everything sent (the slave
// holds nothing for kDrainedFor, or kPullWait has passed) the --link name
// is removed and the pty closed, which the program sees as a hang-up. After
// --unplug-for a new pty comes and the name is made again, pointing at it;
// it is silent until a client has it, like the first. So every byte put on
// the line (--sent) reached a program that read it.
#pragma once

#include <sys/signalfd.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "event_log.hpp"
#include "codec/decoder.hpp"
#include "options.hpp"

namespace jupiter::sim {

struct Line {
  int fd = -1;     // read and written: the pty master or the device
  int slave = -1;  // the pty slave kept open, -1 for a device
  std::string path;
};

// Opens a new pty, its slave raw (no translation, no echo) at `baud`.
// Returns false and sets `error` on failure.
bool open_pty(Line& line, int baud, std::string& error);
// Opens a device raw at `baud` 8N1 and takes its lock.
bool open_device(Line& line, const std::string& path, int baud, std::string& error);

// What --replay FILE sends, in pieces (codec/capture.hpp tells the formats
// apart): of an annotated capture its binary messages, back to back, one a
// piece; of a raw recording every byte as recorded, in pieces of
// kReplayPiece bytes. Returns nothing, with `error` saying why, when the file
// cannot be read, is a directory, is empty, or is a capture without a
// binary message.
inline constexpr std::size_t kReplayPiece = 64;
std::optional<std::vector<std::string>> load_replay(const std::string& path, std::string& error);

class Simulator {
 public:
  enum class Mode { nmea, binary };
  // Returns true when the loop should end.
  using SignalHandler = std::function<bool(const signalfd_siginfo&)>;

  Simulator(const Options& options, Line line, EventLog& log, std::vector<std::string> replay);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Runs until `on_signal` asks to stop, or the line is dropped and
  // `stop_on_drop` is set.
  void run(int signal_fd, const SignalHandler& on_signal, bool stop_on_drop);
  // Reads and decodes whatever is still waiting, then reports unplaced bytes.
  void drain();
  // "jupiter-sim: the device was pulled 3 times\n" with --unplug, else "".
  std::string unplug_summary() const;

 private:
  double now() const;
  void housekeeping(double t);
  void send_due(double t);
  double timeout(double t) const;
  bool replay_low() const;
  void receive(double t);
  void act_on(const StreamEvent& e, double t);
  void answer_request(const DecodedMessage& m, const std::string& why, double t);
  void send_receiver_id(double t);
  void set_mode(Mode m, const char* cause, double t);
  void queue(std::string chunk);
  void queue_report(double t);
  void drop_unsent();
  std::size_t queued_bytes() const;
  void close_line();
  void check_exclusive(double t);
  void start_talking(double t, const char* cause);
  // Packet mode and the open watch on the pty line_ now holds.
  void attach_line();
  // The scenario of --unplug: the pty goes, and comes back under --link.
  void unplug(double t);
  void replug(double t);
  bool slave_drained() const;
  void record_sent(std::string_view bytes);
  void read_notifications(double t);
  std::string answer() const;
  // The speed the program set on the pty (its termios), else --baud.
  int program_baud();

  const Options& options_;
  Line line_;
  EventLog& log_;
  std::vector<std::string> replay_;
  std::size_t replay_next_ = 0;
  Decoder decoder_;

  Mode mode_ = Mode::nmea;
  int switches_ignored_ = 0;
  int selects_ignored_ = 0;
  std::uint32_t binary_reports_ = 0;
  std::uint16_t receiver_ids_ = 0;  // 1011s sent
  double restart_until_ = 0;        // silent until then after a restart; 0: not restarting
  static constexpr double kRestartSilence = 3;  // seconds

  double start_ = 0;
  double next_report_ = 0;
  double next_byte_ = 0;
  double last_receive_ = 0;
  double next_exclusive_check_ = 0;
  bool want_write_ = false;  // the line took less than offered: wait for POLLOUT
  bool dropped_ = false;
  bool packet_ = false;   // the pty master is in packet mode
  bool talking_ = true;   // false until a client has the pty
  double open_seen_ = -1; // when a client was seen opening the pty, -1 for not yet
  int notify_fd_ = -1;    // inotify on the pty slave's path, -1 for none
  int sent_fd_ = -1;                 // --sent FILE, -1 for none
  double pull_at_ = -1;              // when the device is to be pulled, -1 for never
  bool pulling_ = false;             // output stopped until the program has read it all
  double pull_started_ = 0;
  double drained_since_ = -1;        // when the slave was first seen empty while pulling
  bool unplugged_ = false;           // the pty is gone until replug_at_
  double replug_at_ = 0;
  int unplugs_ = 0;                  // times the device was pulled
  int logged_program_baud_ = 0;      // the program's speed last logged
  bool speed_unknown_said_ = false;  // the note that the pty tells no speed was written

  // Sentences of the current NMEA report not yet due: (time, sentence).
  std::deque<std::pair<double, std::string>> scheduled_;
  std::deque<std::string> out_;
  std::size_t out_offset_ = 0;  // bytes of out_.front() already sent
};

}  // namespace jupiter::sim
