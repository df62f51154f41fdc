// hexread: every byte from the receiver as hexadecimal digits, until Esc.
//
// The arrival handler show_arrivals runs on the main flow inside
// poll_arrival, which the program calls after each step and once per pass of
// its main loop. A pass in which neither a key nor an arrival was found
// blocks on the keyboard and the link's wake-up instead of polling again, so
// an idle hexread uses no processor time; the passes it saves would only
// have found nothing. A break request ends it at the next pass's key read,
// whether or not a key was typed with it.
#include "hexread/hexread.hpp"

#include <cstdint>

#include "console/ending.hpp"
#include "console/text.hpp"

namespace jupiter {
namespace {

constexpr std::string_view kTitle = "Read HEX data from Jupiter module";
constexpr int kHexColor = 9;
constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kEsc = "\x1b";

// Takes every waiting byte and shows each as one item: its hexadecimal
// digits and two blanks, one write_text per item so that no item is split
// across rows.
void show_arrivals(Console& console, SerialLink& link, Text& received) {
  const int waiting = link.waiting_count();
  received += link.read_bytes(waiting);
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

  console.clear_screen();
  check_point(kHexreadAfterClear);

  console.write_text(Text{kTitle});
  console.end_line();
  console.end_line();
  check_point(kHexreadAfterTitle);

  SerialLink& link = runtime.open_link();
  link.poll_arrival();
  check_point(kHexreadAfterOpen);

  Text received;
  bool shown = false;  // set when a pass ran show_arrivals
  const HandlerRemover remover(link);
  link.set_arrival_handler([&console, &link, &received, &shown] {
    show_arrivals(console, link, received);
    shown = true;
  });
  link.enable_arrivals();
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
