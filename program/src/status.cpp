#include "program/status.hpp"

namespace jupiter {

Status::Status(EventLoop& loop, std::string_view program, std::string_view device, int baud, bool timed)
    : loop_(loop),
      timed_(timed),
      program_(program),
      device_(device),
      line_(std::string(device) + " " + std::to_string(baud) + " 8N1") {}

void Status::show(std::string_view doing, std::string_view keys) {
  if (!counting_ && doing == doing_ && keys == keys_ && !text_.empty()) return;
  counting_ = false;
  doing_ = doing;
  keys_ = keys;
  rebuild();
}

void Status::show_count(std::string_view doing, std::int16_t attempts, std::string_view keys) {
  counting_ = true;
  count_ = attempts;
  doing_ = doing;
  keys_ = keys;
  if (timed_) counting_since_ = loop_.now();
  rebuild();
}

void Status::count(std::int16_t attempts) {
  if (!counting_) return;
  count_ = attempts;
  rebuild();
}

bool Status::no_answer() const { return counting_ && timed_ && loop_.now() - counting_since_ >= kNoAnswerAfter; }

std::string Status::compose(bool no_answer) const {
  std::string text = program_ + ": ";
  if (no_answer) {
    text += "no answer from " + device_ + " after " + std::to_string(count_) + (count_ == 1 ? " attempt" : " attempts");
  } else {
    text += doing_;
    if (counting_) text += " " + std::to_string(count_);
  }
  if (!keys_.empty()) text += "; " + keys_;
  text += " | " + line_;
  return text;
}

void Status::rebuild() {
  const bool silent = no_answer();
  std::string text = compose(silent);
  if (text == text_) return;
  text_ = std::move(text);
  if (counting_ && timed_ && !silent) {
    // A hunt stuck in a read (a line that never ends) says so all the same.
    loop_.set_status(text_, compose(true), counting_since_ + kNoAnswerAfter);
  } else {
    loop_.set_status(text_);
  }
}

}  // namespace jupiter
