// hexread --save FILE: every received byte appended to the file, raw and in
// order, with the screen the same as without; a file that cannot be written
// ends the program with exit code 74 and no report on the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "fixture.hpp"
#include "hexread/hexread.hpp"
#include "program/exit_code.hpp"
#include "support/pty_pair.hpp"

namespace jupiter::testing {
namespace {

const Text kEsc = "\x1b";

class SaveDir {
 public:
  SaveDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jupiter-save-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~SaveDir() { std::filesystem::remove_all(path_); }
  SaveDir(const SaveDir&) = delete;
  SaveDir& operator=(const SaveDir&) = delete;
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs hexread with `save_path`, sends `chunks` one at a time, each once the
// previous one is shown, and ends with Esc once the last one is.
struct SavedRun {
  int code = -1;
  Screen screen;
  bool timed_out = false;
};

SavedRun run_with_save(const std::string& save_path, const std::vector<std::string>& chunks) {
  PtyLine line;
  ProgramRun run(line.slave_path());
  run.runtime().save_path = save_path;
  line.attach(run.runtime());
  std::size_t sent = 0;
  // Each wait in the main loop comes after everything sent before it is
  // shown: the next chunk then, and Esc after the last.
  run.on_idle([&] {
    if (sent < chunks.size()) {
      line.send(chunks[sent++]);
      return;
    }
    run.terminal().push_key(kEsc);
  });
  SavedRun r;
  r.code = run.run(hexread);
  r.screen = run.screen();
  r.timed_out = run.timed_out();
  return r;
}

std::string every_byte_value() {
  std::string all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  return all;
}

TEST(HexreadSave, AppendsEveryByteRawAndInOrderAndShowsTheSameScreen) {
  SaveDir dir;
  const std::string path = dir.file("rx.bin");
  {
    std::ofstream earlier(path, std::ios::binary);
    earlier << "kept";
  }
  const std::string all = every_byte_value();
  const std::vector<std::string> chunks{all.substr(0, 100), all.substr(100, 100), all.substr(200)};
  const SavedRun saved = run_with_save(path, chunks);
  ASSERT_FALSE(saved.timed_out);
  EXPECT_EQ(saved.code, kExitNormal);
  EXPECT_EQ(contents(path), "kept" + all) << "appended, every value 00-FF unchanged";

  const SavedRun plain = run_with_save("", chunks);
  ASSERT_FALSE(plain.timed_out);
  for (int r = 1; r <= kRows; ++r) {
    EXPECT_EQ(row_text(saved.screen, r), row_text(plain.screen, r)) << "row " << r;
    EXPECT_EQ(row_colors(saved.screen, r), row_colors(plain.screen, r)) << "row " << r;
  }
}

struct FailCase {
  const char* name;
  std::string path;  // "" for a path in a directory that does not exist
  int os_error;
  bool screen_cleared;  // the program had begun when the write failed
  friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

class HexreadSaveFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(HexreadSaveFails, EndsWithExitCode74AndNoReportOnTheScreen) {
  const FailCase& c = GetParam();
  SaveDir dir;
  const std::string path = c.path.empty() ? dir.file("missing/rx.bin") : c.path;
  PtyLine line;
  ProgramRun run(line.slave_path(), "", {1, 1});
  run.runtime().save_path = path;
  run.console().write_text("before");
  line.attach(run.runtime());
  bool sent = false;
  run.on_idle([&] {
    if (!sent) line.send("\x41\x42");
    sent = true;
  });
  EXPECT_EQ(run.run(hexread), kExitSaveFailed);
  EXPECT_FALSE(run.timed_out());
  EXPECT_EQ(run.runtime().end.kind, ProgramEnd::Kind::output_failed);
  EXPECT_EQ(run.runtime().end.os_error, c.os_error);
  const Screen& s = run.screen();
  if (c.screen_cleared) {
    EXPECT_EQ(row_text(s, 1), full_row("Read HEX data from Jupiter module"));
    EXPECT_EQ(row_text(s, 3), full_row("")) << "no byte shown that was not saved";
  } else {
    EXPECT_EQ(row_text(s, 1), full_row("before")) << "ended before its first step";
  }
  for (int r = 1; r <= kRows; ++r) EXPECT_THAT(row_text(s, r), ::testing::Not(::testing::HasSubstr("Error")));
}

INSTANTIATE_TEST_SUITE_P(Files, HexreadSaveFails,
                         ::testing::Values(FailCase{"DeviceFull", "/dev/full", ENOSPC, true},
                                           FailCase{"NoSuchDirectory", "", ENOENT, false}),
                         [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

// A save file this run made and never wrote is removed at the end, however
// the program ends; a file that was there before stays as it was, empty or
// not; a file that got a byte stays; and a file that someone else put under
// the name meanwhile is not the program's to remove.
enum class EndBy { esc, ctrl_c, signal };

struct LeftCase {
  const char* name;
  std::optional<std::string> before;  // the file's contents before the run; nullopt: no file
  std::string received;               // bytes sent to the program before the end
  EndBy end_by;
  bool replaced = false;                // another file is renamed over the name while it runs
  std::optional<std::string> after;   // the file's contents after; nullopt: no file
  friend void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }
};

class HexreadSaveLeaves : public ::testing::TestWithParam<LeftCase> {};

TEST_P(HexreadSaveLeaves, OnlyAFileMadeAndNeverWrittenIsRemoved) {
  const LeftCase& c = GetParam();
  SaveDir dir;
  const std::string path = dir.file("rx.raw");
  if (c.before) {
    std::ofstream earlier(path, std::ios::binary);
    earlier << *c.before;
  }
  PtyLine line;
  ProgramRun run(line);
  run.runtime().save_path = path;
  bool sent = c.received.empty();
  bool ended = false;
  run.on_idle([&] {
    if (!sent) {
      ASSERT_TRUE(line.send(c.received));
      sent = true;
      return;
    }
    if (ended) return;
    ended = true;
    ASSERT_TRUE(std::filesystem::exists(path)) << "the file is there while the program runs";
    if (c.replaced) {
      const std::string other = dir.file("other");
      std::ofstream(other, std::ios::binary).close();
      ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    }
    switch (c.end_by) {
      case EndBy::esc: run.terminal().push_key(kEsc); break;
      case EndBy::ctrl_c: run.terminal().push_break(); break;
      case EndBy::signal: run.terminal().request_end(); break;
    }
  });
  EXPECT_EQ(run.run(hexread), kExitNormal);
  ASSERT_FALSE(run.timed_out());
  ASSERT_TRUE(ended);
  if (c.after) {
    ASSERT_TRUE(std::filesystem::exists(path)) << "the file is left";
    EXPECT_EQ(contents(path), *c.after);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HexreadSaveLeaves,
    ::testing::Values(LeftCase{"NewFileEscBeforeAByte", std::nullopt, "", EndBy::esc, false, std::nullopt},
                      LeftCase{"NewFileCtrlCBeforeAByte", std::nullopt, "", EndBy::ctrl_c, false, std::nullopt},
                      LeftCase{"NewFileSignalBeforeAByte", std::nullopt, "", EndBy::signal, false, std::nullopt},
                      LeftCase{"NewFileWithAByteStays", std::nullopt, std::string(1, '\0'), EndBy::esc, false,
                               std::string(1, '\0')},
                      LeftCase{"EmptyFileFromBeforeStays", "", "", EndBy::esc, false, ""},
                      LeftCase{"FileFromBeforeStaysUnchanged", "earlier", "", EndBy::signal, false, "earlier"},
                      LeftCase{"FileFromBeforeGetsTheBytes", "earlier", "AB", EndBy::ctrl_c, false, "earlierAB"},
                      LeftCase{"AnotherFilePutInItsPlaceStays", std::nullopt, "", EndBy::esc, true, ""}),
    [](const ::testing::TestParamInfo<LeftCase>& p) { return std::string(p.param.name); });

// A FIFO as the save file, and the test's reading end of it.
class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  ~Fifo() { close_reader(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }
  // Opens the reading end; with `pipe_size`, the pipe holds only that much.
  void open_reader(int pipe_size = 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open fifo");
    if (pipe_size > 0 && ::fcntl(fd_, F_SETPIPE_SZ, pipe_size) < 0) throw std::runtime_error("F_SETPIPE_SZ");
  }
  // Everything read from it so far.
  std::string read() {
    if (fd_ >= 0) got_ += support::read_available(fd_);
    return got_;
  }
  void close_reader() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string got_;
};

std::string bytes_from(std::size_t start, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((start + i) & 0xFF));
  return s;
}

// A FIFO that no process reads when hexread starts is not waited for: the
// program runs, shows what comes, and a reader that opens it later gets
// every byte, those from before it came too.
TEST(HexreadSaveFifo, AReaderThatComesLateGetsEveryByte) {
  SaveDir dir;
  Fifo fifo(dir.file("rx.fifo"));
  PtyLine line;
  ProgramRun run(line.slave_path());
  run.runtime().save_path = fifo.path();
  line.attach(run.runtime());
  const std::string before = bytes_from(0x30, 20);
  const std::string after = bytes_from(0x80, 20);
  int step = 0;
  run.on_idle([&] {
    switch (step++) {
      case 0: line.send(before); break;
      case 1: fifo.open_reader(); line.send(after); break;
      default: run.terminal().push_key(kEsc); break;
    }
  });
  EXPECT_EQ(run.run(hexread), kExitNormal);
  ASSERT_FALSE(run.timed_out());
  EXPECT_EQ(fifo.read(), before + after);
  EXPECT_EQ(row_text(run.screen(), 3).substr(0, 8), "30  31  ") << "shown while no one read the file";
}

// A FIFO whose reader stops reading, or goes away, never holds the program
// up: it ends with exit code 74 and the reason, never blocked in a write and
// never killed by SIGPIPE.
struct FifoCase {
  const char* name;
  bool reader_leaves;  // else it stays and reads nothing more
  bool esc_when_full;  // Esc once the pipe is full, else bytes until the program ends
  int os_error;
  friend void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }
};

class HexreadSaveFifoFails : public ::testing::TestWithParam<FifoCase> {};

TEST_P(HexreadSaveFifoFails, EndsWithExitCode74) {
  const FifoCase& c = GetParam();
  constexpr int kPipe = 4096;
  SaveDir dir;
  Fifo fifo(dir.file("rx.fifo"));
  fifo.open_reader(kPipe);
  PtyLine line;
  ProgramRun run(line.slave_path());
  run.runtime().save_path = fifo.path();
  line.attach(run.runtime());
  std::size_t sent = 0;
  bool esc = false;
  bool left = false;
  run.on_idle([&] {
    if (esc) return;
    if (c.reader_leaves && sent > 0 && !left) {
      left = true;
      EXPECT_EQ(fifo.read().size(), sent) << "what came before the reader left was saved";
      fifo.close_reader();
    }
    if (c.esc_when_full && sent >= 2 * kPipe) {
      run.terminal().push_key(kEsc);
      esc = true;
      return;
    }
    line.send(bytes_from(sent, 200));
    sent += 200;
    ASSERT_LT(sent, 200U * 1000) << "the program did not end";
  });
  EXPECT_EQ(run.run(hexread), kExitSaveFailed);
  ASSERT_FALSE(run.timed_out());
  EXPECT_EQ(run.runtime().end.kind, ProgramEnd::Kind::output_failed);
  EXPECT_EQ(run.runtime().end.os_error, c.os_error);
  if (!c.reader_leaves) {
    const std::string saved = fifo.read();
    EXPECT_EQ(saved, bytes_from(0, saved.size())) << "what the pipe took is in order";
    if (!c.esc_when_full) {
      EXPECT_GT(sent, saved.size() + 64 * 1024) << "ended only once the backlog outgrew its bound";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, HexreadSaveFifoFails,
                         ::testing::Values(FifoCase{"ReaderGoesAway", true, false, EPIPE},
                                           FifoCase{"ReaderStopsThenEsc", false, true, EAGAIN},
                                           FifoCase{"ReaderStopsForGood", false, false, EAGAIN}),
                         [](const ::testing::TestParamInfo<FifoCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace jupiter::testing
