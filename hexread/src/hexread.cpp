// hexread: every byte from the receiver as hexadecimal digits, until Esc.
//
// show_arrivals runs on the main flow whenever bytes arrived, looked for
// after each step and once per pass of the main loop. A pass in which
// neither a key nor an arrival was found waits in the event loop for a key
// or the device instead of polling again, so an idle hexread uses no processor time; the passes it saves would only
// have found nothing. A break request ends it at the next pass's key read,
// whether or not a key was typed with it.
//
// With a save file (--save FILE) every byte taken is appended to the file,
// raw and in order, before it is shown; the screen is the same as without.
// The file never holds the program up (see SaveFile). A failed write ends
// the program (output_failed_end), which main reports on standard error once
// the terminal is restored; so does an end of any other kind (Esc, Ctrl-C,
// a signal) that leaves received bytes unsaved. A save file that this run
// made and never wrote a byte to is removed at the end, however the program
// ends, so that a run stopped before the first byte leaves nothing behind; a
// file that was there before is left as it was.
//
// With --reconnect a device that goes away is waited for and opened again
// (SerialLink::reconnect_when_gone): the screen keeps what it showed, the
// status says what is awaited, and the save file goes on growing, so that a
// recording holds every byte received, once.
#include "hexread/hexread.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "screen/ending.hpp"
#include "screen/text.hpp"
#include "program/reconnect.hpp"

namespace jupiter {
namespace {

constexpr std::string_view kTitle = "Read HEX data from Jupiter module";
constexpr int kHexColor = 9;
constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kKeys = "Esc or Ctrl-C ends";

// The save file, appended to without ever waiting for it, so that keys,
// signals and the screen go on whatever the file does:
// - it is opened non-blocking: a FIFO that no process reads yet is not
//   waited for but opened again at every later append;
// - what the file does not take at once (a pipe whose reader is slow or has
//   stopped) waits in a backlog that every later append writes first.
// The program ends with a failed save when a write fails (a reader that
// went away gives EPIPE, not SIGPIPE), when the backlog grows past
// kMaxBacklog, and when bytes are still in it at the end (finish).
//
// The file is made with O_EXCL, so the program knows whether this run made
// it. One that it made and that is still empty at the end (the same file
// under the same name: nothing renamed another in its place, and nothing
// wrote to it) is removed; one that existed, a FIFO among them, is never
// removed.
class SaveFile {
 public:
  explicit SaveFile(std::string path) : path_(std::move(path)) {
    if (!path_.empty()) open_now();
  }
  ~SaveFile() {
    if (fd_ < 0) return;
    if (created_ && !written_) remove_if_unwritten();
    ::close(fd_);
  }
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // Appends `bytes` after the backlog, as far as the file takes them now.
  void append(std::string_view bytes) {
    if (path_.empty()) return;
    backlog_.append(bytes);
    pump();
    if (backlog_.size() - sent_ > kMaxBacklog) output_failed_end(fd_ < 0 ? ENXIO : EAGAIN);
  }
  // The end: the backlog is written if the file takes it now; bytes that
  // are left were not saved.
  void finish() {
    if (path_.empty()) return;
    pump();
    if (sent_ < backlog_.size()) output_failed_end(fd_ < 0 ? ENXIO : EAGAIN);
  }

 private:
  // Some 70 s of bytes at the line rate that a pipe (64 KiB) had no room for.
  static constexpr std::size_t kMaxBacklog = 64 * 1024;

  void open_now() {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Made now, else opened as it is. A name that exists but leads nowhere
    // (a dangling symbolic link; O_EXCL follows none) gets its file made
    // through the link, and that file is not counted as made here: the name
    // removed at the end would be the link's.
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
      fd_ = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd_ >= 0) {
        created_ = true;
        return;
      }
      if (errno != EEXIST) break;
      fd_ = ::open(path_.c_str(), kFlags);
      if (fd_ >= 0 || errno != ENOENT) break;
    }
    if (fd_ < 0 && errno == ENOENT) fd_ = ::open(path_.c_str(), kFlags | O_CREAT, 0644);
    if (fd_ >= 0) return;
    const int error = errno;
    struct stat st {};
    // ENXIO on a FIFO: no process has it open for reading yet.
    if (error == ENXIO && ::stat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return;
    output_failed_end(error);
  }

  void pump() {
    if (fd_ < 0) open_now();
    while (fd_ >= 0 && sent_ < backlog_.size()) {
      const ssize_t n = write_without_sigpipe(std::string_view(backlog_).substr(sent_));
      if (n > 0) {
        written_ = true;
        sent_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;  // full: the rest waits for the next append
      } else {
        output_failed_end(n < 0 ? errno : EIO);
      }
    }
    if (sent_ == backlog_.size()) {
      backlog_.clear();
      sent_ = 0;
    }
  }

