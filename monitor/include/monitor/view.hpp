// The monitor's 25x80 screen as rows of coloured segments, made from the
// state alone (pure, so the tests read it without a terminal), and drawn on
// the console in one frame.
//
//   row 1       title: the device, the receiver's mode as seen, pause mark
//   rows 3-8    the fix panel (left) and the line panel (right)
//   rows 10-16  the channel panel: twelve channels in two columns
//   rows 18-24  the frame log, newest at the bottom
//   row 25      the keys, or what a mode switch is doing
//
// A panel whose source has not updated it for kStaleAfter says STALE and
// shows its last values in dark grey, never as current. Nothing is written
// in column 80, so the bottom row never scrolls the screen.
//
// ScreenView keeps the rows from one drawing to the next and makes a part
// of them again only when what it shows changed (a panel's change count,
// whether it is stale, the title's mode and pause mark, the bottom row's
// activity, the log's new rows), so that a frame costs what it changed;
// its rows are always those screen_rows makes from the same state at the
// same time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "monitor/state.hpp"

namespace jupiter::monitor {

inline constexpr int kRows = 25;
inline constexpr int kWidth = 79;

// The family's colours (the 16-colour text palette).
enum Colour : int {
  kGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kYellow = 14,
  kWhite = 15,
  kNormal = 7,
};

struct Segment {
  int colour = kNormal;
  std::string text;  // code page 437 bytes
  bool operator==(const Segment&) const = default;
};
using ScreenRow = std::vector<Segment>;

struct ViewInfo {
  std::string_view device;
  bool paused = false;
  std::string activity;  // "switching to NMEA, attempt 3"; "" for none
  Nanos wall_offset{};   // added to a received time for its time of day (UTC)
};

// The 25 rows, each at most kWidth characters.
std::vector<ScreenRow> screen_rows(const MonitorState& state, Nanos now, const ViewInfo& info);

class ScreenView {
 public:
  ScreenView();
  // Brings the rows to what screen_rows(state, now, info) makes.
  void update(const MonitorState& state, Nanos now, const ViewInfo& info);
  // Brings only the title to `info` (the pause mark), the rest staying as
  // it was; nothing before the first update.
  void update_title(const MonitorState& state, const ViewInfo& info);
  // Empty before the first update, then kRows rows.
  const std::vector<ScreenRow>& rows() const { return rows_; }
  // Writes the rows that changed since the last draw (all at first), or
  // with `all` every row, as draw() does. A full frame log that took new
  // rows is first moved up on the console by as many: its other rows then
  // hold what the last draw wrote for them, which is what they show now
  // (unless every log row was made again), and are left as they are.
  void draw(Console& console, bool all = false);

 private:
  void title(const MonitorState& state, const ViewInfo& info);
  void fix_part(const FixPanel& fix, bool stale);
  // The line panel's first row, with the count of bytes received, and its
  // other rows.
  void line_total(const LinePanel& line);
  void line_part(const LinePanel& line);
  void channels(const ChannelPanel& ch, bool stale);
  void log(const MonitorState& state, Nanos wall_offset);

  std::vector<ScreenRow> rows_;
  std::array<bool, kRows> changed_{};  // since the last draw
  bool made_ = false;                  // the first update is done
  std::string text_;                   // the segment being made

  // What each part was last made from.
  struct Title {
    std::string device;
    Source mode = Source::none;
    bool paused = false;
  } title_;
  std::uint64_t fix_made_ = 0, line_made_ = 0, channels_made_ = 0;
  std::uint64_t line_bytes_ = 0;  // the count of bytes received shown
  bool fix_stale_ = false, channels_stale_ = false;
  // rows_ holds log rows log_made_ - log_rows_ to log_made_ - 1; as the
  // log takes rows, those still shown move up in rows_ and only the new
  // ones are made.
  std::uint64_t log_made_ = 0;
  std::size_t log_rows_ = 0;
  // The log as the last draw left it on the console: a full log that took
  // new rows since then moves its band up on the console first, so that
  // only its new rows are written.
  bool drawn_ = false;
  std::uint64_t log_drawn_ = 0;
  std::size_t log_rows_drawn_ = 0;
  bool log_remade_ = false;  // since the last draw, every log row was made again
  Nanos log_offset_{};
  std::string activity_;

  // The fix and line panels side by side on rows 3-8: each panel's rows,
  // and which rows of either changed in this update.
  std::array<ScreenRow, 6> fix_, line_;
  std::array<bool, 6> panels_changed_{};
};

// Writes only the count of bytes received, where the line panel's heading
// shows it: what a pass that completed no frame changes.
void draw_total(Console& console, const LinePanel& line);

// The plain text of a row (for tests and the README's screen).
std::string row_text(const ScreenRow& row);

// Writes the rows, each padded to kWidth, as one frame: every row, or with
// `shown` (the rows the screen holds) only those that differ from it.
void draw(Console& console, const std::vector<ScreenRow>& rows, const std::vector<ScreenRow>* shown = nullptr);

}  // namespace jupiter::monitor
