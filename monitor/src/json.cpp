#include "monitor/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "link/message.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/layout.hpp"
#include "protocol/nmea.hpp"

namespace jupiter::monitor {
namespace {

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_double(std::string& out, double v, int decimals) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

void key(std::string& out, std::string_view k) {
  out.push_back('"');
  out += k;
  out += "\":";
}

// A field's value: an integer where the raw value is shown as it is, else
// the scaled value with the decimals worth showing.
void append_field_value(std::string& out, const protocol::Field& f, std::span<const std::uint16_t> data,
                        const protocol::Group* g, std::size_t set) {
  if (f.type == protocol::FieldType::text) {
    append_json_string(out, protocol::text_value(f, data, g, set).value_or(""));
    return;
  }
  const std::int64_t raw = protocol::raw_value(f, data, g, set).value_or(0);
  if (f.scale == 1) {
    append_int(out, raw);
  } else {
    append_double(out, static_cast<double>(raw) * f.scale, f.decimals);
  }
}

void append_fields(std::string& out, const protocol::Layout& l, std::span<const std::uint16_t> data) {
  out += ",\"fields\":{";
  bool first = true;
  for (const protocol::Field& f : l.fields) {
    if (!first) out.push_back(',');
    first = false;
    key(out, f.name);
    append_field_value(out, f, data, nullptr, 0);
  }
  if (l.group != nullptr) {
    const protocol::Group& g = *l.group;
    if (!first) out.push_back(',');
    key(out, g.name);
    out.push_back('[');
    for (std::size_t set = 0; set < g.count; ++set) {
      if (set != 0) out.push_back(',');
      out.push_back('{');
      for (std::size_t i = 0; i < g.fields.size(); ++i) {
        if (i != 0) out.push_back(',');
        key(out, g.fields[i].name);
        append_field_value(out, g.fields[i], data, &g, set);
      }
      out.push_back('}');
    }
    out.push_back(']');
  }
  out += "},\"units\":{";
  first = true;
  const auto unit = [&](const protocol::Field& f) {
    if (f.unit.empty()) return;
    if (!first) out.push_back(',');
    first = false;
    key(out, f.name);
    append_json_string(out, f.unit);
  };
  for (const protocol::Field& f : l.fields) unit(f);
  if (l.group != nullptr) {
    for (const protocol::Field& f : l.group->fields) unit(f);
  }
  out.push_back('}');
}

void append_binary(std::string& out, const protocol::Frame& f) {
  out += ",\"id\":";
  append_int(out, f.id);
  const std::string_view name = protocol::message_name(f.id);
  if (!name.empty()) {
    out += ",\"name\":";
    append_json_string(out, name);
  }
  out += ",\"words\":";
  append_int(out, f.has_data() ? 5 + f.count + 1 : 5);
  out += ",\"count\":";
  append_int(out, f.count);
  out += ",\"flags\":";
  append_json_string(out, flag_letters(f.flags));
  out += ",\"identifier\":";
  append_int(out, f.identifier());
  out += f.header_ok ? ",\"header\":\"OK\"" : ",\"header\":\"BAD\"";
  if (f.has_data()) out += f.data_ok ? ",\"data\":\"OK\"" : ",\"data\":\"BAD\"";
  if (const auto ack = protocol::acknowledgement(f.id, f.count, f.flags); ack && f.header_ok) {
    out += ack->accepted ? ",\"answer\":\"ACK\"" : ",\"answer\":\"NAK\"";
  }
  if (!f.binary_ok() || f.count == 0) return;
  const protocol::Layout* l = protocol::find_layout(f.id);
  if (l == nullptr || f.data.size() < l->data_words) {
    out += ",\"data_words\":[";
    for (std::size_t i = 0; i < f.data.size(); ++i) {
      if (i != 0) out.push_back(',');
      append_int(out, f.data[i]);
    }
    out.push_back(']');
    return;
  }
  if (f.id == 1000) {
    if (const std::optional<protocol::Position> p = protocol::decode_position(f.data)) {
      char utc[48];
      std::snprintf(utc, sizeof utc, "%04d-%02d-%02dT%02d:%02d:%02dZ", p->year, p->month, p->day, p->hour, p->minute,
                    p->second);
      out += ",\"utc\":";
      append_json_string(out, utc);
    }
  }
  append_fields(out, *l, f.data);
}

void append_nmea(std::string& out, const protocol::Frame& f) {
  const std::optional<protocol::Sentence> s = protocol::parse_sentence(f.bytes);
  if (s) {
    out += ",\"talker\":";
    append_json_string(out, s->talker);
    out += ",\"type\":";
    append_json_string(out, s->type);
    switch (s->checksum) {
      case protocol::Sentence::Checksum::ok: out += ",\"checksum\":\"OK\""; break;
      case protocol::Sentence::Checksum::bad: out += ",\"checksum\":\"BAD\""; break;
      case protocol::Sentence::Checksum::missing: out += ",\"checksum\":\"none\""; break;
    }
    if (s->checksum != protocol::Sentence::Checksum::bad) {
      out += ",\"fields\":[";
      for (std::size_t i = 0; i < s->fields.size(); ++i) {
        if (i != 0) out.push_back(',');
        append_json_string(out, s->fields[i]);
      }
      out.push_back(']');
    }
  } else {
    out += ",\"checksum\":\"BAD\"";
  }
  std::string_view text = f.bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  out += ",\"sentence\":";
  append_json_string(out, text);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void append_frame_json(std::string& out, const protocol::Frame& f, std::uint64_t offset, std::string_view received) {
  using Kind = protocol::Frame::Kind;
  out += "{\"class\":";
  switch (f.kind) {
    case Kind::binary: out += "\"binary\""; break;
    case Kind::nmea: out += "\"nmea\""; break;
    case Kind::mode_switch: out += "\"mode_switch\""; break;
    case Kind::garbage: out += "\"garbage\""; break;
  }
  out += ",\"offset\":";
  append_int(out, static_cast<std::int64_t>(offset));
  if (!received.empty()) {
    out += ",\"received\":";
    append_json_string(out, received);
  }
  switch (f.kind) {
    case Kind::binary:
      append_binary(out, f);
      break;
    case Kind::nmea:
      append_nmea(out, f);
      break;
    case Kind::mode_switch: {
      std::string_view text = f.bytes;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      out += ",\"text\":";
      append_json_string(out, text);
      break;
    }
    case Kind::garbage:
      out += ",\"bytes\":";
      append_int(out, static_cast<std::int64_t>(f.bytes.size()));
      break;
  }
  out += "}\n";
}

}  // namespace jupiter::monitor