  // A write to a pipe whose reader is gone fails with EPIPE instead of
  // raising SIGPIPE, whose default action would end the program without a
  // word: the signal is blocked for the write and taken if it came.
  ssize_t write_without_sigpipe(std::string_view bytes) const {
    sigset_t pipe_signal;
    sigset_t old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    const int error = errno;
    if (n < 0 && error == EPIPE) {
      const timespec now{};
      while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
  }

  // Removes the file made here if the name still leads to it, as the name
  // itself (no link put in its place), and it is empty.
  void remove_if_unwritten() const {
    struct stat own {};
    struct stat named {};
    if (::fstat(fd_, &own) != 0 || ::lstat(path_.c_str(), &named) != 0) return;
    if (own.st_dev != named.st_dev || own.st_ino != named.st_ino || !S_ISREG(own.st_mode) || own.st_size != 0) return;
    ::unlink(path_.c_str());
  }

  std::string path_;
  int fd_ = -1;
  std::string backlog_;   // bytes not written yet, from sent_ on
  std::size_t sent_ = 0;  // bytes of backlog_ already written
  bool created_ = false;  // this run made the file (it did not exist before)
  bool written_ = false;  // a byte went into it
};

// Takes every waiting byte and shows each as one item: its hexadecimal
// digits and two blanks, one write_text per item so that no item is split
// across rows.
void show_arrivals(Console& console, SerialLink& link, Text& received, SaveFile& save) {
  const int waiting = link.waiting_count();
  const std::size_t before = received.size();
  received += link.read_bytes(waiting);
  save.append(std::string_view(received).substr(before));
  console.set_color(kHexColor);
  const std::size_t length = received.size();
  for (std::size_t position = 0; position < length; ++position) {
    const auto value = static_cast<std::uint8_t>(received[position]);
    console.write_text(hex_text(value) + Text{kSeparator});
  }
  received.clear();
  check_point(kHexreadAfterShow);
}

// Runs show_arrivals, as one frame, if bytes arrived since it last ran
// (notification held meanwhile); true if it ran.
bool show_if_arrived(Console& console, SerialLink& link, Text& received, SaveFile& save) {
  if (!link.take_arrival()) return false;
  struct Handled {
    SerialLink& link;
    ~Handled() { link.arrival_handled(); }  // bytes that came meanwhile: the next pass runs it again
  } handled{link};
  const Console::OneFrame one_frame(console);
  show_arrivals(console, link, received, save);
  return true;
}

// The program's steps, from the cleared screen to the end.
[[noreturn]] void show_until_esc(Runtime& runtime, SaveFile& save) {
  Console& console = runtime.console;
  // The cleared screen and the title go out as the first frame.
  {
    const Console::OneFrame one_frame(console);
    console.clear_screen();
    check_point(kHexreadAfterClear);
    console.write_text(Text{kTitle});
    console.end_line();
    console.end_line();
  }
  check_point(kHexreadAfterTitle);

  SerialLink& link = runtime.open_link();
  Text received;
  show_if_arrived(console, link, received, save);
  check_point(kHexreadAfterOpen);

  link.enable_arrivals();
  const std::string showing = runtime.save_path.empty() ? "showing received bytes" : "showing and saving bytes";
  runtime.show_status(showing, kKeys);
  if (runtime.reconnect) {
    link.reconnect_when_gone([&runtime, showing, waiting = waiting_for_device(runtime.device_path)](bool gone) {
      runtime.show_status(gone ? waiting : showing, kKeys);
    });
  }
  show_if_arrived(console, link, received, save);
  check_point(kHexreadAfterEnable);

  for (;;) {
    const bool shown = show_if_arrived(console, link, received, save);
    check_point(kHexreadMainLoop);
    const Text key = console.read_key();
    if (key == kEsc) normal_end();
    // The key read of each pass also takes a break request typed while no
    // key and no byte comes, so that an idle hexread ends on Ctrl-C at once.
    if (key.empty()) console.break_check();
    if (key.empty() && !shown) console.wait_event(std::nullopt);
  }
}

}  // namespace

void hexread(Runtime& runtime) {
  SaveFile save(runtime.save_path);
  try {
    show_until_esc(runtime, save);
  } catch (const ProgramEnd& end) {
    if (end.kind != ProgramEnd::Kind::error && end.kind != ProgramEnd::Kind::output_failed) save.finish();
    throw;
  }
}

}  // namespace jupiter
