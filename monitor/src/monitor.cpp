// jupiter-mon: the main loop over the link, the splitter, the state and the
// view; the JSON modes.
//
// One pass of the interactive loop: take what the link holds, split it into
// frames and hand them to the state; take one key; make the next attempt of
// a mode switch when it is due; draw when something changed (or a second
// passed, for the rates and stale marks); and when the pass found nothing,
// wait in the console's one wait until a key, a byte or the next deadline
// (the next second's rates, a panel turning stale; none once all has
// settled, so an idle monitor sleeps). While bytes flow, those deadlines
// wait for the next bytes' pass, which draws them with its frame.
// Drawing on every pass that took bytes (the count of bytes received, at
// least) lets the terminal pace the device as it does hexread's: right
// after a frame, waits leave the device alone until the next frame is due,
// so a stream costs one wake-up a frame.
#include "monitor/monitor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "screen/ending.hpp"
#include "codec/capture.hpp"
#include "codec/message.hpp"
#include "monitor/json.hpp"
#include "monitor/state.hpp"
#include "monitor/view.hpp"
#include "program/reconnect.hpp"
#include "protocol/splitter.hpp"
#include "setnmea/setnmea.hpp"

namespace jupiter {
namespace {

using monitor::MonitorState;
using protocol::Frame;

constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kMonitorKeys = "q, Esc or Ctrl-C ends";
constexpr Nanos kAttemptWait = std::chrono::milliseconds(300);
constexpr Nanos kSwitchWait = std::chrono::seconds(1);  // setnmea's wait between its two handshakes
constexpr Nanos kDoneShown = std::chrono::seconds(3);
constexpr std::string_view kBinaryMarker = "@@";
constexpr std::string_view kNmeaMarker = "RMC";
// While the line talks, a rate or stale mark that falls due is drawn with
// the next bytes' frame, a tick or two later, rather than on a wake-up of
// its own; a line that fell quiet shows it this much late at most.
constexpr Nanos kTalkingWithin = std::chrono::milliseconds(500);
constexpr Nanos kRedrawSlack = std::chrono::milliseconds(250);

// A mode switch under way: setnmea's handshakes, one attempt each time one
// is due, the marker looked for in every frame that arrives.
class ModeSwitch {
 public:
  void start(bool to_nmea, Nanos now) {
    to_nmea_ = to_nmea;
    step_ = Step::binary;
    attempts_ = 0;
    next_ = now;
  }
  bool active() const { return step_ != Step::idle; }
  std::optional<Nanos> next() const { return active() ? std::optional<Nanos>(next_) : std::nullopt; }

  // Sends the next attempt if it is due.
  void attempt(SerialLink& link, Nanos now) {
    if (!active() || now < next_) return;
    link.send_bytes(step_ == Step::binary ? kModeSwitchCommand : kNmeaSelectMessage);
    link.send_line_end();
    attempts_ = checked_inc(attempts_, kMonitorAttempt);
    next_ = now + kAttemptWait;
  }
  // Looks for the marker in a frame; returns true when the switch ended.
  bool on_frame(const Frame& f, Nanos now) {
    if (step_ == Step::binary && f.bytes.find(kBinaryMarker) != std::string::npos) {
      if (!to_nmea_) {
        step_ = Step::idle;
        done_ = "binary mode set";
        done_at_ = now;
        return true;
      }
      step_ = Step::nmea;
      attempts_ = 0;
      next_ = now + kSwitchWait;
    } else if (step_ == Step::nmea && f.kind == Frame::Kind::nmea && f.bytes.find(kNmeaMarker) != std::string::npos) {
      step_ = Step::idle;
      done_ = "NMEA set";
      done_at_ = now;
      return true;
    }
    return false;
  }
  // What the bottom row says: the attempt under way, or for a while the
  // end of the last switch.
  // Until when the end of the last switch is shown.
  std::optional<Nanos> done_until() const {
    return done_.empty() ? std::nullopt : std::optional<Nanos>(done_at_ + kDoneShown);
  }
  std::string activity(Nanos now) const {
    switch (step_) {
      case Step::binary: return "switching to binary, attempt " + std::to_string(attempts_);
      case Step::nmea: return "switching to NMEA, attempt " + std::to_string(attempts_);
      case Step::idle: break;
    }
    return now - done_at_ < kDoneShown ? done_ : std::string();
  }

