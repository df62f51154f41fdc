// Frames: what the terminal shows of the screen model and the status line,
// brought up to date one frame at a time.
//
// A frame is the renderer's diff from what the terminal shows to the latest
// screen, plus the status row if it changed, written in one go. Frames are
// paced by a FrameSchedule; a frame is held back while the terminal has not
// yet taken the previous one, so a slow terminal gets fewer, larger diffs
// instead of a growing queue.
//
// Invariant: the renderer's picture of the terminal is the bytes queued on
// the output, in order; after a resize or a stop the terminal may show
// anything, and repaint() starts it afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/clock.hpp"
#include "transforms/renderer.hpp"
#include "screen/screen.hpp"
#include "transforms/frame_schedule.hpp"
#include "tty/output.hpp"
#include "tty/status_line.hpp"

namespace jupiter::tty {

class Frames {
 public:
  // Glyphs are drawn in the character set `codeset` (see Renderer).
  Frames(TtyOutput& out, Nanos frame_interval, std::string_view codeset)
      : out_(out), schedule_(frame_interval), renderer_(codeset) {}

  // The terminal's size now (its window size, 25x80 if it tells none).
  void measure(int& rows, int& cols);
  // Places the model on the terminal: the cursor stands at `cursor` of the
  // model, on a terminal `rows` high.
  void start(int rows, int cols, Pos cursor);

  void show(const Screen& screen);
  void set_status(std::string_view text);
  // The terminal has a title for the status text when it has no row 26.
  void use_title(bool on) { status_.use_title(on); }
  // Something is not on the terminal yet.
  bool pending() const { return schedule_.pending(); }
  // It may be drawn at `now`: its time has come and the terminal has taken
  // the last frame.
  bool due(Nanos now) const { return schedule_.due(now) && out_.idle(); }
  // When it may be drawn, as far as pacing goes.
  std::optional<Nanos> due_at() const { return schedule_.due_at(); }
  // See FrameSchedule::quiet_until.
  std::optional<Nanos> quiet_until(Nanos now) const { return schedule_.quiet_until(now); }
  // Draws what is pending, whatever the pacing. A `paced` frame (one of a
  // stream, drawn because its time came) may leave the blanks after the
  // cursor on its row for the frame that follows: the next writes cover
  // them. They are owed (FrameSchedule::owe): the next frame draws them, or
  // one of their own once the screen stayed unchanged for a while.
  void draw(Nanos now, bool paced = false);
  // See Renderer::set_erases_in_pen.
  void set_erases_in_pen(bool on) { renderer_.set_erases_in_pen(on); }
  // See Renderer::set_line_feeds_keep_column.
  void set_line_feeds_keep_column(bool on) { renderer_.set_line_feeds_keep_column(on); }
  // After a resize or a continue: clears the terminal and redraws it all.
  void repaint();

  // The last frame: what is pending, the status row cleared, the modes
  // reset (kResetModes), the shell's prompt on a fresh row. Returns the
  // short tail to write instead if the frame cannot be written, after
  // whatever part of a frame the terminal got (status row cleared, modes
  // reset, a fresh row).
  std::string end();

  // A frame was drawn on a terminal smaller than 80x25 while something of
  // the program's (a cell that is not a black blank and not inherited from
  // the terminal) lay outside the part it shows.
  bool clipped() const { return clipped_; }

 private:
  TtyOutput& out_;
  FrameSchedule schedule_;
  Renderer renderer_;
  void note_hidden();

  StatusLine status_;
  Screen last_;
  bool have_last_ = false;
  Pos start_cursor_{1, 1};
  int rows_ = kRows;
  int cols_ = kCols;
  bool clipped_ = false;
  std::string buf_;  // reused for every frame
};

}  // namespace jupiter::tty
