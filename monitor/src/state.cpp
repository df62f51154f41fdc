#include "monitor/state.hpp"

#include <algorithm>
#include <cstdio>

#include "protocol/catalogue.hpp"

namespace jupiter::monitor {
namespace {

constexpr double kKnot = 1852.0 / 3600.0;  // m/s

std::string nmea_utc(const protocol::Rmc& r) {
  if (!r.time || !r.date) return {};
  return utc_text(r.date->year, r.date->month, r.date->day, r.time->hour, r.time->minute,
                  static_cast<int>(r.time->second));
}

}  // namespace

std::string utc_text(int year, int month, int day, int hour, int minute, int second) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

void MonitorState::tick(Nanos now) {
  if (!start_) start_ = now;
  const std::int64_t s = (now - *start_) / std::chrono::seconds(1);
  if (s <= second_) return;
  ++line_changes_;
  if (s == second_ + 1) {
    line_.bytes_per_second = bytes_this_second_;
    line_.frames_per_second = frames_this_second_;
  } else {  // a whole second went by without a byte
    line_.bytes_per_second = 0;
    line_.frames_per_second.clear();
  }
  bytes_this_second_ = 0;
  frames_this_second_.clear();
  second_ = s;
}

std::optional<Nanos> MonitorState::next_change(Nanos now) const {
  std::optional<Nanos> next;
  const auto consider = [&](Nanos t) {
    if (t > now && (!next || t < *next)) next = t;
  };
  // The rates change at the next two ends of a second after the last byte
  // (the second that held it, then the first without).
  if (start_ && last_bytes_) {
    const Nanos second = std::chrono::seconds(1);
    const Nanos end_of_last = *start_ + ((*last_bytes_ - *start_) / second + 1) * second;
    consider(now < end_of_last ? end_of_last : end_of_last + second);
  }
  for (const std::optional<Nanos>& updated : {fix_.updated, channels_.updated}) {
    if (updated) consider(*updated + kStaleAfter + Nanos{1});
  }
  return next;
}

void MonitorState::on_bytes(std::size_t n, Nanos now) {
  tick(now);
  last_bytes_ = now;
  line_.bytes += n;
  bytes_this_second_ += static_cast<int>(n);
}

void MonitorState::count_frame(const std::string& key) { ++frames_this_second_[key]; }

void MonitorState::log(LogRow row) {
  log_.push_back(std::move(row));
  ++logged_;
  while (log_.size() > kLogRows) log_.pop_front();
}

void MonitorState::on_frame(const protocol::Frame& f, Nanos now) {
  tick(now);
  using Kind = protocol::Frame::Kind;
  LogRow row;
  row.received = now;
  switch (f.kind) {
    case Kind::binary: {
      mode_ = Source::binary;
      row.binary = true;
      row.checked = true;
      row.what = std::to_string(f.id);
      const std::string_view name = protocol::message_name(f.id);
      if (!name.empty()) row.what.append(" ").append(name);
      row.words = f.header_ok && f.count != 0 ? 5 + f.count + 1 : 5;
      row.flags = flag_letters(f.flags);
      row.identifier = static_cast<int>(f.identifier());
      count_frame(std::to_string(f.id));
      if (!f.header_ok) {
        ++line_changes_;
        ++line_.header_errors;
        row.ok = false;
      } else if (f.has_data() && !f.data_ok) {
        ++line_changes_;
        ++line_.data_errors;
        row.ok = false;
      } else {
        on_binary(f, now);
      }
      break;
    }
    case Kind::nmea: {
      mode_ = Source::nmea;
      const bool parsed = protocol::parse_sentence(f.bytes, sentence_);
      row.checked = true;
      row.words = static_cast<int>(f.bytes.size());
      if (parsed) {
        row.what.assign(sentence_.talker).append(sentence_.type);
      } else {
        row.what = "NMEA";
      }
      if (!parsed || sentence_.checksum == protocol::Sentence::Checksum::bad) {
        ++line_changes_;
        ++line_.nmea_errors;
        row.ok = false;
      } else {
        count_frame(sentence_.type);
        on_sentence(sentence_, now);
      }
      break;
    }
    case Kind::mode_switch: {
      row.words = static_cast<int>(f.bytes.size());
      row.what = "mode switch";
      break;
    }
    case Kind::garbage:
      ++line_changes_;
      line_.garbage_bytes += f.bytes.size();
      ++line_.resyncs;
      row.words = static_cast<int>(f.bytes.size());
      row.what = "garbage";
      row.ok = false;
      break;
  }
  log(std::move(row));
}

void MonitorState::on_binary(const protocol::Frame& f, Nanos now) {
  switch (f.id) {
    case 1000:
      if (const std::optional<protocol::Position> p = protocol::decode_position(f.data)) {
        ++fix_changes_;
        fix_ = FixPanel{};
        fix_.source = Source::binary;
        fix_.updated = now;
        fix_.utc = utc_text(p->year, p->month, p->day, p->hour, p->minute, p->second);
        fix_.latitude = p->latitude;
        fix_.longitude = p->longitude;
        fix_.height = p->height;
        fix_.speed = p->speed;
        fix_.course = p->course;
        fix_.used = p->used;
        fix_.valid = p->valid();
      }
      break;
    case 1002:
      if (const std::optional<protocol::ChannelSummary> s = protocol::decode_channels(f.data)) {
        ++channel_changes_;
        channels_.source = Source::binary;
        channels_.updated = now;
        channels_.tracked = 0;
        for (std::size_t k = 0; k < channels_.channels.size(); ++k) {
          const protocol::Channel& c = s->channels[k];
          channels_.channels[k] = ChannelRow{c.prn, c.cno, c.used(), c.ephemeris()};
          if (c.prn != 0 && c.valid()) ++channels_.tracked;
        }
      }
      break;
    case 1011:
      if (const std::optional<protocol::ReceiverId> r = protocol::decode_receiver_id(f.data)) {
        ++line_changes_;
        line_.receiver_id = r->channels + " channels, software " + r->software_version + " of " + r->software_date;
      }
      break;
    default:
      break;
  }
}

void MonitorState::on_sentence(const protocol::Sentence& s, Nanos now) {
  if (const std::optional<protocol::Rmc> r = protocol::read_rmc(s)) {
    ++fix_changes_;
    if (fix_.source != Source::nmea) fix_ = FixPanel{};
    fix_.source = Source::nmea;
    fix_.updated = now;
    fix_.utc = nmea_utc(*r);
    fix_.latitude = r->latitude;
    fix_.longitude = r->longitude;
    fix_.speed = r->speed_knots ? std::optional<double>(*r->speed_knots * kKnot) : std::nullopt;
    fix_.course = r->course;
    fix_.valid = r->active;
  } else if (const std::optional<protocol::Gga> g = protocol::read_gga(s)) {
    ++fix_changes_;
    if (fix_.source != Source::nmea) fix_ = FixPanel{};
    fix_.source = Source::nmea;
    fix_.updated = now;
    fix_.latitude = g->latitude;
    fix_.longitude = g->longitude;
    // Above the ellipsoid, as 1000 gives it: the altitude above the geoid
    // and the geoid's separation.
    fix_.height = g->altitude && g->geoid_separation ? std::optional<double>(*g->altitude + *g->geoid_separation)
                                                     : g->altitude;
    fix_.used = g->satellites;
    fix_.valid = fix_.valid && g->quality > 0;
  } else if (protocol::read_gsa(s, gsa_)) {
    gsa_used_.fill(0);
    gsa_count_ = 0;
    for (const int prn : gsa_.prns) {
      if (gsa_count_ < static_cast<int>(gsa_used_.size())) gsa_used_[static_cast<std::size_t>(gsa_count_++)] = prn;
    }
    if (channels_.source == Source::nmea) {
      bool changed = false;
      for (ChannelRow& c : channels_.channels) {
        const bool used = c.prn != 0 && std::find(gsa_used_.begin(), gsa_used_.begin() + gsa_count_, c.prn) !=
                                            gsa_used_.begin() + gsa_count_;
        changed = changed || used != c.used;
        c.used = used;
      }
      if (changed) ++channel_changes_;
    }
  } else if (protocol::read_gsv(s, gsv_in_)) {
    const protocol::Gsv& v = gsv_in_;
    if (v.number <= 1) {
      gsv_.fill(ChannelRow{});
      gsv_count_ = 0;
      gsv_tracked_ = 0;
    }
    for (const protocol::SatelliteInView& sat : v.satellites) {
      if (gsv_count_ >= static_cast<int>(gsv_.size())) break;
      if (sat.snr) ++gsv_tracked_;
      ChannelRow& c = gsv_[static_cast<std::size_t>(gsv_count_++)];
      c.prn = sat.prn;
      c.cno = sat.snr.value_or(0);
      c.used = std::find(gsa_used_.begin(), gsa_used_.begin() + gsa_count_, sat.prn) != gsa_used_.begin() + gsa_count_;
    }
    if (v.number >= v.total) {
      if (channels_.source != Source::nmea || channels_.channels != gsv_ || channels_.tracked != gsv_tracked_) {
        ++channel_changes_;
      }
      channels_.source = Source::nmea;
      channels_.updated = now;
      channels_.channels = gsv_;
      channels_.tracked = gsv_tracked_;
    }
  }
}

}  // namespace jupiter::monitor
