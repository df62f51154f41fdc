// What jupiter-mon knows about the receiver: the panels of its screen as
// plain data, brought up to date frame by frame. Pure: frames and the time
// they were received come in, nothing goes out; the screen (view.hpp) and
// the tests read it.
//
// Rules every panel keeps:
//  - a frame with a BAD checksum (binary header or data, NMEA) is counted
//    and logged, and none of its fields reach a panel;
//  - a panel holds the time of its last update, so that the view marks it
//    stale once kStaleAfter has passed without one, rather than showing old
//    values as current;
//  - rates (bytes and frames a second) are those of the last whole second
//    of receiving time, counted from the first byte;
//  - every change to what a panel shows counts in that panel's change
//    count, so that a view of it is made again only when it changed. Not
//    counted: a time of update (it shows only as the stale mark, which a
//    view checks itself), and the count of bytes received, which every pass
//    that takes bytes changes (a view compares it itself).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "screen/clock.hpp"
#include "protocol/layout.hpp"
#include "protocol/nmea.hpp"
#include "protocol/splitter.hpp"

namespace jupiter::monitor {

inline constexpr Nanos kStaleAfter = std::chrono::seconds(3);
inline constexpr int kLineRate = 960;  // bytes a second at 9600 8N1
inline constexpr std::size_t kLogRows = 6;

enum class Source { none, binary, nmea };

struct FixPanel {
  Source source = Source::none;
  std::optional<Nanos> updated;  // received time of the last update
  std::string utc;               // "2005-06-13 20:42:19", "" when unknown
  std::optional<double> latitude, longitude, height, speed, course;  // deg, deg, m, m/s, deg
  std::optional<int> used;
  bool valid = false;
};

struct ChannelRow {
  int prn = 0;
  int cno = 0;        // dB-Hz; 0 when not tracked
  bool used = false;
  bool ephemeris = false;
  bool operator==(const ChannelRow&) const = default;
};

struct ChannelPanel {
  Source source = Source::none;
  std::optional<Nanos> updated;
  std::array<ChannelRow, 12> channels{};
  int tracked = 0;  // channels whose measurement is valid (binary) or with an SNR (NMEA)
};

struct LinePanel {
  std::uint64_t bytes = 0;  // all received
  int bytes_per_second = 0;
  std::map<std::string, int> frames_per_second;  // by "1000" or "RMC"
  std::uint64_t header_errors = 0, data_errors = 0, nmea_errors = 0;
  std::uint64_t garbage_bytes = 0, resyncs = 0;  // resyncs: garbage runs
  std::string receiver_id;  // from 1011, "" until it comes
};

struct LogRow {
  Nanos received{};
  std::string what;  // "1000 geodetic position status", "RMC", "mode switch", "garbage"
  int words = 0;     // binary: words with the header; others: bytes
  std::string flags; // flag letters
  int identifier = 0;
  bool binary = false;   // flags and identifier are a binary frame's
  bool checked = false;  // binary and NMEA frames carry checksums
  bool ok = true;        // checked: every checksum OK
};

class MonitorState {
 public:
  // Bytes received at `now` (before their frames): the rates and the total.
  void on_bytes(std::size_t n, Nanos now);
  // One frame received at `now`.
  void on_frame(const protocol::Frame& f, Nanos now);
  // Brings the rates up to `now` (a second may have passed without bytes).
  void tick(Nanos now);

  const FixPanel& fix() const { return fix_; }
  const ChannelPanel& channels() const { return channels_; }
  const LinePanel& line() const { return line_; }
  const std::deque<LogRow>& log() const { return log_; }
  // Source of the frames last decoded: the receiver's mode as seen.
  Source mode() const { return mode_; }

  // Go up whenever what the panel shows changes (each stays while it does
  // not): not for a time of update alone, nor line_changes for line().bytes.
  std::uint64_t fix_changes() const { return fix_changes_; }
  std::uint64_t channel_changes() const { return channel_changes_; }
  std::uint64_t line_changes() const { return line_changes_; }
  // Rows ever logged: log() holds the last kLogRows of them, the newest
  // being number logged() - 1.
  std::uint64_t logged() const { return logged_; }

  static bool stale(const std::optional<Nanos>& updated, Nanos now) {
    return !updated || now - *updated > kStaleAfter;
  }
  // The next time after `now` at which the screen changes without a new
  // byte: a rate falls at the end of a second, a panel turns stale. None
  // once everything has settled, so an idle monitor does not wake.
  std::optional<Nanos> next_change(Nanos now) const;
  // When the last bytes came; none before the first.
  std::optional<Nanos> last_bytes() const { return last_bytes_; }

 private:
  void on_binary(const protocol::Frame& f, Nanos now);
  void on_sentence(const protocol::Sentence& s, Nanos now);
  void count_frame(const std::string& key);
  void log(LogRow row);

  FixPanel fix_;
  ChannelPanel channels_;
  LinePanel line_;
  std::deque<LogRow> log_;
  Source mode_ = Source::none;
  std::uint64_t fix_changes_ = 0, channel_changes_ = 0, line_changes_ = 0, logged_ = 0;

  // Rate counting: the second now being counted, from the first byte.
  std::optional<Nanos> start_;
  std::optional<Nanos> last_bytes_;
  std::int64_t second_ = 0;
  int bytes_this_second_ = 0;
  std::map<std::string, int> frames_this_second_;
  // NMEA GSV sets are gathered until their last sentence.
  std::array<ChannelRow, 12> gsv_{};
  int gsv_count_ = 0;
  int gsv_tracked_ = 0;
  std::array<int, 12> gsa_used_{};
  int gsa_count_ = 0;
  // Each sentence is read into these, which keep their room from one to
  // the next.
  protocol::Sentence sentence_;
  protocol::Gsa gsa_;
  protocol::Gsv gsv_in_;
};

// "2005-06-13 20:42:19" from a position's date and time.
std::string utc_text(int year, int month, int day, int hour, int minute, int second);

}  // namespace jupiter::monitor
