/*
 * Tests the pointer-chase latency probe: line_cycle builds a random successor table that visits
 * every line once in a single cycle, finishing each group of lines before moving on, write_chain
 * lays that table into a buffer of kChainLineBytes-sized lines, and chase_chain follows the links
 * a given number of steps. run_cache_latency reports a load latency for each level of a
 * CacheSizing plus a page-local RAM figure.
 */
#include "bench/cache_latency.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "bench/cache_bench.hpp"

namespace vantorel {
namespace {

TEST(LineCycle, OneCycleThroughEveryLineGroupByGroup) {
  struct Case {
    std::string name;
    std::uint64_t lines;
    std::uint64_t group_lines;  // 0: the whole buffer is one group
  };
  const Case cases[] = {
      {"one line", 1, 0},
      {"two lines", 2, 0},
      {"three lines", 3, 0},
      {"odd count", 77, 0},
      {"a page", 64, 0},
      {"many pages and a part", 64 * 37 + 5, 0},
      {"group larger than the buffer", 10, 64},
      {"groups of a page", 64 * 9, 64},
      {"last group of one line", 64 * 3 + 1, 64},
      {"odd groups, short last group", 1001, 7},
      {"groups of one line", 33, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::uint64_t seed : {1u, 2u, 12345u}) {
      SCOPED_TRACE(seed);
      const std::vector<std::uint32_t> next = line_cycle(c.lines, c.group_lines, seed);
      ASSERT_EQ(next.size(), c.lines);
      const std::uint64_t group = c.group_lines == 0 ? c.lines : c.group_lines;
      // Walk from line 0: every line once, back at 0 after exactly `lines` steps, and a group
      // left only after all of its lines were read.
      std::vector<bool> seen(c.lines, false);
      // Group count rounded up: 1001 lines in groups of 7 make 143 groups, and 193 lines in groups
      // of 64 make 4, the last holding one line.
      std::vector<bool> group_done((c.lines + group - 1) / group, false);
      std::uint64_t line = 0;
      std::uint64_t in_group = 0;
      for (std::uint64_t step = 0; step < c.lines; ++step) {
        ASSERT_LT(line, c.lines);
        ASSERT_FALSE(seen[line]) << "line " << line << " read twice";
        seen[line] = true;
        ++in_group;
        const std::uint64_t to = next[line];
        ASSERT_LT(to, c.lines);
        if (to / group != line / group) {
          const std::uint64_t g = line / group;
          // The last group may be short: with 193 lines and groups of 64, group 3 holds min(64,
          // 193 - 192) = 1 line.
          const std::uint64_t size = std::min(group, c.lines - g * group);
          ASSERT_EQ(in_group, size) << "group " << g << " left early";
          const bool closing = step + 1 == c.lines;  // the cycle's way back to the start
          ASSERT_EQ(group_done[to / group], closing) << "group " << to / group << " re-entered";
          group_done[g] = true;
          in_group = 0;
        }
        line = to;
      }
      EXPECT_EQ(line, 0u);
    }
  }
  EXPECT_TRUE(line_cycle(0, 0, 1).empty());
}

TEST(LineCycle, FreshSeedFreshOrder) {
  EXPECT_EQ(line_cycle(1000, 0, 5), line_cycle(1000, 0, 5));
  EXPECT_NE(line_cycle(1000, 0, 5), line_cycle(1000, 0, 6));
  // Not the identity shifted by one: a prefetcher would follow that.
  const std::vector<std::uint32_t> next = line_cycle(1000, 0, 5);
  std::uint64_t sequential = 0;
  // Counts links to the next line up; fewer than 20 of 1000 keeps the order far from sequential.
  for (std::uint32_t i = 0; i < next.size(); ++i) sequential += next[i] == i + 1 ? 1 : 0;
  EXPECT_LT(sequential, 20u);
}

TEST(ChaseChain, FollowsTheWrittenCycle) {
  const std::uint64_t lines = 301;
  const std::vector<std::uint32_t> next = line_cycle(lines, 16, 9);
  std::vector<unsigned char> storage(lines * kChainLineBytes + 64);
  // Rounds the start up to a 64-byte boundary; an already aligned start moves a full 64 bytes,
  // which the spare 64 bytes allow.
  void* buffer = storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64);
  write_chain(buffer, next);
  const auto* base = static_cast<const unsigned char*>(buffer);
  for (const std::uint64_t steps : {0u, 1u, 7u, 8u, 9u, 301u, 1000u}) {
    SCOPED_TRACE(steps);
    std::uint64_t line = 0;
    for (std::uint64_t s = 0; s < steps; ++s) line = next[line];
    EXPECT_EQ(chase_chain(base, steps), base + line * kChainLineBytes);
  }
}

TEST(CacheLatency, MeasuresEveryLevelAndThePageLocalChain) {
  CacheInfo cache;
  cache.l1_data = 4096;
  cache.l2 = 16384;
  cache.l3 = 65536;
  const CacheLatencyResult result = run_cache_latency(size_cache_levels(cache), 1);
  for (const LoadLatency& level : result.levels) {
    EXPECT_GT(level.ns, 0.0);
    // Cycles are only required not to be negative, while every time in nanoseconds must be
    // positive.
    EXPECT_GE(level.cycles, 0.0);
  }
  EXPECT_GT(result.ram_page_local.ns, 0.0);
  EXPECT_GT(result.page_local_bytes, 0u);
}

}  // namespace
}  // namespace vantorel
