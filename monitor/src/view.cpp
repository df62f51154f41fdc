#include "monitor/view.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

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

// Appends `v` in decimal, right-aligned in `width` columns filled with `fill`
// (printf's %*d, and %0*d for the values >= 0 it is used with): the rows are
// built a dozen times a second at the line rate, so their many integers skip
// printf.
void put_int(std::string& out, long long v, int width = 0, char fill = ' ') {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  const auto n = static_cast<int>(end - digits);
  if (width > n) out.append(static_cast<std::size_t>(width - n), fill);
  out.append(digits, end);
}

void put_uint(std::string& out, unsigned long long v) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, end);
}

// Appends the C string in `s` (up to a NUL, as %s reads it), cut to `most`
// bytes if given, padded with blanks on the right to `width` (%-W.Ms).
void put_left(std::string& out, const std::string& s, std::size_t width, std::size_t most = std::string::npos) {
  const std::size_t n = std::min(std::strlen(s.c_str()), most);
  out.append(s, 0, n);
  if (width > n) out.append(width - n, ' ');
}

class RowBuilder {
 public:
  RowBuilder& add(int colour, std::string text) {
    width_ += text.size();
    row_.push_back({colour, std::move(text)});
    return *this;
  }
  // Pads with blanks to column `column` (from 1).
  RowBuilder& to_column(int column) {
    const int at = static_cast<int>(width_) + 1;
    if (column > at) add(kNormal, std::string(static_cast<std::size_t>(column - at), ' '));
    return *this;
  }
  ScreenRow take() {
    // Cut at kWidth.
    ScreenRow out;
    out.reserve(row_.size());
    std::size_t left = kWidth;
    for (Segment& s : row_) {
      if (left == 0) break;
      if (s.text.size() > left) s.text.resize(left);
      left -= s.text.size();
      out.push_back(std::move(s));
    }
    row_.clear();
    width_ = 0;
    return out;
  }

