/*
 * Draws a self-erasing progress line on a terminal while long work runs. set_progress_output
 * publishes the descriptor through an atomic, and each ProgressPhase reads it once at
 * construction. The phase's ticker thread waits out show_after, then redraws progress_text every
 * 100 ms. The destructor stops and joins that thread, then blanks the line; other threads touch
 * only steps_done_.
 */
#include "exec/progress.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "exec/clock.hpp"
#include "platform/terminal.hpp"

namespace vantorel {
namespace {

constexpr std::size_t kBarCells = 20;
constexpr std::size_t kFallbackColumns = 80;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::atomic<int> g_progress_fd{-1};

std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

}  // namespace

bool progress_wanted(bool text_output, bool quiet, bool stderr_is_terminal, const char* term) {
  if (!text_output || quiet || !stderr_is_terminal) return false;
  // A missing TERM still counts as capable; only the exact value dumb turns the line off.
  return term == nullptr || std::string_view(term) != "dumb";
}

std::string progress_text(const std::string& label, double elapsed_sec, double total_sec,
                          std::uint32_t steps_done, std::uint32_t steps, std::size_t width) {
  elapsed_sec = std::max(elapsed_sec, 0.0);
  double fraction = 0.0;
  std::string text = label + "  ";
  if (steps > 0) {
    steps_done = std::min(steps_done, steps);
    fraction = static_cast<double>(steps_done) / static_cast<double>(steps);
    text += std::to_string(steps_done) + "/" + std::to_string(steps) + "  ";
  }
  if (total_sec > 0.0) {
    // A deadline checked between batches overruns a little; the line stops at the total.
    const double shown = std::min(elapsed_sec, total_sec);
    if (steps == 0) fraction = shown / total_sec;
    text += seconds_text(shown) + "/" + seconds_text(total_sec) + " s";
  } else {
    text += seconds_text(elapsed_sec) + " s";
  }
  // The cast rounds down, and the clamps above keep fraction at most 1, so cells never exceeds
  // kBarCells: 10 of 40 steps gives 0.25 and 5 cells.
  const auto cells = static_cast<std::size_t>(fraction * static_cast<double>(kBarCells));
  text += "  [" + std::string(cells, '#') + std::string(kBarCells - cells, '.') + "]";
  if (text.size() > width) text.resize(width);
  return text;
}

void set_progress_output(int fd) { g_progress_fd.store(fd, std::memory_order_release); }

int progress_output() { return g_progress_fd.load(std::memory_order_acquire); }

ProgressPhase::ProgressPhase(std::string label, double total_sec, double show_after_sec,
                             std::uint32_t steps)
    : fd_(progress_output()),
      label_(std::move(label)),
      total_sec_(total_sec),
      show_after_sec_(show_after_sec),
      steps_(steps),
      start_ns_(clock_now_ns()) {
  if (fd_ < 0) return;
  try {
    // If the thread cannot start, ticker_ stays unjoinable and the destructor returns at once.
    ticker_ = std::thread([this] { tick(); });
  } catch (const std::system_error&) {
    // The measurement matters more than its progress line.
  }
}

ProgressPhase::~ProgressPhase() {
  if (!ticker_.joinable()) return;
  {
    // Setting stop_ under the mutex means the ticker cannot miss the notify between checking its
    // predicate and starting to wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  ticker_.join();
  if (drawn_length_ > 0) {
    // Blanks over the longest line drawn, between two returns to the line start.
    std::string erase(drawn_length_ + 2, ' ');
    erase.front() = '\r';
    erase.back() = '\r';
    write_all(fd_, erase);
  }
}

void ProgressPhase::step() { steps_done_.fetch_add(1, std::memory_order_relaxed); }

void ProgressPhase::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto show_after = std::chrono::duration<double>(std::max(show_after_sec_, 0.0));
  // A phase that ends before show_after draws nothing, so drawn_length_ stays 0 and nothing is
  // erased.
  if (wake_.wait_for(lock, show_after, [this] { return stop_; })) return;
  for (;;) {
    draw(clock_now_ns());
    if (wake_.wait_for(lock, kRedrawInterval, [this] { return stop_; })) return;
  }
}

void ProgressPhase::draw(std::int64_t now_ns) {
  const std::uint32_t columns = terminal_columns(fd_);
  // One column short of the width: a full line would wrap and '\r' would then return to
  // the wrapped part only.
  const std::size_t width = (columns > 1 ? columns : kFallbackColumns) - 1;
  const std::string text =
      progress_text(label_, elapsed_seconds(start_ns_, now_ns), total_sec_,
                    steps_done_.load(std::memory_order_relaxed), steps_, width);
  std::string line(1, '\r');
  line += text;
  // Spaces up to the longest line drawn so far cover the tail of an earlier, longer text.
  if (text.size() < drawn_length_) line += std::string(drawn_length_ - text.size(), ' ');
  drawn_length_ = std::max(drawn_length_, text.size());
  write_all(fd_, line);
}

}  // namespace vantorel
