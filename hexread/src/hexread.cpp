// hexread: every byte from the receiver as hexadecimal digits, until Esc.
//
// The arrival handler show_arrivals runs on the main flow inside
// poll_arrival, which the program calls after each step and once per pass of
// its main loop. A pass in which neither a key nor an arrival was found
// blocks on the keyboard and the link's wake-up instead of polling again, so
// an idle hexread uses no processor time; the passes it saves would only
// have found nothing. A break request ends it at the next pass's key read,
// whether or not a key was typed with it.
//
// With a save file (--save FILE) every byte taken is appended to the file,
// raw and in order, before it is shown; the screen is the same as without.
// A failed write ends the program (save_failed_end), which main reports on
// standard error once the terminal is restored.
#include "hexread/hexread.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "console/ending.hpp"
#include "console/text.hpp"

namespace jupiter {
namespace {

constexpr std::string_view kTitle = "Read HEX data from Jupiter module";
constexpr int kHexColor = 9;
constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kEsc = "\x1b";

// The save file, open for appending while the program runs; no file when
// the path is empty.
class SaveFile {
 public:
  explicit SaveFile(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) save_failed_end(errno);
  }
  ~SaveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // Appends all of `bytes`; a failed write ends the program.
  void append(std::string_view bytes) {
    if (fd_ < 0) return;
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) save_failed_end(n < 0 ? errno : EIO);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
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

// Takes the handler off the link when the program ends: the link outlives
// the program function (the runner closes it), the handler's state does not.
class HandlerRemover {
 public:
  explicit HandlerRemover(SerialLink& link) : link_(link) {}
  ~HandlerRemover() { link_.set_arrival_handler({}); }
  HandlerRemover(const HandlerRemover&) = delete;
  HandlerRemover& operator=(const HandlerRemover&) = delete;

 private:
  SerialLink& link_;
};

}  // namespace

void hexread(Runtime& runtime) {
  Console& console = runtime.console;
  SaveFile save(runtime.save_path);

  // The cleared screen and the title go out as the first frame.
  console.as_one_frame([&console] {
    console.clear_screen();
    check_point(kHexreadAfterClear);
    console.write_text(Text{kTitle});
    console.end_line();
    console.end_line();
  });
  check_point(kHexreadAfterTitle);

  SerialLink& link = runtime.open_link();
  link.poll_arrival();
  check_point(kHexreadAfterOpen);

  Text received;
  bool shown = false;  // set when a pass ran show_arrivals
  const HandlerRemover remover(link);
  link.set_arrival_handler([&console, &link, &received, &save, &shown] {
    show_arrivals(console, link, received, save);
    shown = true;
  });
  link.enable_arrivals();
  runtime.show_status(runtime.save_path.empty() ? "showing received bytes" : "showing and saving bytes",
                      "Esc or Ctrl-C ends");
  link.poll_arrival();
  check_point(kHexreadAfterEnable);

  for (;;) {
    shown = false;
    link.poll_arrival();
    check_point(kHexreadMainLoop);
    const Text key = console.read_key();
    if (key == kEsc) normal_end();
    // The key read of each pass also takes a break request typed while no
    // key and no byte comes, so that an idle hexread ends on Ctrl-C at once.
    if (key.empty()) console.break_check();
    if (key.empty() && !shown) console.wait_event(std::nullopt);
  }
}

}  // namespace jupiter
