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

// Appends `v` in decimal, right-aligned in `width` columns filled with `fill`
// (printf's %*d, and %0*d for the values >= 0 it is used with): the rows are
// made several times a second at the line rate, so their many integers skip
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

// Appends `v` with `decimals` decimals, right-aligned in `width` columns
// (printf's %*.*f, which std::to_chars matches digit for digit, without
// printf's cost; printf itself for what is not a finite number).
void put_fixed(std::string& out, double v, int width, int decimals);

// Appends what printf makes of the format and its values.
__attribute__((format(printf, 2, 3))) void put_format(std::string& out, const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

void put_fixed(std::string& out, double v, int width, int decimals) {
  char digits[400];  // the largest double has 309 digits before the point
  const auto [end, ec] = std::isfinite(v) ? std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed,
                                                          decimals)
                                          : std::to_chars_result{digits, std::errc::value_too_large};
  if (ec != std::errc{}) {
    put_format(out, "%*.*f", width, decimals, v);
    return;
  }
  const auto n = static_cast<int>(end - digits);
  if (width > n) out.append(static_cast<std::size_t>(width - n), ' ');
  out.append(digits, end);
}

// Appends the C string in `s` (up to a NUL, as %s reads it), cut to `most`
// bytes if given, padded with blanks on the right to `width` (%-W.Ms).
void put_left(std::string& out, const std::string& s, std::size_t width, std::size_t most = std::string::npos) {
  const std::size_t n = std::min(std::strlen(s.c_str()), most);
  out.append(s, 0, n);
  if (width > n) out.append(width - n, ' ');
}

// Writes a row over the one it replaces, segment by segment: a segment that
// holds the same colour and text is left as it is, so that writing a row
// again allocates nothing once its texts have had room, and says whether
// the row changed. Cut at kWidth.
class RowWriter {
 public:
  explicit RowWriter(ScreenRow& row) : row_(row) {}
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  RowWriter& add(int colour, std::string_view text) {
    if (left_ == 0) return *this;  // the row is full: the rest is cut
    text = text.substr(0, left_);
    left_ -= text.size();
    if (n_ < row_.size()) {
      Segment& s = row_[n_];
      if (s.colour != colour || s.text != text) {
        s.colour = colour;
        s.text.assign(text);
        changed_ = true;
      }
    } else {
      row_.push_back({colour, std::string(text)});
      changed_ = true;
    }
    ++n_;
    return *this;
  }
  RowWriter& add(const ScreenRow& part) {
    for (const Segment& s : part) add(s.colour, s.text);
    return *this;
  }
  // Pads with blanks to column `column` (from 1).
  RowWriter& to_column(int column) {
    const int at = static_cast<int>(kWidth - left_) + 1;
    static const std::string blanks(static_cast<std::size_t>(kWidth), ' ');
    if (column > at) add(kNormal, std::string_view(blanks).substr(0, static_cast<std::size_t>(column - at)));
    return *this;
  }
  // Ends the row, dropping the segments it held past those written; true
  // when it is not what it was.
  bool done() {
    if (n_ != row_.size()) {
      row_.resize(n_);
      changed_ = true;
    }
    return changed_;
  }

 private:
  ScreenRow& row_;
  std::size_t n_ = 0;  // segments written
  std::size_t left_ = kWidth;
  bool changed_ = false;
};

void put_or_dashes(std::string& out, const std::optional<double>& v, int width, int decimals, const char* unit) {
  if (v) {
    put_fixed(out, *v, width, decimals);
    out += unit;
  } else {
    out += "--";
  }
}

void put_angle(std::string& out, const std::optional<double>& v, char positive, char negative) {
  if (v) {
    put_fixed(out, std::fabs(*v), 11, 6);
    out += ' ';
    out += *v < 0 ? negative : positive;
  } else {
    out += "--";
  }
}

std::string_view source_name(Source s, std::string_view binary, std::string_view nmea) {
  switch (s) {
    case Source::binary: return binary;
    case Source::nmea: return nmea;
    case Source::none: break;
  }
  return "";
}

