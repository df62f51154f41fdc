#include "sendbin/sendbin.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "screen/ending.hpp"
#include "program/handshake.hpp"
#include "link/message_line.hpp"
#include "link/serial_link.hpp"

namespace jupiter {
namespace {

constexpr std::string_view kTitle = "Send formatted binary commands to Jupiter GPS Rx";
constexpr std::string_view kNavFormat = " Set to NAV Format";
constexpr std::string_view kAnyKey = "Any key to continue";
constexpr std::string_view kCommandPrompt = "Command Number / Msg ID.  (decimal)   ";
// Followed by the flag letters, a slash between two.
constexpr std::string_view kFlagsPrompt = "Flags - Disconnect Connect Logging Query Request Ack Nak  ";
constexpr std::string_view kFlagsEnd = "[rtn] to end    ";
constexpr std::string_view kDataPrompt = "Input data items  (decimal)    [rtn] alone  to end";
constexpr std::string_view kItemPattern = "Item ## ";
constexpr std::string_view kDataLabel = " Data ";
constexpr std::string_view kMarker = "@@";
constexpr std::string_view kEnter = "\r";

// The status line: which keys end the program, beside what it is doing.
constexpr std::string_view kCtrlCEnds = "Ctrl-C ends";
constexpr std::string_view kCommandKeys = "0 or empty ends, Ctrl-C ends";

// Colours of the screen areas.
constexpr int kGrey = 7;
constexpr int kLightGreen = 10;
constexpr int kLightRed = 12;
constexpr int kLightMagenta = 13;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// One tick: ten of them pause after each message.
constexpr double kPauseStep = 0.054;
constexpr int kPauseSteps = 10;
constexpr int kSequenceModulus = 64;

Text text(std::string_view s) { return Text{s}; }

}  // namespace

void sendbin(Runtime& runtime) {
  SendbinRun run(runtime);
  run.start();
  for (;;) run.pass();
}

SendbinRun::SendbinRun(Runtime& runtime) : runtime_(runtime), console_(runtime.console) {}

void SendbinRun::start() {
  // The cleared screen and the title go out as the first frame.
  {
    const Console::OneFrame one_frame(console_);
    console_.clear_screen();
    console_.set_color(kWhite);
    console_.move_cursor(5, 15);
    console_.write_text(text(kTitle));
    console_.end_line();
  }
  link_ = &runtime_.open_link();
  runtime_.show_status_count("switching to binary, attempt", attempts_, kCtrlCEnds);
  send_until_marker(console_, *link_, kModeSwitchCommand, kMarker, attempts_, received_line_, runtime_.status);
  console_.set_color(kLightGreen);
  console_.write_text(text(kNavFormat));
  console_.end_line();
  console_.set_color(kGrey);
  sync_word_ = kSyncWord;
  check_point(kSendbinStartDone);
}

void SendbinRun::pass() {
  for (int row = 2; row <= 13; ++row) {
    console_.move_cursor(row, 1);
    console_.write_text(blank_text(80));
    console_.end_line();
  }
  console_.move_cursor(6, 1);
  console_.write_text(text(kAnyKey));
  console_.end_line();
  runtime_.show_status("waiting for any key", kCtrlCEnds);
  wait_for_any_key();
  console_.move_cursor(6, 1);
  console_.write_text(blank_text(20));
  console_.end_line();
  check_point(kSendbinKeyWaitDone);

  if (read_command_number() == 0) {
    console_.move_cursor(24, 1);
    normal_end();
  }
  read_flags(sequence_);
  read_data_words();
  show_message_words();

  send_message();
  pause();
  console_.end_line();
  sequence_ = checked_inc(static_cast<std::int16_t>(sequence_), kSendbinSequenceIncrement) % kSequenceModulus;
  check_point(kSendbinPassDone);
}

// Shows the received line, then takes one key; until a key comes the line is
// shown again at each tick, so the screen fills and scrolls with copies.
void SendbinRun::wait_for_any_key() {
  // Once a copy leaves the screen as it found it (a screen full of copies),
  // every later copy would too: nothing more is written, and the wait is for
  // a key alone. The receive buffer is full by then and drops what comes,
  // so the device's bytes are taken in (and dropped) once a second.
  bool unchanged = false;
  for (;;) {
    if (!received_line_.empty() && !unchanged) {
      const Screen before = console_.screen();
      // One frame a tick.
      {
        const Console::OneFrame one_frame(console_);
        console_.write_text(received_line_);
        console_.end_line();
      }
      const Screen& after = console_.screen();
      unchanged = after.cells == before.cells && after.cursor == before.cursor &&
                  after.deferred_scroll == before.deferred_scroll && received_line_.find('\a') == Text::npos;
    }
    if (!console_.read_key().empty()) return;
    if (unchanged) {
      const Nanos until = console_.now() + std::chrono::seconds(1);
      console_.rest_device_until(until);
      console_.wait_for_key(until);
      continue;
    }
    // Until a key is waiting, or the next tick boundary at the latest.
    console_.wait_for_key(next_tick_boundary(console_.now()));
  }
}

std::int16_t SendbinRun::read_command_number() {
  runtime_.show_status("command number", kCommandKeys);
  console_.move_cursor(8, 5);
  console_.set_color(kGrey);
  const Text line = console_.enter_line(text(kCommandPrompt), false, false);
  message_id_ = to_int16(number_field(line));
  check_point(kSendbinCommandNumberConverted);
  if (message_id_ == 0) return message_id_;
  console_.move_cursor(8, 59);
  console_.set_color(kYellow);
  console_.write_number(message_id_);
  console_.end_line();
  console_.set_color(kGrey);
  check_point(kSendbinCommandNumberDone);
  return message_id_;
}

std::uint16_t SendbinRun::read_flags(int sequence) {
  console_.move_cursor(10, 1);
  console_.write_text(blank_text(80));
  console_.end_line();
  console_.move_cursor(11, 1);
  console_.write_text(blank_text(80));
  console_.end_line();
  std::uint16_t flag_bits = 0;

  runtime_.show_status("flags " + flag_letter_list(' ') + ", then Enter", kCtrlCEnds);
  console_.move_cursor(10, 5);
  console_.write_text(text(kFlagsPrompt) + flag_letter_list('/'));
  console_.end_line();
  console_.pad_to_column(10);
  console_.write_text(text(kFlagsEnd));
  console_.set_color(kYellow);

  const Text letters = text(kFlagLetters);
  for (;;) {
    // Blocks until a key is waiting. A break request typed meanwhile ends
    // the program at once instead of at the next key.
    while (!console_.key_waiting()) {
      console_.break_check();
      console_.wait_event(std::nullopt);
    }
    const Text key = upper_case(console_.read_key());
    // Key texts have one or two bytes; an empty one (no key after all) must
    // not reach find_any_char, which matches an empty set at once.
    if (key.empty()) continue;
    const int p = find_any_char(1, letters, key);
    if (p != 0 && key != ".") {
      flag_bits = static_cast<std::uint16_t>(flag_bits | (1U << (16 - p)));
      console_.write_text(key);
    }
    if (key == kEnter) break;
  }

  console_.move_cursor(11, 60);
  flags_word_ = static_cast<std::uint16_t>(
      checked_add(static_cast<std::int16_t>(flag_bits), static_cast<std::int16_t>(sequence), kSendbinFlagsWordSum));
  console_.write_text(binary_text(flags_word_));
  console_.end_line();
  console_.set_color(kGrey);
  check_point(kSendbinFlagsDone);
  return flags_word_;
}

int SendbinRun::read_data_words() {
  count_ = 0;
  console_.move_cursor(13, 5);
  console_.write_text(text(kDataPrompt));
  console_.end_line();
  for (;;) {
    console_.move_cursor(13, 60);
    console_.write_text(blank_text(20));
    console_.end_line();
    console_.move_cursor(13, 60);
    const std::int16_t item = checked_inc(count_, kSendbinItemLabelNumber);
    runtime_.show_status("data item " + std::to_string(item) + ", empty line sends", kCtrlCEnds);
    console_.write_text(format_with_pattern(text(kItemPattern), item));
    const Text field = text_field(console_.enter_line(std::nullopt, false, false));
    if (field.empty()) break;
    const std::int16_t value = to_int16(parse_number(field));
    check_point(kSendbinDataItemConverted);
    if (count_ >= kDataSlots) error_stop(ErrorNumber::index_out_of_range, kSendbinDataSlotIndex);
    slots_[static_cast<std::size_t>(count_)] = value;
    count_ = checked_inc(count_, kSendbinDataCountIncrement);
  }
  check_point(kSendbinDataWordsDone);
  return count_;
}

Message SendbinRun::message() const {
  Message m;
  m.id = static_cast<std::uint16_t>(message_id_);
  m.flags = flags_word_;
  for (int i = 0; i < count_; ++i) m.data.push_back(static_cast<std::uint16_t>(slots_[static_cast<std::size_t>(i)]));
  return m;
}

void SendbinRun::show_message_words() {
  const std::vector<std::uint16_t> words = message().words();
  console_.set_color(kLightMagenta);
  console_.move_cursor(20, 1);
  Text header;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i != 0) header += ' ';
    header += hex_text(words[i]);
  }
  header += "    ";
  console_.write_text(header);
  if (count_ != 0) {
    for (std::size_t i = 5; i + 1 < words.size(); ++i) console_.write_text(hex_text(words[i]) + " ");
    console_.write_text(hex_text(words.back()));
    console_.end_line();
  }
  check_point(kSendbinDisplayDone);
}

