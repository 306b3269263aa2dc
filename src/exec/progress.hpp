#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vantorel {

// Whether long work shows a live progress line on standard error: only with text output,
// without --quiet, when standard error is a terminal whose TERM is not "dumb". Pure.
bool progress_wanted(bool text_output, bool quiet, bool stderr_is_terminal, const char* term);

// One redraw of the line, without the leading '\r': the label, then "done/steps" when the
// work has steps, then the elapsed seconds ("elapsed/total s" when the total is known, i.e.
// above 0), then a bar of the fraction done (steps done, else elapsed over total). Cut to
// `width` characters when it is longer. Pure.
std::string progress_text(const std::string& label, double elapsed_sec, double total_sec,
                          std::uint32_t steps_done, std::uint32_t steps, std::size_t width);

// The descriptor progress lines are drawn on; -1 (the default) draws none. The entry point
// sets it once before any benchmark runs.
void set_progress_output(int fd);
int progress_output();

// One phase of long work on the progress line. While it lives, a thread of its own redraws
// the line in place with '\r' every 100 ms (so at most ten times a second), from the moment
// the phase has run `show_after_sec`; destruction stops that thread and erases the line.
// Without a progress output nothing happens. Never throws: if no thread can be started,
// the work simply runs without a progress line.
class ProgressPhase {
 public:
  ProgressPhase(std::string label, double total_sec, double show_after_sec = 0.0,
                std::uint32_t steps = 0);
  ~ProgressPhase();
  ProgressPhase(const ProgressPhase&) = delete;
  ProgressPhase& operator=(const ProgressPhase&) = delete;

  // Marks one of the `steps` parts of the work done; any thread may call it.
  void step();

 private:
  void tick();
  void draw(std::int64_t now_ns);

  const int fd_;
  const std::string label_;
  const double total_sec_;
  const double show_after_sec_;
  const std::uint32_t steps_;
  const std::int64_t start_ns_;
  std::atomic<std::uint32_t> steps_done_{0};
  std::size_t drawn_length_ = 0;  // ticker thread only, then the destructor after the join
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread ticker_;
};

}  // namespace vantorel