 private:
  enum class Step { idle, binary, nmea };
  Step step_ = Step::idle;
  bool to_nmea_ = false;
  std::int16_t attempts_ = 0;
  Nanos next_{};
  std::string done_;
  Nanos done_at_{};
};

// Takes the wall clock's offset from the console's clock once, for the
// received times shown and printed.
Nanos wall_offset(Console& console) {
  const auto wall = std::chrono::duration_cast<Nanos>(std::chrono::system_clock::now().time_since_epoch());
  return wall - console.now();
}

std::string iso_time(Nanos wall) {
  const std::int64_t ms = wall.count() / 1'000'000;
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Standard output for the JSON lines. A reader that went away (EPIPE) ends
// the program quietly; SIGPIPE is ignored so that the write reports it.
class JsonOut {
 public:
  JsonOut() { std::signal(SIGPIPE, SIG_IGN); }
  std::string& buffer() { return buf_; }
  // Writes what is buffered; false when the reader went away.
  bool flush() {
    std::string_view rest = buf_;
    while (!rest.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno == EPIPE) return false;
        throw std::runtime_error(std::string("standard output: ") + std::strerror(errno));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buf_.clear();
    return true;
  }

 private:
  std::string buf_;
};

}  // namespace

void jupiter_mon(Runtime& runtime) {
  Console& console = runtime.console;
  console.clear_screen();
  SerialLink& link = runtime.open_link();
  check_point(kMonitorAfterOpen);

  MonitorState state;
  protocol::Splitter splitter;
  std::vector<Frame> frames;
  ModeSwitch mode_switch;
  monitor::ViewInfo info;
  info.device = runtime.device_path;
  info.wall_offset = wall_offset(console);
  monitor::ScreenView view;  // the rows last drawn
  bool paused = false;
  bool dirty = true;
  std::optional<Nanos> next_redraw = console.now();  // when the screen changes with no byte
  // What the status says the monitor does; while the device is away
  // (--reconnect) the status says that instead, and this again once it is
  // back.
  std::string doing = "showing frames";
  bool device_away = false;
  const auto show = [&](std::string_view now_doing) {
    doing = now_doing;
    if (!device_away) runtime.show_status(doing, kMonitorKeys);
  };
  show(doing);
  if (runtime.reconnect) {
    link.reconnect_when_gone([&, waiting = waiting_for_device(runtime.device_path)](bool gone) {
      device_away = gone;
      runtime.show_status(gone ? waiting : doing, kMonitorKeys);
    });
  }

  for (;;) {
    bool busy = false;
    bool bytes_only = false;  // the pass changed only the count of bytes received
    check_point(kMonitorPass);
    // One time for the whole pass, which does not wait: the bytes' time of
    // arrival, the keys', the attempts' and the drawing's.
    const Nanos now = console.now();
    // While a handshake hunts for its marker, the chatter it has no room
    // for is forgiven, as in setnmea and sendbin.
    if (mode_switch.active()) link.forgive_overflow();
    if (const int n = link.waiting_count(); n > 0) {
      const Text bytes = link.read_bytes(n);
      state.on_bytes(bytes.size(), now);
      splitter.feed(bytes, frames);
      for (const Frame& f : frames) {
        state.on_frame(f, now);
        if (mode_switch.on_frame(f, now)) show("showing frames");
      }
      // A pass that completed no frame changes only the byte count.
      if (!paused) (frames.empty() ? bytes_only : dirty) = true;
      frames.clear();
      busy = true;
    } else {
      link.read_bytes(0);  // reports a device that went away (57), unless it is waited for
    }

    const Text key = console.read_key();
    if (key.empty()) console.break_check();
    if (!key.empty()) {
      busy = true;
      if (key == kEsc || key == "q" || key == "Q") normal_end();
      if (key == "p" || key == "P") {
        paused = !paused;
        dirty = true;
        next_redraw = now;
      } else if (key == "n" || key == "N" || key == "b" || key == "B") {
        mode_switch.start(key == "n" || key == "N", now);
        show(key == "n" || key == "N" ? "switching to NMEA" : "switching to binary");
        dirty = true;
      }
    }

    if (mode_switch.next() && now >= *mode_switch.next()) {
      mode_switch.attempt(link, now);
      if (!paused) dirty = true;
      busy = true;
    }

    if (!paused) {
      if (next_redraw && now >= *next_redraw) dirty = true;
      if (dirty) {
        state.tick(now);
        info.paused = false;
        info.activity = mode_switch.activity(now);
        view.update(state, now, info);
        view.draw(console);
        dirty = false;
        next_redraw = state.next_change(now);
        if (const auto done = mode_switch.done_until(); done && *done > now && (!next_redraw || *done < *next_redraw)) {
          next_redraw = done;
        }
      }
      if (bytes_only && !dirty) monitor::draw_total(console, state.line());
    } else if (dirty) {
      // Paused: the screen stays as it was drawn; only the title gets the
      // pause mark. Receiving and decoding go on.
      info.paused = true;
      view.update_title(state, info);
      view.draw(console, true);
      dirty = false;
    }
    if (busy) continue;
    std::optional<Nanos> deadline;
    if (!paused && next_redraw) {
      const auto last = state.last_bytes();
      const bool talking = last && now - *last < kTalkingWithin;
      deadline = talking ? *next_redraw + kRedrawSlack : *next_redraw;
    }
    if (const auto n = mode_switch.next(); n && (!deadline || *n < *deadline)) deadline = n;
    console.wait_event(deadline);
  }
}

void jupiter_mon_json(Runtime& runtime) {
  Console& console = runtime.console;
  SerialLink& link = runtime.open_link();
  check_point(kMonitorAfterOpen);
  const Nanos offset = wall_offset(console);
  protocol::Splitter splitter;
  std::vector<Frame> frames;
  JsonOut out;
  std::uint64_t position = 0;
  if (runtime.reconnect) {
    // Said on standard error, beside the frames on standard output.
    link.reconnect_when_gone([&runtime](bool gone) {
      if (runtime.script != nullptr) {
        runtime.script->note(gone ? waiting_for_device(runtime.device_path) : runtime.device_path + " is back");
      }
    });
  }
  for (;;) {
    check_point(kMonitorPass);
    if (const int n = link.waiting_count(); n > 0) {
      const Text bytes = link.read_bytes(n);
      const std::string received = iso_time(console.now() + offset);
      splitter.feed(bytes, frames);
      for (const Frame& f : frames) {
        monitor::append_frame_json(out.buffer(), f, position, received);
        position += f.bytes.size();
      }
      frames.clear();
      if (!out.flush()) normal_end();
      continue;
    }
    link.read_bytes(0);  // reports a device that went away (57), unless it is waited for
    console.wait_event(std::nullopt);
  }
}

int jupiter_mon_read(const std::string& path) {
  std::string error;
  const std::optional<Capture> capture = read_capture(path, error);
  if (!capture) {
    std::fprintf(stderr, "jupiter-mon: %s\n", error.c_str());
    return 66;  // EX_NOINPUT
  }
  protocol::Splitter splitter;
  std::vector<Frame> frames;
  JsonOut out;
  std::uint64_t position = 0;
  const std::string_view bytes = capture->bytes;
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t at = 0; at <= bytes.size(); at += kChunk) {
    splitter.feed(bytes.substr(at, kChunk), frames);
    if (at + kChunk >= bytes.size()) splitter.finish(frames);
    for (const Frame& f : frames) {
      monitor::append_frame_json(out.buffer(), f, position, "");
      position += f.bytes.size();
    }
    frames.clear();
    if (!out.flush()) return 0;
  }
  return 0;
}

}  // namespace jupiter
