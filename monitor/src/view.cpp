#include "monitor/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace jupiter::monitor {
namespace {

constexpr int kRightColumn = 42;  // the line panel's first column
constexpr char kFullBlock = '\xDB';
constexpr char kLightShade = '\xB0';
constexpr char kDegree = '\xF8';

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

class RowBuilder {
 public:
  RowBuilder& add(int colour, std::string text) {
    row_.push_back({colour, std::move(text)});
    return *this;
  }
  // Pads with blanks to column `column` (from 1).
  RowBuilder& to_column(int column) {
    const int at = static_cast<int>(row_text(row_).size()) + 1;
    if (column > at) row_.push_back({kNormal, std::string(static_cast<std::size_t>(column - at), ' ')});
    return *this;
  }
  ScreenRow take() {
    // Cut at kWidth.
    ScreenRow out;
    std::size_t left = kWidth;
    for (Segment& s : row_) {
      if (left == 0) break;
      if (s.text.size() > left) s.text.resize(left);
      left -= s.text.size();
      out.push_back(std::move(s));
    }
    row_.clear();
    return out;
  }

 private:
  ScreenRow row_;
};

std::string or_dashes(const std::optional<double>& v, int width, int decimals, const char* unit) {
  return v ? format("%*.*f%s", width, decimals, *v, unit) : std::string("--");
}

std::string angle(const std::optional<double>& v, char positive, char negative) {
  if (!v) return "--";
  return format("%11.6f %c", std::fabs(*v), *v < 0 ? negative : positive);
}

std::string source_name(Source s, const char* binary, const char* nmea) {
  switch (s) {
    case Source::binary: return binary;
    case Source::nmea: return nmea;
    case Source::none: break;
  }
  return "";
}

std::string clock_text(Nanos t) {
  const std::int64_t ms = t.count() / 1'000'000;
  const std::int64_t day_ms = ((ms % 86'400'000) + 86'400'000) % 86'400'000;
  return format("%02d:%02d:%02d.%03d", static_cast<int>(day_ms / 3'600'000), static_cast<int>(day_ms / 60'000 % 60),
                static_cast<int>(day_ms / 1000 % 60), static_cast<int>(day_ms % 1000));
}

// The fix panel's rows (3-8), each at most 40 columns.
std::vector<ScreenRow> fix_rows(const FixPanel& fix, bool stale) {
  std::vector<ScreenRow> rows;
  RowBuilder b;
  b.add(kYellow, "Fix");
  b.add(kNormal, " " + source_name(fix.source, "(1000)", "(RMC, GGA)"));
  if (stale && fix.source != Source::none) b.add(kLightRed, " STALE");
  if (fix.source == Source::none) b.add(kGrey, "  waiting");
  rows.push_back(b.take());
  const int v = stale ? kGrey : kLightCyan;
  const int l = stale ? kGrey : kNormal;
  rows.push_back(b.add(l, "UTC       ").add(v, fix.utc.empty() ? "--" : fix.utc).take());
  rows.push_back(b.add(l, "Latitude ").add(v, angle(fix.latitude, 'N', 'S')).take());
  rows.push_back(b.add(l, "Longitude").add(v, angle(fix.longitude, 'E', 'W')).take());
  rows.push_back(b.add(l, "Height ")
                     .add(v, or_dashes(fix.height, 8, 2, " m"))
                     .add(l, "  Speed ")
                     .add(v, or_dashes(fix.speed, 6, 2, " m/s"))
                     .take());
  b.add(l, "Course ").add(v, fix.course ? format("%6.1f%c", *fix.course, kDegree) : std::string("--"));
  b.add(l, "  Used ").add(v, fix.used ? format("%2d", *fix.used) : std::string("--"));
  if (fix.source != Source::none) {
    b.add(stale ? kGrey : (fix.valid ? kLightGreen : kLightRed), fix.valid ? "  valid" : "  no fix");
  }
  rows.push_back(b.take());
  return rows;
}

constexpr int kTotalRow = 3;
constexpr int kTotalColumn = kRightColumn + 6;  // after "Line  "

std::string total_text(const LinePanel& line) {
  return format("%llu bytes", static_cast<unsigned long long>(line.bytes));
}

std::vector<ScreenRow> line_rows(const LinePanel& line) {
  std::vector<ScreenRow> rows;
  RowBuilder b;
  rows.push_back(b.add(kYellow, "Line").add(kNormal, "  " + total_text(line)).take());
  rows.push_back(b.add(kNormal, "Bytes/s  ")
                     .add(kLightCyan, format("%4d", line.bytes_per_second))
                     .add(kNormal, format(" of %d (%d%%)", kLineRate, line.bytes_per_second * 100 / kLineRate))
                     .take());
  std::string fps;
  for (const auto& [key, n] : line.frames_per_second) fps += format("%s%s:%d", fps.empty() ? "" : " ", key.c_str(), n);
  rows.push_back(b.add(kNormal, "Frames/s ").add(kLightCyan, fps.empty() ? "--" : fps).take());
  const bool errors = line.header_errors + line.data_errors + line.nmea_errors != 0;
  rows.push_back(b.add(kNormal, "Errors   ")
                     .add(errors ? kLightRed : kLightCyan,
                          format("header %llu  data %llu  NMEA %llu", static_cast<unsigned long long>(line.header_errors),
                                 static_cast<unsigned long long>(line.data_errors),
                                 static_cast<unsigned long long>(line.nmea_errors)))
                     .take());
  rows.push_back(b.add(kNormal, "Garbage  ")
                     .add(kLightCyan, format("%llu bytes, %llu resyncs", static_cast<unsigned long long>(line.garbage_bytes),
                                             static_cast<unsigned long long>(line.resyncs)))
                     .take());
  rows.push_back(b.add(kNormal, "Receiver ").add(kLightCyan, line.receiver_id.empty() ? "--" : line.receiver_id).take());
  return rows;
}

ScreenRow channel_cell(std::size_t k, const ChannelRow& c, bool stale) {
  RowBuilder b;
  const int l = stale ? kGrey : kNormal;
  b.add(l, format("%2zu  ", k + 1));
  if (c.prn == 0) return b.add(kGrey, "--").take();
  b.add(stale ? kGrey : kLightCyan, format("PRN %2d  %2d ", c.prn, c.cno));
  const int filled = std::clamp(c.cno / 5, 0, 10);
  b.add(stale ? kGrey : kLightBlue, std::string(static_cast<std::size_t>(filled), kFullBlock));
  b.add(kGrey, std::string(static_cast<std::size_t>(10 - filled), kLightShade));
  b.add(stale ? kGrey : kLightGreen, c.used ? " U" : "  ");
  b.add(stale ? kGrey : kLightCyan, c.ephemeris ? " E" : "  ");
  return b.take();
}

void append(RowBuilder& b, const ScreenRow& r) {
  for (const Segment& s : r) b.add(s.colour, s.text);
}

}  // namespace

std::string row_text(const ScreenRow& row) {
  std::string t;
  for (const Segment& s : row) t += s.text;
  return t;
}

std::vector<ScreenRow> screen_rows(const MonitorState& state, Nanos now, const ViewInfo& info) {
  std::vector<ScreenRow> rows(kRows);
  RowBuilder b;

  b.add(kWhite, "jupiter-mon").add(kNormal, "  " + std::string(info.device));
  const std::string mode = source_name(state.mode(), "binary", "NMEA");
  b.add(kNormal, mode.empty() ? "  waiting for the receiver" : "  receiver sends " + mode);
  if (info.paused) b.add(kYellow, "  PAUSED");
  rows[0] = b.take();

  const std::vector<ScreenRow> fix = fix_rows(state.fix(), MonitorState::stale(state.fix().updated, now));
  const std::vector<ScreenRow> line = line_rows(state.line());
  for (std::size_t i = 0; i < 6; ++i) {
    append(b, fix[i]);
    b.to_column(kRightColumn);
    append(b, line[i]);
    rows[2 + i] = b.take();
  }

  const ChannelPanel& ch = state.channels();
  const bool stale = MonitorState::stale(ch.updated, now);
  b.add(kYellow, "Channels").add(kNormal, " " + source_name(ch.source, "(1002)", "(GSV, GSA)"));
  if (ch.source == Source::none) {
    b.add(kGrey, "  waiting");
  } else {
    b.add(stale ? kGrey : kNormal, format("  %d tracked", ch.tracked));
    if (stale) b.add(kLightRed, " STALE");
  }
  b.to_column(kRightColumn).add(kGrey, "bar C/No dB-Hz, U used, E ephemeris");
  rows[9] = b.take();
  for (std::size_t i = 0; i < 6; ++i) {
    append(b, channel_cell(i, ch.channels[i], stale));
    b.to_column(kRightColumn);
    append(b, channel_cell(i + 6, ch.channels[i + 6], stale));
    rows[10 + i] = b.take();
  }

  rows[17] = b.add(kYellow, "Frames").add(kGrey, "  received      ID / type                       words flags    id").take();
  const auto& log = state.log();
  for (std::size_t i = 0; i < log.size() && i < kLogRows; ++i) {
    const LogRow& r = log[i];
    b.add(kNormal, clock_text(r.received + info.wall_offset) + "  ");
    b.add(r.checked || r.what == "mode switch" ? kLightCyan : kGrey, format("%-34.34s", r.what.c_str()));
    b.add(kNormal, r.binary ? format(" %4d %-8s %2d  ", r.words, r.flags.c_str(), r.identifier)
                            : format(" %4d %-8s %2s  ", r.words, "", ""));
    if (r.checked) {
      b.add(r.ok ? kLightGreen : kLightRed, r.ok ? "OK" : "BAD");
    } else {
      b.add(kGrey, "--");
    }
    rows[18 + i] = b.take();
  }

  if (!info.activity.empty()) {
    b.add(kYellow, info.activity);
  } else {
    b.add(kNormal, "n NMEA  b binary  p pause  q quit");
  }
  rows[24] = b.take();
  return rows;
}

void draw_total(Console& console, const LinePanel& line) {
  {
    const Console::OneFrame one_frame(console);
    console.move_cursor(kTotalRow, kTotalColumn);
    console.set_color(kNormal);
    console.write_text(total_text(line));
    console.move_cursor(kRows, 1);
  }
}

void draw(Console& console, const std::vector<ScreenRow>& rows, const std::vector<ScreenRow>* shown) {
  {
    const Console::OneFrame one_frame(console);
    for (int r = 0; r < kRows && r < static_cast<int>(rows.size()); ++r) {
      const auto i = static_cast<std::size_t>(r);
      if (shown != nullptr && i < shown->size() && (*shown)[i] == rows[i]) continue;
      console.move_cursor(r + 1, 1);
      std::size_t used = 0;
      for (const Segment& s : rows[static_cast<std::size_t>(r)]) {
        console.set_color(s.colour);
        console.write_text(s.text);
        used += s.text.size();
      }
      if (used < static_cast<std::size_t>(kWidth)) {
        console.set_color(kNormal);
        console.write_text(std::string(static_cast<std::size_t>(kWidth) - used, ' '));
      }
    }
    console.move_cursor(kRows, 1);
  }
}

}  // namespace jupiter::monitor
