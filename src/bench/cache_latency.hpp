#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace vantorel {

struct CacheSizing;

inline constexpr std::uint64_t kChainLineBytes = 64;

// Successor of every line of a buffer of `lines` cache lines: next[i] is the line read after
// line i. The lines form one cycle through all of them. The buffer is cut into groups of
// `group_lines` consecutive lines (the last group may be shorter); the cycle reads every line
// of a group before it moves on, visits the groups in random order and the lines of a group
// in random order. `group_lines` of 0 or >= `lines` gives one random cycle over the whole
// buffer. Pure: the same seed gives the same cycle. Throws std::length_error beyond 2^32 lines.
std::vector<std::uint32_t> line_cycle(std::uint64_t lines, std::uint64_t group_lines,
                                      std::uint64_t seed);

// Writes the cycle into `buffer` (lines x kChainLineBytes bytes): the first eight bytes of line
// i hold the address of line next[i]. Touches every line, so every page is mapped after it.
void write_chain(void* buffer, const std::vector<std::uint32_t>& next);

// Follows `steps` links of a chain written by write_chain, starting at `start`: one load per
// step whose address is the value of the load before it. Returns the line it stopped at.
const void* chase_chain(const void* start, std::uint64_t steps);

// Time of one dependent load; 0 when not measured.
struct LoadLatency {
  double ns = 0.0;
  double cycles = 0.0;  // ns x the measured core clock; 0 when there was no clock reading
};

struct CacheLatencyResult {
  std::array<LoadLatency, 4> levels{};  // L1, L2, L3, RAM, over the levels' working sets
  // Main memory again, read a few pages at a time so that page walks are rare.
  LoadLatency ram_page_local{};
  std::uint64_t page_local_bytes = 0;  // span the chain stays in before it moves on
  bool page_local_huge_pages = false;  // most of that buffer was backed by huge pages
};

// One pinned thread follows a fresh random chain through each level's working set, pages
// touched first; per level the fastest of `repeats` (at least ten) timed spans of at least
// 2 ms, each the same number of loads. Cycles from the core clock measured on that thread.
CacheLatencyResult run_cache_latency(const CacheSizing& sizing, std::uint32_t repeats);

}  // namespace vantorel
