// The program runner: every way a program function ends becomes the error
// report on the screen (or none), the exit code, and a closed link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "screen/ending.hpp"
#include "screen/text.hpp"
#include "fixture.hpp"
#include "link/serial_link.hpp"

namespace jupiter::testing {
namespace {

struct EndCase {
  const char* what;
  std::function<void(Runtime&)> program;
  int exit_code;
  std::string report;  // the row after the cursor's row, "" for none
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }
};

class RunnerEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunnerEnds, GiveTheirReportAndExitCode) {
  const EndCase& c = GetParam();
  ProgramRun run("/dev/null", "", {5, 1});
  EXPECT_EQ(run.run([&](Runtime& rt) {
              rt.console.write_text("before");
              c.program(rt);
            }),
            c.exit_code);
  const Screen& screen = run.screen();
  EXPECT_EQ(row_text(screen, 5), full_row("before")) << "the screen stays as the program left it";
  EXPECT_EQ(row_text(screen, 6), full_row(c.report));
  if (!c.report.empty()) {
    EXPECT_EQ(row_colors(screen, 6), color_runs({{80, 7}})) << "the report in colour 7";
  }
  EXPECT_EQ(pending_error(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunnerEnds,
    ::testing::Values(
        EndCase{"Return", [](Runtime&) {}, 0, ""},
        EndCase{"NormalEnd", [](Runtime&) { normal_end(); }, 0, ""},
        EndCase{"BreakEnd", [](Runtime&) { break_end(); }, 0, ""},
        EndCase{"ErrorStop", [](Runtime& rt) {
                  rt.console.set_color(12);
                  error_stop(6, 123);
                }, 6, "Error 6 at pgm-ctr: 123"},
        // A pending conversion error replaces the number of the next error.
        EndCase{"PendingErrorWins", [](Runtime&) {
                  to_int16(40000.0);
                  error_stop(9, 555);
                }, 6, "Error 6 at pgm-ctr: 555"},
        EndCase{"OutOfMemory", [](Runtime&) { throw std::bad_alloc(); }, 14,
                "Error 14 at pgm-ctr: " + std::to_string(kProgramOutOfMemory)}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.what); });

// /dev/null is no serial device: error 68, raised (and located) by the link.
TEST(Runner, NoSerialDeviceIsError68) {
  ProgramRun run("/dev/null");
  EXPECT_EQ(run.run([](Runtime& rt) { rt.open_link(); }), 68);
  EXPECT_THAT(row_text(run.screen(), 2), ::testing::StartsWith("Error 68 at pgm-ctr: "));
}

// A break request typed before the program starts ends it before its first
// step.
TEST(Runner, BreakBeforeStartEndsBeforeTheFirstStep) {
  ProgramRun run("/dev/null");
  run.terminal().push_break();
  bool ran = false;
  EXPECT_EQ(run.run([&](Runtime&) { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

// The link is closed on every way out, also for an exception that is no
// program end (it propagates): the port can be opened again at once.
TEST(Runner, LinkIsClosedOnEveryPath) {
  PtyLine line;
  for (int way = 0; way < 3; ++way) {
    ProgramRun run(line.slave_path());
    const Program program = [way](Runtime& rt) {
      rt.open_link();
      if (way == 0) normal_end();
      if (way == 1) error_stop(5, 1);
      throw std::runtime_error("unforeseen");
    };
    if (way < 2) {
      run.run(program);
    } else {
      EXPECT_THROW(run.run(program), std::runtime_error);
    }
    ProgramRun again(line.slave_path());
    EXPECT_EQ(again.run([](Runtime& rt) { rt.open_link(); }), 0) << "way " << way << " left the port taken";
  }
}

// open_link gives the link the runtime already holds, without opening the
// device again.
TEST(Runner, OpenLinkUsesTheLinkAlreadyHeld) {
  PtyLine line;
  ProgramRun run("/dev/jupiter-no-such-device");
  run.runtime().link = SerialLink::open(run.console().loop(), line.slave_path());
  SerialLink* held = run.runtime().link.get();
  SerialLink* got = nullptr;
  EXPECT_EQ(run.run([&](Runtime& rt) { got = &rt.open_link(); }), 0);
  EXPECT_EQ(got, held);
}

}  // namespace
}  // namespace jupiter::testing
