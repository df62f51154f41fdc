#include "simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "codec/capture.hpp"
#include "line_speed.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/layout.hpp"
#include "reports.hpp"

namespace jupiter::sim {

namespace {

constexpr std::size_t kMaxBacklog = 2048;   // queued bytes above which a report is skipped
constexpr std::size_t kMaxWrite = 4096;
constexpr double kIdleFlush = 1.0;          // seconds without a byte before unplaced bytes are reported
constexpr double kMinWait = 0.005;          // pacing granularity
constexpr double kExclusiveCheck = 0.5;
constexpr double kWriteRetry = 0.05;
constexpr std::size_t kReplayAhead = 512;
constexpr double kDrainedFor = 0.02;        // the slave seen empty this long before a pull
constexpr double kPullWait = 1.0;           // a pull waits for the program's reads no longer than this
constexpr double kOpenGrace = 0.1;          // a client that opened and discarded nothing by then reads as it is

bool make_raw(int fd, int baud, std::string& error) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = std::string("tcgetattr: ") + std::strerror(errno);
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const speed_t speed = speed_of_baud(baud).value_or(B9600);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = std::string("tcsetattr: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// True when someone holds a flock on the file `st` names (/proc/locks).
bool flock_held(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("FLOCK") != std::string::npos && line.find(std::string(" ") + id + " ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool open_pty(Line& line, int baud, std::string& error) {
  const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    error = std::string("pty: ") + std::strerror(errno);
    ::close(m);
    return false;
  }
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    error = std::string("open ") + name + ": " + std::strerror(errno);
    ::close(m);
    return false;
  }
  if (!make_raw(s, baud, error) || fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK) != 0) {
    if (error.empty()) error = std::string("fcntl: ") + std::strerror(errno);
    ::close(s);
    ::close(m);
    return false;
  }
  line.fd = m;
  line.slave = s;
  line.path = name;
  return true;
}

bool open_device(Line& line, const std::string& path, int baud, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = path + " is in use by another program";
    ::close(fd);
    return false;
  }
  if (!make_raw(fd, baud, error)) {
    ::close(fd);
    return false;
  }
  tcflush(fd, TCIOFLUSH);
  line.fd = fd;
  line.slave = -1;
  line.path = path;
  return true;
}

std::optional<std::vector<std::string>> load_replay(const std::string& path, std::string& error) {
  const std::optional<Capture> capture = read_capture(path, error);
  if (!capture) return std::nullopt;
  std::vector<std::string> pieces;
  if (capture->format == Capture::Format::raw) {
    for (std::size_t at = 0; at < capture->bytes.size(); at += kReplayPiece) {
      pieces.push_back(capture->bytes.substr(at, kReplayPiece));
    }
    return pieces;
  }
  // The capture's text-file line end, and anything else between messages,
  // is not the receiver's.
  Decoder d;
  std::vector<StreamEvent> events = d.feed(capture->bytes);
  d.flush(events);
  for (StreamEvent& e : events) {
    if (e.kind == StreamEvent::Kind::message) pieces.push_back(std::move(e.bytes));
  }
  if (pieces.empty()) {
    error = path + ": no binary message after its '#' lines";
    return std::nullopt;
  }
  return pieces;
}

Simulator::Simulator(const Options& options, Line line, EventLog& log, std::vector<std::string> replay)
    : options_(options), line_(std::move(line)), log_(log), replay_(std::move(replay)) {
  start_ = now();
  next_report_ = start_;
  next_byte_ = start_;
  last_receive_ = start_;
  next_exclusive_check_ = start_;
  mode_ = options_.start_binary ? Mode::binary : Mode::nmea;
  attach_line();
  if (!options_.sent_path.empty()) {
    sent_fd_ = ::open(options_.sent_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sent_fd_ < 0) {
      std::fprintf(stderr, "jupiter-sim: cannot write %s: %s\n", options_.sent_path.c_str(), std::strerror(errno));
    }
  }
  log_.note("\"event\":\"start\",\"device\":" + json_string(line_.path) + ",\"mode\":\"" +
                (mode_ == Mode::binary ? "binary" : "nmea") + "\"",
            0);
  if (!options_.early.empty()) {
    // Written at once: it waits in the device for whoever opens it next.
    const ssize_t n = ::write(line_.fd, options_.early.data(), options_.early.size());
    if (n < 0 || static_cast<std::size_t>(n) != options_.early.size()) {
      std::fprintf(stderr, "jupiter-sim: could not write the early bytes\n");
    }
    log_.note("\"event\":\"early\",\"length\":" + std::to_string(options_.early.size()), 0);
  }
}