// The header words, then the " Data " label and the data words with their
// checksum: one uninterrupted run of send_word calls per part.
void SendbinRun::send_message() {
  const std::vector<std::uint16_t> words = message().words();
  // The receiver's firmware rejects a checksum of 0 or 0x8000; what the
  // operator typed is sent all the same, with a warning beside the screen.
  std::string doing = "sending";
  if (firmware_rejects(words[4])) doing += "; the receiver may reject header checksum " + hex_text(words[4]);
  if (count_ != 0 && firmware_rejects(words.back())) {
    doing += "; the receiver may reject data checksum " + hex_text(words.back());
  }
  runtime_.show_status(doing, kCtrlCEnds);
  console_.set_color(kLightRed);
  console_.move_cursor(21, 1);
  for (std::size_t i = 0; i < 5; ++i) send_word(*link_, i == 0 ? sync_word_ : words[i]);
  if (count_ != 0) {
    console_.set_color(kLightGreen);
    console_.write_text(text(kDataLabel));
    console_.set_color(kLightRed);
    for (std::size_t i = 5; i < words.size(); ++i) send_word(*link_, words[i]);
  }
  check_point(kSendbinSendDone);
}

void SendbinRun::pause() {
  for (int i = 0; i < kPauseSteps; ++i) console_.wait_seconds(kPauseStep);
}

}  // namespace jupiter