void put_clock(std::string& out, Nanos t) {
  const std::int64_t ms = t.count() / 1'000'000;
  const std::int64_t day_ms = ((ms % 86'400'000) + 86'400'000) % 86'400'000;
  put_int(out, day_ms / 3'600'000, 2, '0');
  out += ':';
  put_int(out, day_ms / 60'000 % 60, 2, '0');
  out += ':';
  put_int(out, day_ms / 1000 % 60, 2, '0');
  out += '.';
  put_int(out, day_ms % 1000, 3, '0');
}

constexpr int kTotalRow = 3;
constexpr int kTotalColumn = kRightColumn + 6;  // after "Line  "

void put_total(std::string& out, const LinePanel& line) {
  put_uint(out, line.bytes);
  out += " bytes";
}

// The rows of the screen by what they show.
constexpr std::size_t kTitleRow = 0;
constexpr std::size_t kPanelRow = 2;     // the fix and line panels, 6 rows
constexpr std::size_t kChannelRow = 9;   // the channel panel's heading, then 6 rows
constexpr std::size_t kLogHeading = 17;  // then kLogRows rows
constexpr std::size_t kKeysRow = 24;

}  // namespace

std::string row_text(const ScreenRow& row) {
  std::string t;
  for (const Segment& s : row) t += s.text;
  return t;
}

ScreenView::ScreenView() = default;

void ScreenView::title(const MonitorState& state, const ViewInfo& info) {
  if (made_ && title_.device == info.device && title_.mode == state.mode() && title_.paused == info.paused) return;
  title_ = {std::string(info.device), state.mode(), info.paused};
  RowWriter w(rows_[kTitleRow]);
  w.add(kWhite, "jupiter-mon");
  text_.assign("  ").append(info.device);
  w.add(kNormal, text_);
  const std::string_view mode = source_name(state.mode(), "binary", "NMEA");
  if (mode.empty()) {
    w.add(kNormal, "  waiting for the receiver");
  } else {
    text_.assign("  receiver sends ").append(mode);
    w.add(kNormal, text_);
  }
  if (info.paused) w.add(kYellow, "  PAUSED");
  changed_[kTitleRow] = w.done() || changed_[kTitleRow];
}

// The fix panel's rows, each at most 40 columns.
void ScreenView::fix_part(const FixPanel& fix, bool stale) {
  std::array<bool, 6> changed{};
  {
    RowWriter w(fix_[0]);
    w.add(kYellow, "Fix");
    text_.assign(" ").append(source_name(fix.source, "(1000)", "(RMC, GGA)"));
    w.add(kNormal, text_);
    if (stale && fix.source != Source::none) w.add(kLightRed, " STALE");
    if (fix.source == Source::none) w.add(kGrey, "  waiting");
    changed[0] = w.done();
  }
  const int v = stale ? kGrey : kLightCyan;
  const int l = stale ? kGrey : kNormal;
  {
    RowWriter w(fix_[1]);
    w.add(l, "UTC       ").add(v, fix.utc.empty() ? std::string_view("--") : std::string_view(fix.utc));
    changed[1] = w.done();
  }
  {
    RowWriter w(fix_[2]);
    text_.clear();
    put_angle(text_, fix.latitude, 'N', 'S');
    w.add(l, "Latitude ").add(v, text_);
    changed[2] = w.done();
  }
  {
    RowWriter w(fix_[3]);
    text_.clear();
    put_angle(text_, fix.longitude, 'E', 'W');
    w.add(l, "Longitude").add(v, text_);
    changed[3] = w.done();
  }
  {
    RowWriter w(fix_[4]);
    text_.clear();
    put_or_dashes(text_, fix.height, 8, 2, " m");
    w.add(l, "Height ").add(v, text_);
    text_.clear();
    put_or_dashes(text_, fix.speed, 6, 2, " m/s");
    w.add(l, "  Speed ").add(v, text_);
    changed[4] = w.done();
  }
  {
    RowWriter w(fix_[5]);
    text_.clear();
    if (fix.course) {
      put_fixed(text_, *fix.course, 6, 1);
      text_ += kDegree;
    } else {
      text_ = "--";
    }
    w.add(l, "Course ").add(v, text_);
    text_.clear();
    if (fix.used) {
      put_int(text_, *fix.used, 2);
    } else {
      text_ = "--";
    }
    w.add(l, "  Used ").add(v, text_);
    if (fix.source != Source::none) {
      w.add(stale ? kGrey : (fix.valid ? kLightGreen : kLightRed), fix.valid ? "  valid" : "  no fix");
    }
    changed[5] = w.done();
  }
  for (std::size_t i = 0; i < 6; ++i) panels_changed_[i] = panels_changed_[i] || changed[i];
}

void ScreenView::line_total(const LinePanel& line) {
  RowWriter w(line_[0]);
  text_.assign("  ");
  put_total(text_, line);
  w.add(kYellow, "Line").add(kNormal, text_);
  panels_changed_[0] = w.done() || panels_changed_[0];
}