Simulator::~Simulator() {
  close_line();
  if (sent_fd_ >= 0) ::close(sent_fd_);
}

void Simulator::attach_line() {
  packet_ = false;
  talking_ = true;
  open_seen_ = -1;
  if (line_.slave < 0) return;
  // Packet mode: reads of the master carry a status byte, which tells of
  // the client's discards; without it the output begins at once.
  int on = 1;
  if (ioctl(line_.fd, TIOCPKT, &on) != 0) return;
  packet_ = true;
  talking_ = false;
  notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd_ >= 0 && inotify_add_watch(notify_fd_, line_.path.c_str(), IN_OPEN) < 0) {
    ::close(notify_fd_);
    notify_fd_ = -1;
  }
}

void Simulator::record_sent(std::string_view bytes) {
  while (sent_fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(sent_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "jupiter-sim: cannot write %s: %s\n", options_.sent_path.c_str(), std::strerror(errno));
      ::close(sent_fd_);
      sent_fd_ = -1;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool Simulator::slave_drained() const {
  int waiting = 0;
  return line_.slave < 0 || (ioctl(line_.slave, FIONREAD, &waiting) == 0 && waiting == 0);
}

void Simulator::unplug(double t) {
  // The name goes first, as udev takes it away with the device, so that a
  // program that looks for it at its hang-up finds nothing rather than a
  // pseudo-terminal that is going.
  if (!options_.link.empty()) ::unlink(options_.link.c_str());
  close_line();
  ++unplugs_;
  pulling_ = false;
  unplugged_ = true;
  replug_at_ = t + options_.unplug_for;
  drop_unsent();
  out_offset_ = 0;
  out_.clear();
  want_write_ = false;
  talking_ = false;
  log_.note("\"event\":\"unplug\"", t - start_);
}

void Simulator::replug(double t) {
  std::string error;
  Line fresh;
  if (!open_pty(fresh, options_.baud, error)) {
    std::fprintf(stderr, "jupiter-sim: the device cannot come back: %s\n", error.c_str());
    replug_at_ = t + options_.unplug_for;
    return;
  }
  line_ = fresh;
  attach_line();
  // The link changes in one step, as udev's does.
  const std::string next = options_.link + ".new";
  ::unlink(next.c_str());
  if (::symlink(line_.path.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), options_.link.c_str()) != 0) {
    std::fprintf(stderr, "jupiter-sim: cannot link %s: %s\n", options_.link.c_str(), std::strerror(errno));
  }
  unplugged_ = false;
  log_.note("\"event\":\"replug\",\"device\":" + json_string(line_.path), t - start_);
}

std::string Simulator::unplug_summary() const {
  if (options_.unplug <= 0) return "";
  return "jupiter-sim: the device was pulled " + std::to_string(unplugs_) + (unplugs_ == 1 ? " time\n" : " times\n");
}

double Simulator::now() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Simulator::close_line() {
  if (notify_fd_ >= 0) ::close(notify_fd_);
  notify_fd_ = -1;
  if (line_.slave >= 0) ::close(line_.slave);
  if (line_.fd >= 0) ::close(line_.fd);
  line_.slave = -1;
  line_.fd = -1;
}

int Simulator::program_baud() {
  if (line_.slave < 0) return options_.baud;  // a device: the line itself garbles what does not match
  termios t{};
  std::optional<int> baud;
  if (tcgetattr(line_.slave, &t) == 0) baud = baud_of_speed(cfgetospeed(&t));
  if (!baud) {
    if (!speed_unknown_said_) {
      std::fprintf(stderr, "jupiter-sim: %s does not tell the program's line speed; taking --baud %d for it\n",
                   line_.path.c_str(), options_.baud);
      speed_unknown_said_ = true;
    }
    return options_.baud;
  }
  if (*baud != logged_program_baud_) {
    logged_program_baud_ = *baud;
    log_.note("\"event\":\"line_speed\",\"program\":" + std::to_string(*baud) +
                  ",\"receiver\":" + std::to_string(options_.baud),
              now() - start_);
  }
  return *baud;
}

std::string Simulator::answer() const {
  std::string a = options_.lower_case ? "@@wb ok\r\n" : "@@Wb OK\r\n";
  if (options_.sub_line) a = "\r\x1A" + a;
  return a;
}

void Simulator::queue(std::string chunk) {
  if (!chunk.empty()) out_.push_back(std::move(chunk));
}

std::size_t Simulator::queued_bytes() const {
  std::size_t n = 0;
  for (const std::string& c : out_) n += c.size();
  return n - out_offset_;
}

void Simulator::drop_unsent() {
  scheduled_.clear();
  if (out_.empty()) return;
  if (out_offset_ == 0) {
    out_.clear();
    return;
  }
  out_.erase(out_.begin() + 1, out_.end());
}

void Simulator::queue_report(double t) {
  const std::time_t wall = std::time(nullptr);
  if (mode_ == Mode::nmea) {
    // Paced, the sentences are spread over the interval, RMC at once: a
    // program that takes one line each 0.3 s keeps up with them. As fast as
    // possible they go in one burst.
    std::vector<std::string> sentences = nmea_report(wall, options_.lower_case);
    if (options_.sub_line) {
      for (std::string& sentence : sentences) sentence = "\r\x1A" + sentence;
    }
    scheduled_.clear();
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      const double due = options_.rate > 0 ? t + options_.interval * static_cast<double>(i) /
                                                     static_cast<double>(sentences.size())
                                           : t;
      scheduled_.emplace_back(due, std::move(sentences[i]));
    }
    while (!scheduled_.empty() && scheduled_.front().first <= t) {
      queue(std::move(scheduled_.front().second));
      scheduled_.pop_front();
    }
  } else if (replay_.empty() && !options_.quiet_binary) {
    for (const Message& m : binary_report(wall, binary_reports_, options_.control_bytes)) queue(m.bytes());
    ++binary_reports_;
  }
}