 private:
  ScreenRow row_;
  std::size_t width_ = 0;  // the bytes of row_'s texts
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
  std::string out;
  put_int(out, day_ms / 3'600'000, 2, '0');
  out += ':';
  put_int(out, day_ms / 60'000 % 60, 2, '0');
  out += ':';
  put_int(out, day_ms / 1000 % 60, 2, '0');
  out += '.';
  put_int(out, day_ms % 1000, 3, '0');
  return out;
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
  std::string out;
  put_uint(out, line.bytes);
  out += " bytes";
  return out;
}

std::vector<ScreenRow> line_rows(const LinePanel& line) {
  std::vector<ScreenRow> rows;
  RowBuilder b;
  rows.push_back(b.add(kYellow, "Line").add(kNormal, "  " + total_text(line)).take());
  std::string rate;
  put_int(rate, line.bytes_per_second, 4);
  std::string share = " of ";
  put_int(share, kLineRate);
  share += " (";
  put_int(share, line.bytes_per_second * 100 / kLineRate);
  share += "%)";
  rows.push_back(b.add(kNormal, "Bytes/s  ").add(kLightCyan, std::move(rate)).add(kNormal, std::move(share)).take());
  std::string fps;
  for (const auto& [key, n] : line.frames_per_second) fps += format("%s%s:%d", fps.empty() ? "" : " ", key.c_str(), n);
  rows.push_back(b.add(kNormal, "Frames/s ").add(kLightCyan, fps.empty() ? "--" : fps).take());
  const bool errors = line.header_errors + line.data_errors + line.nmea_errors != 0;
  std::string counts = "header ";
  put_uint(counts, line.header_errors);
  counts += "  data ";
  put_uint(counts, line.data_errors);
  counts += "  NMEA ";
  put_uint(counts, line.nmea_errors);
  rows.push_back(b.add(kNormal, "Errors   ").add(errors ? kLightRed : kLightCyan, std::move(counts)).take());
  std::string garbage;
  put_uint(garbage, line.garbage_bytes);
  garbage += " bytes, ";
  put_uint(garbage, line.resyncs);
  garbage += " resyncs";
  rows.push_back(b.add(kNormal, "Garbage  ").add(kLightCyan, std::move(garbage)).take());
  rows.push_back(b.add(kNormal, "Receiver ").add(kLightCyan, line.receiver_id.empty() ? "--" : line.receiver_id).take());
  return rows;
}

ScreenRow channel_cell(std::size_t k, const ChannelRow& c, bool stale) {
  RowBuilder b;
  const int l = stale ? kGrey : kNormal;
  std::string number;
  put_int(number, static_cast<long long>(k + 1), 2);
  b.add(l, number + "  ");
  if (c.prn == 0) return b.add(kGrey, "--").take();
  std::string prn = "PRN ";
  put_int(prn, c.prn, 2);
  prn += "  ";
  put_int(prn, c.cno, 2);
  prn += ' ';
  b.add(stale ? kGrey : kLightCyan, std::move(prn));
  const int filled = std::clamp(c.cno / 5, 0, 10);
  b.add(stale ? kGrey : kLightBlue, std::string(static_cast<std::size_t>(filled), kFullBlock));
  b.add(kGrey, std::string(static_cast<std::size_t>(10 - filled), kLightShade));
  b.add(stale ? kGrey : kLightGreen, c.used ? " U" : "  ");
  b.add(stale ? kGrey : kLightCyan, c.ephemeris ? " E" : "  ");
  return b.take();
}

void append(RowBuilder& b, ScreenRow&& r) {
  for (Segment& s : r) b.add(s.colour, std::move(s.text));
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

  std::vector<ScreenRow> fix = fix_rows(state.fix(), MonitorState::stale(state.fix().updated, now));
  std::vector<ScreenRow> line = line_rows(state.line());
  for (std::size_t i = 0; i < 6; ++i) {
    append(b, std::move(fix[i]));
    b.to_column(kRightColumn);
    append(b, std::move(line[i]));
    rows[2 + i] = b.take();
  }

  const ChannelPanel& ch = state.channels();
  const bool stale = MonitorState::stale(ch.updated, now);
  b.add(kYellow, "Channels").add(kNormal, " " + source_name(ch.source, "(1002)", "(GSV, GSA)"));
  if (ch.source == Source::none) {
    b.add(kGrey, "  waiting");
  } else {
    std::string tracked = "  ";
    put_int(tracked, ch.tracked);
    b.add(stale ? kGrey : kNormal, tracked + " tracked");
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
    std::string what;
    put_left(what, r.what, 34, 34);
    b.add(r.checked || r.what == "mode switch" ? kLightCyan : kGrey, std::move(what));
    std::string words = " ";
    put_int(words, r.words, 4);
    words += ' ';
    if (r.binary) {
      put_left(words, r.flags, 8);
      words += ' ';
      put_int(words, r.identifier, 2);
      words += "  ";
    } else {
      words.append(13, ' ');  // the blank flags and identifier
    }
    b.add(kNormal, std::move(words));  // flag letters are at most 16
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
    const Screen& screen = console.screen();
    const int background = console.color() & 0x70;  // set_color keeps it
    std::optional<int> pen;                         // the colour the last write set
    for (int r = 0; r < kRows && r < static_cast<int>(rows.size()); ++r) {
      const auto i = static_cast<std::size_t>(r);
      if (shown != nullptr && i < shown->size() && (*shown)[i] == rows[i]) continue;
      // Each segment and the blanks after them, in turn from column 1; one
      // whose cells already hold its bytes in its colour is left as it is
      // (most of a row stays when one number in it changes). From a byte
      // that is not a plain glyph on, or past the last column drawn, the
      // rest is written as it comes, as the console places it.
      int col = 1;
      bool cursor_here = false;  // the console's cursor stands at `col`
      bool as_it_comes = false;
      std::size_t used = 0;
      const auto put = [&](int colour, std::string_view text) {
        const auto attr = static_cast<std::uint8_t>(background | (colour & 0x0F) | (colour >= 16 ? 0x80 : 0));
        if (!as_it_comes) {
          as_it_comes = col + static_cast<int>(text.size()) - 1 >= kCols ||
                        std::any_of(text.begin(), text.end(), [](char c) {
                          const auto b = static_cast<std::uint8_t>(c);  // what the console does not just place
                          return b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31);
                        });
        }
        bool same = !as_it_comes;
        for (std::size_t k = 0; same && k < text.size(); ++k) {
          same = screen.at(r + 1, col + static_cast<int>(k)) == Cell{static_cast<std::uint8_t>(text[k]), attr, false};
        }
        if (same) {
          cursor_here = false;
        } else {
          if (!cursor_here) console.move_cursor(r + 1, col);
          console.set_color(colour);
          console.write_text(Text(text));
          cursor_here = true;
        }
        pen = colour;
        col += static_cast<int>(text.size());
        used += text.size();
      };
      for (const Segment& s : rows[i]) put(s.colour, s.text);
      static const std::string blanks(static_cast<std::size_t>(kWidth), ' ');
      if (used < blanks.size()) put(kNormal, std::string_view(blanks).substr(0, blanks.size() - used));
    }
    if (pen) console.set_color(*pen);
    console.move_cursor(kRows, 1);
  }
}

}  // namespace jupiter::monitor
