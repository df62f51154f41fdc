// End to end in tmux: the probe program in an 80x25 pane, its screen read
// back with capture-pane -e (through libvterm), keys sent with send-keys.
// The test runs its own tmux server (-L) and kills only that one.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "screen_ops.hpp"

namespace jupiter::test {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// A captured pane, shown on an 80-column libvterm screen.
class Capture {
 public:
  explicit Capture(const std::string& text, int rows = 25) {
    vt_ = vterm_new(rows, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    // Lines end in "\n" (the last one too, which must not scroll); the
    // attributes carry on from one line to the next.
    std::string s;
    std::string_view rest = text;
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    for (char c : rest) {
      if (c == '\n') {
        s += "\r\n";
      } else {
        s.push_back(c);
      }
    }
    vterm_input_write(vt_, s.data(), s.size());
  }
  ~Capture() { vterm_free(vt_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  ShownCell cell(int row, int col) const {
    return shown_cell(screen_, row, col);
  }
  std::u32string text(int row, int col, int n) const {
    std::u32string s;
    for (int i = 0; i < n; ++i) s.push_back(cell(row, col + i).ch);
    return s;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    server_ = "jupiter-term-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!server_.empty()) run(tmux("kill-server") + " 2>/dev/null");
  }
  std::string tmux(const std::string& args) const { return "tmux -u -L " + server_ + " -f /dev/null " + args; }
  std::string capture() const { return run(tmux("capture-pane -p -e -t probe")); }
  // Waits until the pane shows `text`.
  bool shows(const std::string& text, std::chrono::seconds timeout = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);  // polling the pane's state
    }
    return false;
  }

  std::string server_;
};

TEST_F(Tmux, ProbeDrawsColouredTextAndGlyphsAndReadsKeys) {
  // After the probe a shell line writes where the shell's prompt would go.
  const std::string probe = std::string(JUPITER_BIN_DIR) + "/term_probe keys";
  run(tmux("new-session -d -s probe -x 80 -y 25 \"" + probe + "; echo shell=\\$?; sleep 60\""));
  ASSERT_TRUE(shows("term_probe")) << capture();

  {
    Capture cap(capture());
    EXPECT_EQ(cap.text(1, 1, 10), U"term_probe");
    EXPECT_EQ(cap.cell(1, 1).fg, 15);
    EXPECT_EQ(cap.text(2, 1, 5), U"green");
    EXPECT_EQ(cap.cell(2, 1).fg, palette_index(2));
    EXPECT_EQ(cap.text(2, 7, 17), U"light red on blue");
    EXPECT_EQ(cap.cell(2, 7).fg, palette_index(12));
    EXPECT_EQ(cap.cell(2, 7).bg, palette_index(1));
    EXPECT_EQ(cap.text(2, 25, 8), U"blinking");
    EXPECT_TRUE(cap.cell(2, 25).blink);
    EXPECT_EQ(cap.cell(2, 25).fg, palette_index(14));
    EXPECT_EQ(cap.text(4, 1, 32), cp437_chart().substr(0, 32));
    EXPECT_EQ(cap.text(5, 1, 14), U"←[2J⌂░▒▓█╔═╗ßπ");
  }

  run(tmux("send-keys -t probe F1 Up Home M-c Escape BSpace"));
  run(tmux("send-keys -t probe -l é"));
  ASSERT_TRUE(shows("key 82")) << capture();
  {
    Capture cap(capture());
    EXPECT_EQ(cap.text(12, 1, 10), U"key 00 3B ");
    EXPECT_EQ(cap.text(13, 1, 10), U"key 00 48 ");
    EXPECT_EQ(cap.text(14, 1, 10), U"key 00 47 ");
    EXPECT_EQ(cap.text(15, 1, 10), U"key 00 2E ");
    EXPECT_EQ(cap.text(16, 1, 7), U"key 1B ");
    EXPECT_EQ(cap.text(17, 1, 7), U"key 08 ");
    EXPECT_EQ(cap.text(18, 1, 7), U"key 82 ");
  }

  // Ctrl-C ends the probe; what it drew stays, in its colours, and the
  // shell's next line starts on the row below the probe's cursor (row 3,
  // column 5) in the terminal's own colours.
  run(tmux("send-keys -t probe C-c"));
  ASSERT_TRUE(shows("shell=0")) << capture();
  Capture cap(capture());
  EXPECT_EQ(cap.text(1, 1, 10), U"term_probe");
  EXPECT_EQ(cap.cell(2, 7).bg, palette_index(1));
  EXPECT_EQ(cap.text(4, 1, 7), U"shell=0");
  EXPECT_EQ(cap.cell(4, 1).fg, -1);
  EXPECT_EQ(cap.cell(4, 1).bg, -1);
  EXPECT_EQ(cap.text(5, 1, 4), U"←[2J") << "the row below was not touched";
}

// The status line: on row 26 of a taller pane, in the terminal's own
// colours, gone at the end; none on a pane of 25 rows.
TEST_F(Tmux, StatusLineBelowTheScreenOnlyWhereThereIsRoom) {
  const std::string probe = std::string(JUPITER_BIN_DIR) + "/term_probe status";
  const std::u32string status = U"term_probe status: Ctrl-C ends it";
  run(tmux("new-session -d -s probe -x 80 -y 30 \"" + probe + "; echo shell=\\$?; sleep 60\""));
  ASSERT_TRUE(shows("Ctrl-C ends it")) << capture();
  {
    Capture cap(capture(), 30);
    EXPECT_EQ(cap.text(26, 1, static_cast<int>(status.size())), status);
    EXPECT_EQ(cap.cell(26, 1).fg, -1);
    EXPECT_EQ(cap.cell(26, 1).bg, -1);
    EXPECT_EQ(cap.text(1, 1, 10), U"term_probe");
  }
  run(tmux("send-keys -t probe C-c"));
  ASSERT_TRUE(shows("shell=0")) << capture();
  {
    Capture cap(capture(), 30);
    EXPECT_EQ(cap.text(26, 1, 80), std::u32string(80, U' ')) << "the status line stayed";
  }
  run(tmux("kill-session -t probe"));

  run(tmux("new-session -d -s probe -x 80 -y 25 \"" + probe + "; echo shell=\\$?; sleep 60\""));
  ASSERT_TRUE(shows("term_probe")) << capture();
  EXPECT_EQ(capture().find("Ctrl-C ends it"), std::string::npos) << "a status line on a 25-row pane";
  run(tmux("send-keys -t probe C-c"));
  ASSERT_TRUE(shows("shell=0")) << capture();
}

}  // namespace
}  // namespace jupiter::test
