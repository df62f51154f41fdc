#include "support/scripted_receiver.hpp"

#include "codec/message.hpp"

namespace jupiter::support {

std::string attempt_bytes() { return std::string(kModeSwitchCommand) + "\r"; }

ScriptedReceiver::ScriptedReceiver(ReceiverLine& line, std::vector<std::string> commands, Answer answer)
    : line_(line), commands_(std::move(commands)), answer_(std::move(answer)) {}

ScriptedReceiver::ScriptedReceiver(ReceiverLine& line, ReceiverScript script) : line_(line), script_(std::move(script)) {}

void ScriptedReceiver::serve(Nanos now) {
  if (!collect(now)) return;
  const std::string reply = script_ ? follow_script() : answer_commands();
  if (!reply.empty()) line_.put(reply);
}

bool ScriptedReceiver::collect(Nanos now) {
  const std::string got = line_.take_sent();
  if (got.empty()) return false;
  wire_ += got;
  arrivals_.emplace_back(now, wire_.size());
  return true;
}

int ScriptedReceiver::count(std::size_t index) const {
  const auto it = counts_.find(index);
  return it == counts_.end() ? 0 : it->second;
}

std::optional<ScriptedReceiver::Nanos> ScriptedReceiver::arrival_of(std::size_t index) const {
  for (const auto& [when, total] : arrivals_) {
    if (index < total) return when;
  }
  return std::nullopt;
}

std::string ScriptedReceiver::follow_script() {
  const std::string attempt = attempt_bytes();
  std::string reply;
  while (!answered_ && wire_.size() >= scanned_ + attempt.size()) {
    if (wire_.compare(scanned_, attempt.size(), attempt) != 0) break;
    scanned_ += attempt.size();
    if (++counts_[0] == script_->answer_on) {
      reply += script_->answer + script_->after_answer;
      answered_ = true;
    } else {
      reply += script_->before_answer;
    }
  }
  if (answered_ && !sent_after_message_ && wire_.size() > scanned_) {
    reply += script_->after_message;
    sent_after_message_ = true;
  }
  return reply;
}

std::string ScriptedReceiver::answer_commands() {
  std::string reply;
  for (;;) {
    const std::string_view pending = std::string_view(wire_).substr(scanned_);
    bool prefix_of_some = false;
    bool matched = false;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
      const std::string& c = commands_[i];
      if (pending.starts_with(c)) {
        scanned_ += c.size();
        reply += answer_(i, counts_[i]++);
        matched = true;
        break;
      }
      if (std::string_view(c).starts_with(pending)) prefix_of_some = true;
    }
    if (matched) continue;
    if (pending.empty() || prefix_of_some) return reply;
    ++scanned_;
  }
}

}  // namespace jupiter::support