void Simulator::set_mode(Mode m, const char* cause, double t) {
  mode_ = m;
  drop_unsent();
  log_.note(std::string("\"event\":\"mode\",\"mode\":\"") + (m == Mode::binary ? "binary" : "nmea") +
                "\",\"cause\":\"" + cause + "\"",
            t - start_);
}

void Simulator::start_talking(double t, const char* cause) {
  if (talking_) return;
  talking_ = true;
  next_report_ = t;
  next_byte_ = t;
  if (options_.unplug > 0 && (options_.unplug_times == 0 || unplugs_ < options_.unplug_times)) {
    pull_at_ = t + options_.unplug;
  }
  log_.note(std::string("\"event\":\"client\",\"cause\":\"") + cause + "\"", t - start_);
  // Ready for input: a receiver that starts in binary mode says so first;
  // one whose adapter was plugged in again has not restarted.
  if (mode_ == Mode::binary && replay_.empty() && !options_.quiet_binary && unplugs_ == 0) send_receiver_id(t);
}

void Simulator::read_notifications(double t) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(notify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (open_seen_ < 0) open_seen_ = t;
  }
}

namespace {

// The data word count an input message must carry, where the designer's
// guide gives it ("Message length" of the message's table, less the five
// header words and the data checksum): 1214 and 1216 (Tables 3-28, 3-29),
// 1303 (Table 3-35), 1331. Other input messages of the catalogue are taken
// with any count.
struct InputCount {
  std::uint16_t id;
  std::uint16_t data_words;
};
constexpr InputCount kInputCounts[] = {{1214, 3}, {1216, 3}, {1303, 2}, {1331, 3}};

bool firmware_rejects(std::uint16_t checksum) { return checksum == 0x0000 || checksum == 0x8000; }

// The restart command, 1303 (guide Table 3-35: "commands a full restart
// each time it is received"). 1216, cold start control, only sets whether
// the receiver may fall back to its cold start search (Table 3-29): it
// restarts nothing.
bool restarts(std::uint16_t id) { return id == 1303; }

// Output messages the simulator can send a copy of when queried.
bool can_send(std::uint16_t id) { return id == 1000 || id == 1002 || id == 1003 || id == 1011 || id == 1108; }

// Why the receiver rejects `m`, "" when it takes it. A query (Q) asks for a
// copy of an output message; anything else must be an input message of the
// catalogue with its data word count. With `firmware_checksums` a data
// checksum of 0 or 0x8000 is rejected, as the receiver's firmware does
// (Jupiter designer's guide, checksums).
std::string rejection(const DecodedMessage& m, bool firmware_checksums) {
  if ((m.flags & protocol::kFlagQuery) != 0) {
    return can_send(m.id) ? "" : "no such output message to query";
  }
  const protocol::CatalogueEntry* entry = protocol::find_message(m.id);
  if (entry == nullptr || entry->direction != protocol::Direction::input) return "unknown message ID";
  for (const InputCount& c : kInputCounts) {
    if (c.id == m.id && m.count != c.data_words) {
      return std::to_string(m.count) + " data words, not " + std::to_string(c.data_words);
    }
  }
  if (m.count != 0 && !m.data_ok) return "bad data checksum";
  if (firmware_checksums && m.count != 0 && firmware_rejects(m.data_checksum)) {
    return "data checksum " + std::to_string(m.data_checksum) + " rejected by the firmware";
  }
  return "";
}

}  // namespace