void ScreenView::line_part(const LinePanel& line) {
  std::array<bool, 6> changed{};
  {
    RowWriter w(line_[1]);
    w.add(kNormal, "Bytes/s  ");
    text_.clear();
    put_int(text_, line.bytes_per_second, 4);
    w.add(kLightCyan, text_);
    text_.assign(" of ");
    put_int(text_, kLineRate);
    text_ += " (";
    put_int(text_, line.bytes_per_second * 100 / kLineRate);
    text_ += "%)";
    w.add(kNormal, text_);
    changed[1] = w.done();
  }
  {
    RowWriter w(line_[2]);
    text_.clear();
    for (const auto& [key, n] : line.frames_per_second) {
      if (!text_.empty()) text_ += ' ';
      text_.append(key.c_str());  // as %s reads it
      text_ += ':';
      put_int(text_, n);
    }
    if (text_.empty()) text_ = "--";
    w.add(kNormal, "Frames/s ").add(kLightCyan, text_);
    changed[2] = w.done();
  }
  {
    RowWriter w(line_[3]);
    const bool errors = line.header_errors + line.data_errors + line.nmea_errors != 0;
    text_.assign("header ");
    put_uint(text_, line.header_errors);
    text_ += "  data ";
    put_uint(text_, line.data_errors);
    text_ += "  NMEA ";
    put_uint(text_, line.nmea_errors);
    w.add(kNormal, "Errors   ").add(errors ? kLightRed : kLightCyan, text_);
    changed[3] = w.done();
  }
  {
    RowWriter w(line_[4]);
    text_.clear();
    put_uint(text_, line.garbage_bytes);
    text_ += " bytes, ";
    put_uint(text_, line.resyncs);
    text_ += " resyncs";
    w.add(kNormal, "Garbage  ").add(kLightCyan, text_);
    changed[4] = w.done();
  }
  {
    RowWriter w(line_[5]);
    w.add(kNormal, "Receiver ")
        .add(kLightCyan, line.receiver_id.empty() ? std::string_view("--") : std::string_view(line.receiver_id));
    changed[5] = w.done();
  }
  for (std::size_t i = 0; i < 6; ++i) panels_changed_[i] = panels_changed_[i] || changed[i];
}

namespace {

// One channel of the panel, `text_` as scratch.
void channel_cell(RowWriter& w, std::string& text_, std::size_t k, const ChannelRow& c, bool stale) {
  const int l = stale ? kGrey : kNormal;
  text_.clear();
  put_int(text_, static_cast<long long>(k + 1), 2);
  text_ += "  ";
  w.add(l, text_);
  if (c.prn == 0) {
    w.add(kGrey, "--");
    return;
  }
  text_.assign("PRN ");
  put_int(text_, c.prn, 2);
  text_ += "  ";
  put_int(text_, c.cno, 2);
  text_ += ' ';
  w.add(stale ? kGrey : kLightCyan, text_);
  static const std::string full(10, kFullBlock), shade(10, kLightShade);
  const auto filled = static_cast<std::size_t>(std::clamp(c.cno / 5, 0, 10));
  w.add(stale ? kGrey : kLightBlue, std::string_view(full).substr(0, filled));
  w.add(kGrey, std::string_view(shade).substr(0, 10 - filled));
  w.add(stale ? kGrey : kLightGreen, c.used ? " U" : "  ");
  w.add(stale ? kGrey : kLightCyan, c.ephemeris ? " E" : "  ");
}

// One row of the frame log, `text_` as scratch; true when the row changed.
bool log_row(ScreenRow& row, std::string& text_, const LogRow& r, Nanos wall_offset) {
  RowWriter w(row);
  text_.clear();
  put_clock(text_, r.received + wall_offset);
  text_ += "  ";
  w.add(kNormal, text_);
  text_.clear();
  put_left(text_, r.what, 34, 34);
  w.add(r.checked || r.what == "mode switch" ? kLightCyan : kGrey, text_);
  text_.assign(" ");
  put_int(text_, r.words, 4);
  text_ += ' ';
  if (r.binary) {
    put_left(text_, r.flags, 8);
    text_ += ' ';
    put_int(text_, r.identifier, 2);
    text_ += "  ";
  } else {
    text_.append(13, ' ');  // the blank flags and identifier
  }
  w.add(kNormal, text_);  // flag letters are at most 16
  if (r.checked) {
    w.add(r.ok ? kLightGreen : kLightRed, r.ok ? "OK" : "BAD");
  } else {
    w.add(kGrey, "--");
  }
  return w.done();
}

}  // namespace

