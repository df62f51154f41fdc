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
#pragma once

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

// Writes only the count of bytes received, where the line panel's heading
// shows it: what a pass that completed no frame changes.
void draw_total(Console& console, const LinePanel& line);

// The plain text of a row (for tests and the README's screen).
std::string row_text(const ScreenRow& row);

// Writes the rows, each padded to kWidth, as one frame: every row, or with
// `shown` (the rows the screen holds) only those that differ from it.
void draw(Console& console, const std::vector<ScreenRow>& rows, const std::vector<ScreenRow>* shown = nullptr);

}  // namespace jupiter::monitor