// A request (R) with A and/or N is answered with a header-only message of
// the same ID, A for accepted or N for rejected, and the request's
// identifier in bits 5-0; with N alone an accepted request gets no answer.
// Only in binary mode: in NMEA mode the receiver does not read binary
// messages.
void Simulator::answer_request(const DecodedMessage& m, const std::string& why, double t) {
  if (!protocol::asks_acknowledgement(m.flags)) return;
  const bool accepted = why.empty();
  if (accepted && protocol::silent_when_accepted(m.flags)) return;
  const auto identifier = static_cast<unsigned>(m.flags & protocol::kIdentifierMask);
  queue(protocol::acknowledgement_message(m.id, accepted, identifier).bytes());
  log_.answered(m.id, accepted ? "ACK" : "NAK", identifier, why, t - start_);
}

void Simulator::send_receiver_id(double t) {
  queue(receiver_id(binary_reports_, receiver_ids_++).bytes());
  log_.did("sent message ID 1011 (receiver ID)", "\"event\":\"sent\",\"id\":1011", t - start_);
}

void Simulator::act_on(const StreamEvent& e, double t) {
  start_talking(t, "command");
  if (options_.never_answer) return;
  if (t < restart_until_) {
    // Restarting: deaf to whatever comes.
    log_.note("\"event\":\"ignored\",\"cause\":\"restart\"", t - start_);
    return;
  }
  if (e.kind == StreamEvent::Kind::mode_switch) {
    if (switches_ignored_ < options_.ignore) {
      ++switches_ignored_;
      log_.note("\"event\":\"ignored\",\"command\":\"mode_switch\",\"count\":" + std::to_string(switches_ignored_),
                t - start_);
      return;
    }
    if (mode_ != Mode::binary) set_mode(Mode::binary, "mode_switch", t);
    queue(answer());
    next_report_ = t + options_.interval;  // the first binary report comes one interval later
    return;
  }
  if (e.kind != StreamEvent::Kind::message || !e.message.header_ok || mode_ != Mode::binary) return;
  if (options_.firmware_checksums && firmware_rejects(e.message.header_checksum)) {
    // The firmware takes such a header for a bad one: no answer, no action.
    log_.note("\"event\":\"rejected\",\"id\":" + std::to_string(e.message.id) + ",\"header_checksum\":" +
                  std::to_string(e.message.header_checksum),
              t - start_);
    return;
  }
  if (e.message.id == 1331 && e.message.ok()) {
    if (selects_ignored_ < options_.ignore_select) {
      ++selects_ignored_;
      log_.note("\"event\":\"ignored\",\"command\":\"nmea_select\",\"count\":" + std::to_string(selects_ignored_),
                t - start_);
      return;
    }
    // The answer goes out before the first sentence: the mode change drops
    // what was queued, so it is queued after it.
    set_mode(Mode::nmea, "nmea_select", t);
    answer_request(e.message, "", t);
    queue_report(t);
    next_report_ = t + options_.interval;
    return;
  }
  const DecodedMessage& m = e.message;
  const std::string why = rejection(m, options_.firmware_checksums);
  if (why.empty() && restarts(m.id)) {
    // The answer, then silence: the receiver stops its output, restarts,
    // and says it is ready with 1011.
    drop_unsent();
    answer_request(m, why, t);
    restart_until_ = t + kRestartSilence;
    log_.did("restart (message ID " + std::to_string(m.id) + "): silent for " +
                 std::to_string(static_cast<int>(kRestartSilence)) + " s, then 1011",
             "\"event\":\"restart\",\"id\":" + std::to_string(m.id), t - start_);
    return;
  }
  answer_request(m, why, t);
  if (why.empty() && (m.flags & protocol::kFlagQuery) != 0) {
    if (m.id == 1003) {
      queue(visible_satellites(binary_reports_).bytes());
    } else if (m.id == 1011) {
      send_receiver_id(t);
      return;
    } else {
      for (const Message& r : binary_report(std::time(nullptr), binary_reports_, options_.control_bytes)) {
        if (r.id == m.id) queue(r.bytes());
      }
    }
    log_.did("sent message ID " + std::to_string(m.id) + " (query)",
             "\"event\":\"sent\",\"id\":" + std::to_string(m.id) + ",\"cause\":\"query\"", t - start_);
  }
}

