#include "monitor/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "codec/message.hpp"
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

// Optional values as JSON: the number, or nothing when absent.
class Values {
 public:
  explicit Values(std::string& out) : out_(out) {}
  void number(std::string_view k, const std::optional<double>& v, int decimals) {
    if (!v) return;
    next(k);
    append_double(out_, *v, decimals);
  }
  void integer(std::string_view k, const std::optional<int>& v) {
    if (!v) return;
    next(k);
    append_int(out_, *v);
  }
  void text(std::string_view k, std::string_view v) {
    next(k);
    append_json_string(out_, v);
  }
  void time(const std::optional<protocol::NmeaTime>& t) {
    if (!t) return;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%05.2f", t->hour, t->minute, t->second);
    text("utc", buf);
  }
  void raw(std::string_view k) { next(k); }

 private:
  void next(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    key(out_, k);
  }
  std::string& out_;
  bool first_ = true;
};

// The values of the five sentence types the receiver sends, in degrees,
// knots and metres as the sentences carry them.
void append_nmea_values(std::string& out, const protocol::Sentence& s) {
  const std::size_t start = out.size();
  out += ",\"values\":{";
  Values v(out);
  const char* units = nullptr;
  if (const auto g = protocol::read_gga(s)) {
    v.time(g->time);
    v.number("latitude", g->latitude, 7);
    v.number("longitude", g->longitude, 7);
    v.integer("quality", g->quality);
    v.integer("satellites", g->satellites);
    v.number("hdop", g->hdop, 2);
    v.number("altitude", g->altitude, 2);
    v.number("geoid_separation", g->geoid_separation, 2);
    units = R"({"latitude":"deg","longitude":"deg","altitude":"m","geoid_separation":"m"})";
  } else if (const auto r = protocol::read_rmc(s)) {
    v.time(r->time);
    if (r->date) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", r->date->year, r->date->month, r->date->day);
      v.text("date", buf);
    }
    v.raw("active");
    out += r->active ? "true" : "false";
    v.number("latitude", r->latitude, 7);
    v.number("longitude", r->longitude, 7);
    v.number("speed", r->speed_knots, 2);
    v.number("course", r->course, 1);
    units = R"({"latitude":"deg","longitude":"deg","speed":"kn","course":"deg"})";
  } else if (const auto a = protocol::read_gsa(s)) {
    v.integer("fix", a->fix);
    v.raw("prns");
    out.push_back('[');
    for (std::size_t i = 0; i < a->prns.size(); ++i) {
      if (i != 0) out.push_back(',');
      append_int(out, a->prns[i]);
    }
    out.push_back(']');
    v.number("pdop", a->pdop, 2);
    v.number("hdop", a->hdop, 2);
    v.number("vdop", a->vdop, 2);
  } else if (const auto g2 = protocol::read_gsv(s)) {
    v.integer("total", g2->total);
    v.integer("number", g2->number);
    v.integer("in_view", g2->in_view);
    v.raw("satellites");
    out.push_back('[');
    for (std::size_t i = 0; i < g2->satellites.size(); ++i) {
      const protocol::SatelliteInView& sat = g2->satellites[i];
      if (i != 0) out.push_back(',');
      out.push_back('{');
      Values one(out);
      one.integer("prn", sat.prn);
      one.integer("elevation", sat.elevation);
      one.integer("azimuth", sat.azimuth);
      one.integer("snr", sat.snr);
      out.push_back('}');
    }
    out.push_back(']');
    units = R"({"elevation":"deg","azimuth":"deg","snr":"dB-Hz"})";
  } else if (const auto t = protocol::read_vtg(s)) {
    v.number("course_true", t->course_true, 1);
    v.number("course_magnetic", t->course_magnetic, 1);
    v.number("speed_knots", t->speed_knots, 2);
    v.number("speed_kmh", t->speed_kmh, 2);
    units = R"({"course_true":"deg","course_magnetic":"deg","speed_knots":"kn","speed_kmh":"km/h"})";
  } else {
    out.resize(start);
    return;
  }
  out.push_back('}');
  if (units != nullptr) {
    out += ",\"units\":";
    out += units;
  }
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
      append_nmea_values(out, *s);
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