void ScreenView::channels(const ChannelPanel& ch, bool stale) {
  {
    RowWriter w(rows_[kChannelRow]);
    text_.assign(" ").append(source_name(ch.source, "(1002)", "(GSV, GSA)"));
    w.add(kYellow, "Channels").add(kNormal, text_);
    if (ch.source == Source::none) {
      w.add(kGrey, "  waiting");
    } else {
      text_.assign("  ");
      put_int(text_, ch.tracked);
      text_ += " tracked";
      w.add(stale ? kGrey : kNormal, text_);
      if (stale) w.add(kLightRed, " STALE");
    }
    w.to_column(kRightColumn).add(kGrey, "bar C/No dB-Hz, U used, E ephemeris");
    changed_[kChannelRow] = w.done() || changed_[kChannelRow];
  }
  for (std::size_t i = 0; i < 6; ++i) {
    RowWriter w(rows_[kChannelRow + 1 + i]);
    channel_cell(w, text_, i, ch.channels[i], stale);
    w.to_column(kRightColumn);
    channel_cell(w, text_, i + 6, ch.channels[i + 6], stale);
    changed_[kChannelRow + 1 + i] = w.done() || changed_[kChannelRow + 1 + i];
  }
}


void ScreenView::log(const MonitorState& state, Nanos wall_offset) {
  const auto& log = state.log();
  const std::size_t rows = std::min(log.size(), kLogRows);
  const std::uint64_t first = state.logged() - log.size();  // the number of log[0]
  if (!made_ || wall_offset != log_offset_) {  // all made again
    log_made_ = first;
    log_remade_ = true;
  } else if (const std::uint64_t taken = first - (log_made_ - log_rows_); taken >= kLogRows) {
    log_made_ = first;  // none of the rows made before is still shown
  } else if (taken > 0) {
    // The rows made before move up to where their numbers stand now (the
    // rows themselves, not their texts); the new rows are made below them.
    const auto band = rows_.begin() + static_cast<std::ptrdiff_t>(kLogHeading + 1);
    std::rotate(band, band + static_cast<std::ptrdiff_t>(taken), band + static_cast<std::ptrdiff_t>(kLogRows));
    for (std::size_t i = 0; i + taken < kLogRows; ++i) changed_[kLogHeading + 1 + i] = true;
  }
  log_offset_ = wall_offset;
  for (std::size_t i = 0; i < rows; ++i) {
    if (first + i < log_made_) continue;  // made before
    const bool changed = log_row(rows_[kLogHeading + 1 + i], text_, log[i], wall_offset);
    changed_[kLogHeading + 1 + i] = changed || changed_[kLogHeading + 1 + i];
  }
  log_made_ = state.logged();
  log_rows_ = rows;
}

void ScreenView::update_title(const MonitorState& state, const ViewInfo& info) {
  if (made_) title(state, info);
}

void ScreenView::update(const MonitorState& state, Nanos now, const ViewInfo& info) {
  if (!made_) {
    rows_.assign(kRows, ScreenRow{});
    changed_.fill(true);
  }
  title(state, info);

  const bool fix_stale = MonitorState::stale(state.fix().updated, now);
  panels_changed_.fill(!made_);
  if (!made_ || state.fix_changes() != fix_made_ || fix_stale != fix_stale_) {
    fix_made_ = state.fix_changes();
    fix_stale_ = fix_stale;
    fix_part(state.fix(), fix_stale);
  }
  if (!made_ || state.line().bytes != line_bytes_) {
    line_bytes_ = state.line().bytes;
    line_total(state.line());
  }
  if (!made_ || state.line_changes() != line_made_) {
    line_made_ = state.line_changes();
    line_part(state.line());
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (!panels_changed_[i]) continue;
    RowWriter w(rows_[kPanelRow + i]);
    w.add(fix_[i]).to_column(kRightColumn).add(line_[i]);
    changed_[kPanelRow + i] = w.done() || changed_[kPanelRow + i];
  }

  const bool channels_stale = MonitorState::stale(state.channels().updated, now);
  if (!made_ || state.channel_changes() != channels_made_ || channels_stale != channels_stale_) {
    channels_made_ = state.channel_changes();
    channels_stale_ = channels_stale;
    channels(state.channels(), channels_stale);
  }

  if (!made_) {
    RowWriter w(rows_[kLogHeading]);
    w.add(kYellow, "Frames").add(kGrey, "  received      ID / type                       words flags    id");
    w.done();
  }
  if (!made_ || state.logged() != log_made_ || info.wall_offset != log_offset_) log(state, info.wall_offset);

  if (!made_ || info.activity != activity_) {
    activity_ = info.activity;
    RowWriter w(rows_[kKeysRow]);
    if (!info.activity.empty()) {
      w.add(kYellow, info.activity);
    } else {
      w.add(kNormal, "n NMEA  b binary  p pause  q quit");
    }
    changed_[kKeysRow] = w.done() || changed_[kKeysRow];
  }
  made_ = true;
}