void Simulator::receive(double t) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(line_.fd, buf, sizeof buf);
    if (n > 0) {
      ssize_t first = 0;
      if (packet_) {
        // Packet mode: a status byte, then data only if it is TIOCPKT_DATA.
        first = 1;
        if (buf[0] != TIOCPKT_DATA) {
          if ((buf[0] & TIOCPKT_FLUSHREAD) != 0) start_talking(t, "discard");
          continue;
        }
        if (n == 1) continue;
      }
      last_receive_ = t;
      std::vector<StreamEvent> events;
      const std::string_view got(buf + first, static_cast<std::size_t>(n - first));
      const int sender = program_baud();
      const std::string heard = sender == options_.baud ? std::string(got) : resample(got, sender, options_.baud);
      for (const char c : heard) decoder_.feed(static_cast<std::uint8_t>(c), events);
      for (const StreamEvent& e : events) {
        log_.received(e, t - start_);
        act_on(e, t);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file or an error: the device has gone (a pulled adapter, or a
    // pty whose last other user went away).
    if (line_.slave < 0) {
      log_.note("\"event\":\"device_gone\"", t - start_);
      close_line();
      dropped_ = true;
    }
    return;
  }
}

void Simulator::check_exclusive(double t) {
  // A client takes the slave with flock and TIOCEXCL. Since the simulator
  // keeps the slave open, exclusive mode outlives a client that ended
  // without clearing it, and would refuse every later open: clear it once
  // no one holds the lock any more.
  if (line_.slave < 0) return;
  int exclusive = 0;
  if (ioctl(line_.slave, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
  struct stat st {};
  if (fstat(line_.slave, &st) != 0 || flock_held(st)) return;
  if (ioctl(line_.slave, TIOCNXCL) == 0) log_.note("\"event\":\"exclusive_cleared\"", t - start_);
}

void Simulator::housekeeping(double t) {
  if (dropped_) return;
  if (unplugged_) {
    if (t >= replug_at_) replug(t);
    return;
  }
  if (talking_ && pull_at_ >= 0 && t >= pull_at_) {
    // Pulled when the program has read all that was sent, so that what it
    // saved can be compared with what was sent; a second at most.
    pull_at_ = -1;
    pulling_ = true;
    pull_started_ = t;
    drained_since_ = -1;
  }
  if (pulling_) {
    if (!slave_drained()) {
      drained_since_ = -1;
    } else if (drained_since_ < 0) {
      drained_since_ = t;
    }
    if ((drained_since_ >= 0 && t - drained_since_ >= kDrainedFor) || t - pull_started_ >= kPullWait) unplug(t);
    return;
  }
  if (options_.drop_after > 0 && t - start_ >= options_.drop_after) {
    close_line();
    dropped_ = true;
    log_.note("\"event\":\"drop\"", t - start_);
    return;
  }
  if (!talking_ && open_seen_ >= 0 && t >= open_seen_ + kOpenGrace) start_talking(t, "open");
  if (t >= next_exclusive_check_) {
    next_exclusive_check_ = t + kExclusiveCheck;
    check_exclusive(t);
  }
  if (!talking_) return;
  if (restart_until_ > 0 && t >= restart_until_) {
    restart_until_ = 0;
    send_receiver_id(t);
    next_report_ = t + options_.interval;
  }
  if (t < restart_until_) {
    next_report_ = restart_until_;
  } else if (t >= next_report_) {
    next_report_ += options_.interval;
    if (next_report_ <= t) next_report_ = t + options_.interval;
    if (queued_bytes() <= kMaxBacklog) queue_report(t);
  }
  while (!scheduled_.empty() && scheduled_.front().first <= t) {
    queue(std::move(scheduled_.front().second));
    scheduled_.pop_front();
  }
  // The replay is kept a little ahead of the line, so that it flows back
  // to back at the line rate.
  while (replay_low()) {
    queue(replay_[replay_next_]);
    replay_next_ = (replay_next_ + 1) % replay_.size();
  }
  if (!decoder_.idle() && t - last_receive_ >= kIdleFlush) {
    std::vector<StreamEvent> events;
    decoder_.flush(events);
    for (const StreamEvent& e : events) log_.received(e, t - start_);
  }
}

void Simulator::send_due(double t) {
  if (dropped_ || unplugged_ || pulling_ || out_.empty() || want_write_) return;
  std::size_t allowed = kMaxWrite;
  if (options_.rate > 0) {
    if (next_byte_ < t - 0.02) next_byte_ = t;  // no credit saved up while idle
    if (t < next_byte_) return;
    allowed = std::min(kMaxWrite, static_cast<std::size_t>(1 + std::floor((t - next_byte_) * options_.rate)));
  }
  std::string buf;
  std::size_t offset = out_offset_;
  for (const std::string& c : out_) {
    if (buf.size() >= allowed) break;
    buf.append(c, offset, allowed - buf.size());
    offset = 0;
  }
  // At another speed than the program's, the line delivers other bytes:
  // they are written whole or not at all, so that a chunk is never cut in
  // the middle of what one byte became.
  const int reader = program_baud();
  const std::string wire = reader == options_.baud ? std::string() : resample(buf, options_.baud, reader);
  const std::string_view out = reader == options_.baud ? std::string_view(buf) : std::string_view(wire);
  ssize_t n = out.empty() ? 0 : ::write(line_.fd, out.data(), out.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) want_write_ = true;
    return;
  }
  if (n > 0) record_sent(out.substr(0, static_cast<std::size_t>(n)));
  if (reader != options_.baud) {
    if (static_cast<std::size_t>(n) < out.size()) {
      // A partial write of garbled bytes: count the chunk as sent, as a
      // line drops what a reader did not take.
      want_write_ = true;
    }
    n = static_cast<ssize_t>(buf.size());
  }
  auto left = static_cast<std::size_t>(n);
  if (options_.rate > 0) next_byte_ += static_cast<double>(n) / options_.rate;
  while (left > 0) {
    const std::size_t in_front = out_.front().size() - out_offset_;
    if (left >= in_front) {
      left -= in_front;
      out_.pop_front();
      out_offset_ = 0;
    } else {
      out_offset_ += left;
      left = 0;
    }
  }
  if (static_cast<std::size_t>(n) < buf.size()) want_write_ = true;
}

bool Simulator::replay_low() const {
  return mode_ == Mode::binary && !replay_.empty() && !dropped_ && restart_until_ == 0 && queued_bytes() < kReplayAhead;
}

double Simulator::timeout(double t) const {
  double wait = 1.0;
  if (unplugged_) return std::max(std::min(wait, replug_at_ - t), 0.0);
  if (pulling_) return kDrainedFor / 2;
  if (!dropped_) {
    if (talking_ && pull_at_ >= 0) wait = std::min(wait, pull_at_ - t);
    if (talking_) {
      wait = std::min(wait, next_report_ - t);
    } else if (open_seen_ >= 0) {
      wait = std::min(wait, open_seen_ + kOpenGrace - t);
    }
    wait = std::min(wait, next_exclusive_check_ - t);
    if (!scheduled_.empty()) wait = std::min(wait, scheduled_.front().first - t);
    if (options_.drop_after > 0) wait = std::min(wait, start_ + options_.drop_after - t);
    if (!decoder_.idle()) wait = std::min(wait, last_receive_ + kIdleFlush - t);
    if (!out_.empty() && !want_write_) {
      wait = std::min(wait, options_.rate > 0 ? std::max(next_byte_ - t, kMinWait) : 0.0);
    }
    // The replay runs low when the line took what was queued: top it up at
    // once, or it would stand still until the next report is due.
    if (replay_low()) wait = 0;
    // A pty master does not always report POLLOUT when its slave's input
    // is flushed: try again now and then.
    if (want_write_) wait = std::min(wait, kWriteRetry);
  }
  return std::max(wait, 0.0);
}

void Simulator::run(int signal_fd, const SignalHandler& on_signal, bool stop_on_drop) {
  for (;;) {
    double t = now();
    housekeeping(t);
    send_due(t);
    if (dropped_ && stop_on_drop) return;
    pollfd fds[3] = {{signal_fd, POLLIN, 0}, {line_.fd, POLLIN, 0}, {notify_fd_, POLLIN, 0}};
    if (want_write_) fds[1].events |= POLLOUT;
    const nfds_t count = line_.fd < 0 ? 1 : notify_fd_ >= 0 && !talking_ ? 3 : 2;
    const int ms = static_cast<int>(std::ceil(timeout(t) * 1000));
    const int r = poll(fds, count, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "jupiter-sim: poll: %s\n", std::strerror(errno));
      return;
    }
    t = now();
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && on_signal(info)) return;
    }
    if (count >= 2) {
      want_write_ = false;  // POLLOUT, or the retry time has come
      if ((fds[1].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0) receive(t);
    }
    if (count == 3 && (fds[2].revents & POLLIN) != 0) read_notifications(t);
  }
}

void Simulator::drain() {
  const double t = now();
  if (line_.fd >= 0) receive(t);
  std::vector<StreamEvent> events;
  decoder_.flush(events);
  for (const StreamEvent& e : events) log_.received(e, t - start_);
}

}  // namespace jupiter::sim
