#include "event_log.hpp"

namespace jupiter::sim {

namespace {

constexpr std::size_t kMaxSummaryLines = 10000;

const char* status(bool ok) { return ok ? "OK" : "BAD"; }

}  // namespace

std::string hex_dump(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!s.empty()) s.push_back(' ');
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string json_fields(const StreamEvent& e) {
  switch (e.kind) {
    case StreamEvent::Kind::mode_switch:
      return "\"event\":\"mode_switch\",\"hex\":" + json_string(hex_dump(e.bytes));
    case StreamEvent::Kind::garbage:
      return "\"event\":\"garbage\",\"length\":" + std::to_string(e.bytes.size()) +
             ",\"hex\":" + json_string(hex_dump(e.bytes));
    case StreamEvent::Kind::message:
      break;
  }
  const DecodedMessage& m = e.message;
  std::string s = "\"event\":\"message\",\"id\":" + std::to_string(m.id) + ",\"n\":" + std::to_string(m.count) +
                  ",\"flags\":" + std::to_string(m.flags) + ",\"flag_letters\":" + json_string(m.letters()) +
                  ",\"sequence\":" + std::to_string(m.sequence()) +
                  ",\"header_checksum\":" + std::to_string(m.header_checksum) + ",\"header\":\"" +
                  status(m.header_ok) + "\",\"data\":[";
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    if (i != 0) s.push_back(',');
    s += std::to_string(m.data[i]);
  }
  s += "],";
  if (m.has_data()) {
    s += "\"data_checksum\":" + std::to_string(m.data_checksum) + ",\"data_check\":\"" + status(m.data_ok) + "\"";
  } else {
    s += "\"data_checksum\":null,\"data_check\":\"NONE\"";
  }
  return s + ",\"hex\":" + json_string(hex_dump(m.bytes));
}

std::string describe(const StreamEvent& e) {
  switch (e.kind) {
    case StreamEvent::Kind::mode_switch:
      return "mode-switch command (" + hex_dump(e.bytes) + ")";
    case StreamEvent::Kind::garbage:
      return "unplaced bytes (" + std::to_string(e.bytes.size()) + "): " + hex_dump(e.bytes);
    case StreamEvent::Kind::message:
      break;
  }
  const DecodedMessage& m = e.message;
  std::string s = "message ID " + std::to_string(m.id) + ", N " + std::to_string(m.count) + ", flags \"" +
                  m.letters() + "\", sequence " + std::to_string(m.sequence());
  if (m.has_data()) {
    s += ", data";
    for (std::uint16_t w : m.data) s += " " + std::to_string(static_cast<std::int16_t>(w));
  }
  s += ", header checksum ";
  s += status(m.header_ok);
  if (m.has_data()) {
    s += ", data checksum ";
    s += status(m.data_ok);
  } else if (!m.header_ok) {
    s += " (data not read)";
  }
  return s;
}

void EventLog::write(const std::string& fields, double time) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "{\"time\":%.3f,%s}\n", time, fields.c_str());
  std::fflush(file_);
}

void EventLog::received(const StreamEvent& e, double time) {
  write(json_fields(e), time);
  add_line(describe(e));
}

void EventLog::answered(std::uint16_t id, std::string_view answer, unsigned identifier, std::string_view why,
                        double time) {
  std::string fields = "\"event\":\"answer\",\"id\":" + std::to_string(id) + ",\"answer\":\"" + std::string(answer) +
                       "\",\"identifier\":" + std::to_string(identifier);
  if (!why.empty()) fields += ",\"why\":" + json_string(why);
  write(fields, time);
  std::string line = "answered message ID " + std::to_string(id) + " with " + std::string(answer) + ", identifier " +
                     std::to_string(identifier);
  if (!why.empty()) line += " (" + std::string(why) + ")";
  add_line(std::move(line));
}

void EventLog::did(const std::string& line, const std::string& fields, double time) {
  write(fields, time);
  add_line(line);
}

void EventLog::add_line(std::string line) {
  if (!lines_.empty() && lines_.back() == line) {
    ++repeats_.back();
  } else if (lines_.size() < kMaxSummaryLines) {
    lines_.push_back(std::move(line));
    repeats_.push_back(1);
  } else if (lines_.size() == kMaxSummaryLines) {
    lines_.emplace_back("... more not shown");
    repeats_.push_back(1);
  }
}

void EventLog::note(const std::string& fields, double time) { write(fields, time); }

std::string EventLog::summary() const {
  if (lines_.empty()) return "  nothing\n";
  std::string s;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    s += "  " + lines_[i];
    if (repeats_[i] > 1) s += " (" + std::to_string(repeats_[i]) + " times)";
    s += "\n";
  }
  return s;
}

}  // namespace jupiter::sim
