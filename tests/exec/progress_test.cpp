/*
 * Tests the terminal progress display: when it is wanted, the exact text of one line, and a live
 * ProgressPhase writing into a pipe. The fixture points progress output at the pipe's write end
 * and reads back from the non-blocking read end, so tests can count redraws, check the closing
 * erase and see that short phases write nothing. TearDown then detaches the output before closing
 * both ends.
 */
#include "exec/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace vantorel {
namespace {

TEST(ProgressWanted, OnlyForTextOnATerminalThatIsNotDumb) {
  struct Case {
    const char* name;
    bool text;
    bool quiet;
    bool terminal;
    const char* term;
    bool wanted;
  };
  // Progress is wanted only for text output that is not quiet, on a terminal, with TERM other than
  // dumb; an unset TERM still counts.
  const Case cases[] = {
      {"text on a terminal", true, false, true, "xterm-256color", true},
      {"TERM unset", true, false, true, nullptr, true},
      {"TERM=dumb", true, false, true, "dumb", false},
      {"standard error redirected", true, false, false, "xterm", false},
      {"--quiet", true, true, true, "xterm", false},
      {"JSON or CSV output", false, false, true, "xterm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress_wanted(c.text, c.quiet, c.terminal, c.term), c.wanted);
  }
}

TEST(ProgressText, LabelSecondsAndBar) {
  struct Case {
    const char* name;
    double elapsed;
    double total;
    std::uint32_t done;
    std::uint32_t steps;
    std::size_t width;
    std::string text;
  };
  // The bar has 20 cells filled by truncation: 4.3 of 10 s is 8.6 cells, drawn as 8, and 3 of 5
  // steps is 12. Time past the total and steps past the count both clamp to a full bar, and width
  // 12 cuts the line to 12 characters.
  const Case cases[] = {
      {"by the clock", 4.3, 10.0, 0, 0, 200, "Phase  4.3/10.0 s  [########............]"},
      {"start", 0.0, 10.0, 0, 0, 200, "Phase  0.0/10.0 s  [....................]"},
      {"overrun stops at the total", 10.4, 10.0, 0, 0, 200,
       "Phase  10.0/10.0 s  [####################]"},
      {"by steps, total unknown", 2.04, 0.0, 3, 5, 200,
       "Phase  3/5  2.0 s  [############........]"},
      {"more steps than announced", 1.5, 0.0, 9, 5, 200,
       "Phase  5/5  1.5 s  [####################]"},
      {"cut to the width", 4.3, 10.0, 0, 0, 12, "Phase  4.3/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress_text("Phase", c.elapsed, c.total, c.done, c.steps, c.width), c.text);
  }
}

// Sends progress lines into a pipe for the life of the fixture.
class ProgressPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // Non-blocking reads let drain's loop stop with an error once the pipe is empty instead of
    // hanging.
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    set_progress_output(fds_[1]);
  }
  void TearDown() override {
    set_progress_output(-1);
    close(fds_[0]);
    close(fds_[1]);
  }
  // Everything written so far, waiting up to `wait` for the first byte.
  std::string drain(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd p{fds_[0], POLLIN, 0};
    // The poll only delays until data arrives or the wait runs out; its result is ignored and the
    // reads take whatever is present.
    poll(&p, 1, static_cast<int>(wait.count()));
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  int fds_[2] = {-1, -1};
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Searching again from one past each match also counts overlapping matches.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(ProgressPipe, RedrawsInPlaceAtMostTenTimesASecondAndErasesAtTheEnd) {
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  {
    ProgressPhase phase("Single-Core", 0.3);
    text = drain(std::chrono::seconds(10));  // the first redraw
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  text += drain();

  ASSERT_EQ(text.rfind("\rSingle-Core  0.", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::size_t redraws = count_of(text, "\rSingle-Core  ");
  EXPECT_GE(redraws, 1u);
  // Ten redraws a second allows one plus ten for each second measured around the whole phase.
  EXPECT_LE(redraws, 1 + static_cast<std::size_t>(seconds * 10)) << text;
  // The last redraw is the longest line; blanks of its length erase it.
  const std::size_t last = text.rfind("\rSingle-Core  ");
  const std::size_t line_end = text.find('\r', last + 1);
  ASSERT_NE(line_end, std::string::npos);
  const std::size_t length = line_end - last - 1;
  // The last redraw is followed by a carriage return, blanks equal to its length, and another
  // carriage return.
  EXPECT_EQ(text.substr(line_end), "\r" + std::string(length, ' ') + "\r");
}

TEST_F(ProgressPipe, StepsMoveTheBar) {
  ProgressPhase phase("FP16", 0.0, 0.0, 4);
  phase.step();
  phase.step();
  std::string text;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The 2/4 line may not be written yet when step returns, so the pipe is drained in 100 ms slices
  // for up to 10 s; two of four steps fill 10 of the 20 cells.
  while (text.find("FP16  2/4  ") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    text += drain(std::chrono::milliseconds(100));
  }
  EXPECT_NE(text.find("FP16  2/4  "), std::string::npos) << text;
  EXPECT_NE(text.find("[##########..........]"), std::string::npos) << text;
}

TEST_F(ProgressPipe, WorkShorterThanTheDelayShowsNothing) {
  {
    ProgressPhase phase("FP64", 0.0, 10.0, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A phase destroyed after 50 ms leaves the pipe empty.
  EXPECT_EQ(drain(), "");
}

// With no output set, drawing and a step beyond the announced two must finish without crashing or
// blocking.
TEST(ProgressPhase, WithoutAnOutputDrawsNothingAndStepsAreHarmless) {
  set_progress_output(-1);
  ProgressPhase phase("FP4", 1.0, 0.0, 2);
  phase.step();
  phase.step();
  phase.step();
}

}  // namespace
}  // namespace vantorel
