#include "program/status.hpp"

namespace jupiter {

StatusTerminal::StatusTerminal(Terminal& inner, std::string_view program, std::string_view device)
    : inner_(inner), head_(std::string(program) + " " + std::string(device) + " 9600 8N1") {}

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
  rebuild();
}

void StatusTerminal::present(const Screen& screen, bool now) {
  if (counter_ != nullptr && *counter_ != shown_count_) rebuild();
  inner_.present(screen, now);
}

void StatusTerminal::rebuild() {
  text_ = head_ + ": " + doing_;
  if (counter_ != nullptr) {
    shown_count_ = *counter_;
    text_ += " " + std::to_string(shown_count_);
  }
  if (!keys_.empty()) text_ += "; " + keys_;
  inner_.set_status(text_);
}

}  // namespace jupiter
