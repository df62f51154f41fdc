#include "program/status.hpp"

namespace jupiter {

StatusTerminal::StatusTerminal(Terminal& inner, std::string_view program, std::string_view device, int baud,
                               Clock* clock)
    : inner_(inner),
      clock_(clock),
      program_(program),
      device_(device),
      line_(std::string(device) + " " + std::to_string(baud) + " 8N1") {}

void StatusTerminal::show(std::string_view doing, std::string_view keys) {
  if (counter_ == nullptr && doing == doing_ && keys == keys_ && !text_.empty()) return;
  counter_ = nullptr;
  doing_ = doing;
  keys_ = keys;
  rebuild();
}

void StatusTerminal::show_count(std::string_view doing, const std::int16_t& counter, std::string_view keys) {
  counter_ = &counter;
  doing_ = doing;
  keys_ = keys;
  if (clock_ != nullptr) counting_since_ = clock_->now();
  rebuild();
}

bool StatusTerminal::no_answer() const {
  return counter_ != nullptr && clock_ != nullptr && clock_->now() - counting_since_ >= kNoAnswerAfter;
}

void StatusTerminal::present(const Screen& screen, bool now) {
  if (counter_ != nullptr && (*counter_ != shown_count_ || no_answer() != shown_no_answer_)) rebuild();
  inner_.present(screen, now);
}

void StatusTerminal::rebuild() {
  text_ = program_ + ": ";
  shown_no_answer_ = no_answer();
  if (counter_ != nullptr) shown_count_ = *counter_;
  if (shown_no_answer_) {
    text_ += "no answer from " + device_ + " after " + std::to_string(shown_count_) +
             (shown_count_ == 1 ? " attempt" : " attempts");
  } else {
    text_ += doing_;
    if (counter_ != nullptr) text_ += " " + std::to_string(shown_count_);
  }
  if (!keys_.empty()) text_ += "; " + keys_;
  text_ += " | " + line_;
  inner_.set_status(text_);
}

}  // namespace jupiter