void draw_total(Console& console, const LinePanel& line) {
  {
    const Console::OneFrame one_frame(console);
    console.move_cursor(kTotalRow, kTotalColumn);
    console.set_color(kNormal);
    std::string total;
    put_total(total, line);
    console.write_text(total);
    console.move_cursor(kRows, 1);
  }
}

namespace {

// Writes the rows for which `draw_row(i)` holds, each padded to kWidth, as
// one frame.
template <class DrawRow>
void draw_rows(Console& console, const std::vector<ScreenRow>& rows, const DrawRow& draw_row) {
  {
    const Console::OneFrame one_frame(console);
    const Screen& screen = console.screen();
    const int background = console.color() & 0x70;  // set_color keeps it
    std::optional<int> pen;                         // the colour the last write set
    for (int r = 0; r < kRows && r < static_cast<int>(rows.size()); ++r) {
      const auto i = static_cast<std::size_t>(r);
      if (!draw_row(i)) continue;
      // Each segment and the blanks after them, in turn from column 1; one
      // whose cells already hold its bytes in its colour is left as it is
      // (most of a row stays when one number in it changes). From a byte
      // that is not a plain glyph on, or past the last column drawn, the
      // rest is written as it comes, as the console places it.
      int col = 1;
      bool cursor_here = false;  // the console's cursor stands at `col`
      bool as_it_comes = false;
      std::size_t used = 0;
      const auto put = [&](int colour, const std::string& text) {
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
          console.write_text(text);
          cursor_here = true;
        }
        pen = colour;
        col += static_cast<int>(text.size());
        used += text.size();
      };
      for (const Segment& s : rows[i]) put(s.colour, s.text);
      // Runs of 0 to kWidth blanks, made once: drawing allocates nothing.
      static const std::vector<std::string> blanks = [] {
        std::vector<std::string> runs;
        for (std::size_t n = 0; n <= static_cast<std::size_t>(kWidth); ++n) runs.emplace_back(n, ' ');
        return runs;
      }();
      if (used < static_cast<std::size_t>(kWidth)) put(kNormal, blanks[static_cast<std::size_t>(kWidth) - used]);
    }
    if (pen) console.set_color(*pen);
    console.move_cursor(kRows, 1);
  }
}

}  // namespace

void draw(Console& console, const std::vector<ScreenRow>& rows, const std::vector<ScreenRow>* shown) {
  draw_rows(console, rows,
            [&](std::size_t i) { return shown == nullptr || i >= shown->size() || (*shown)[i] != rows[i]; });
}

void ScreenView::draw(Console& console, bool all) {
  const Console::OneFrame one_frame(console);
  const std::uint64_t taken = log_made_ - log_drawn_;
  if (drawn_ && log_rows_ == kLogRows && log_rows_drawn_ == kLogRows && taken > 0 && taken < kLogRows) {
    constexpr int kFirst = static_cast<int>(kLogHeading) + 2;  // from 1
    console.move_rows_up(kFirst, kFirst + static_cast<int>(kLogRows) - 1, static_cast<int>(taken));
    // Each moved row holds the row the last draw wrote for the same log
    // number, made before that draw and kept since.
    if (!log_remade_) {
      for (std::size_t i = 0; i + taken < kLogRows; ++i) changed_[kLogHeading + 1 + i] = false;
    }
  }
  draw_rows(console, rows_, [&](std::size_t i) { return all || changed_[i]; });
  changed_.fill(false);
  drawn_ = true;
  log_drawn_ = log_made_;
  log_rows_drawn_ = log_rows_;
  log_remade_ = false;
}

std::vector<ScreenRow> screen_rows(const MonitorState& state, Nanos now, const ViewInfo& info) {
  ScreenView view;
  view.update(state, now, info);
  return view.rows();
}

}  // namespace jupiter::monitor
