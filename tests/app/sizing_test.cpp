/*
 * Tests how grids are sized and how much memory they need. choose_auto_size turns a memory figure
 * and an element type into a cube, and side_from_elements gives the truncated cube root within
 * fixed bounds. GridSize::memory_requirement counts the bytes for a number of arrays and throws on
 * overflow or bad arguments. check_memory compares that requirement with the available memory, and
 * format_memory_size prints byte counts in binary units. Every expected side below is traced by
 * hand from half the memory figure.
 */
#include "app/sizing.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace vantorel {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

TEST(ChooseAutoSize, CubeFromTheMemoryFigure) {
  struct Case {
    const char* name;
    PrecisionType type;
    MemoryStatus memory;
    std::uint64_t side;
    const char* category;
    std::uint64_t memory_bytes;
  };
  // Each side is the truncated cube root of half the memory figure divided by three arrays of the
  // element size. For 2 GiB of floats: 1 GiB / 12 = 89478485 elements, giving 447, and 447^3 * 12
  // = 1071775476 bytes. Free memory wins over installed memory, and installed memory is used only
  // when free is 0. FP4 counts 1.5 bytes per point: 1 MiB / 1.5 gives side 88. 1024 bytes of
  // doubles would give side 2, which is raised to 8.
  const Case cases[] = {
      {"2 GiB free, float", PrecisionType::Float, {2 * kGiB, 16 * kGiB}, 447, "Large", 1071775476},
      {"64 MiB free, float",
       PrecisionType::Float,
       {64 * kMiB, 0},
       140,
       "Medium",
       140ull * 140 * 140 * 12},
      {"2 MiB free, float", PrecisionType::Float, {2 * kMiB, 0}, 44, "Small", 44ull * 44 * 44 * 12},
      {"no free figure: installed memory",
       PrecisionType::Float,
       {0, 2 * kGiB},
       447,
       "Large",
       1071775476},
      {"tiny memory is raised to the minimum",
       PrecisionType::Double,
       {1024, 0},
       8,
       "Small",
       8ull * 8 * 8 * 24},
      {"64 MiB free, FP64",
       PrecisionType::FP64,
       {64 * kMiB, 0},
       111,
       "Medium",
       111ull * 111 * 111 * 24},
      {"2 MiB free, FP4 counts half a byte",
       PrecisionType::FP4,
       {2 * kMiB, 0},
       88,
       "Medium",
       88ull * 88 * 88 * 3 / 2},
      {"type outside the table sizes as 4 bytes",
       static_cast<PrecisionType>(42),
       {2 * kMiB, 0},
       44,
       "Small",
       44ull * 44 * 44 * 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Default parameters are used throughout, so the cap and the minimum are the built-in ones.
    const AutoSizeResult r = choose_auto_size(c.type, AutoSizeParams{}, c.memory);
    EXPECT_EQ(r.grid.Nx, c.side);
    EXPECT_EQ(r.grid.Ny, c.side);
    EXPECT_EQ(r.grid.Nz, c.side);
    EXPECT_EQ(r.category, c.category);
    EXPECT_EQ(r.memory_bytes, c.memory_bytes);
  }
}

// 4 GiB and more reach the element cap 501^3. Its cube root in double may come out a hair
// below 501, and the side is never rounded up, so the side is 501 or 500.
TEST(ChooseAutoSize, CappedAtTheLargestCube) {
  struct Case {
    const char* name;
    PrecisionType type;
    MemoryStatus memory;
    std::uint64_t element_bytes_x2;
  };
  // With neither figure, 4 GiB is assumed: 2 GiB / 12 is about 179 million elements, above the cap
  // of 501^3 = 125751501, so the cap decides. 2^50 bytes of INT8 is far above it too.
  const Case cases[] = {
      {"no figure at all: 4 GiB", PrecisionType::Float, {0, 0}, 8},
      {"huge memory", PrecisionType::INT8, {std::uint64_t{1} << 50, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AutoSizeResult r = choose_auto_size(c.type, AutoSizeParams{}, c.memory);
    const std::uint64_t side = r.grid.Nx;
    EXPECT_EQ(side, side_from_elements(125751501));
    EXPECT_TRUE(side == 500 || side == 501) << side;
    EXPECT_EQ(r.grid.Ny, side);
    EXPECT_EQ(r.grid.Nz, side);
    EXPECT_EQ(r.category, "Large");
    // element_bytes_x2 keeps the byte count exact in integers for any element size that is a
    // multiple of half a byte.
    EXPECT_EQ(r.memory_bytes, side * side * side * 3 * c.element_bytes_x2 / 2);
  }
}

TEST(ChooseAutoSize, CategoryBoundaries) {
  // Side 64 is the last "Small", 256 the last "Medium".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {64, "Small"}, {65, "Medium"}, {256, "Medium"}, {257, "Large"}};
  for (const auto& [side, category] : cases) {
    SCOPED_TRACE(side);
    AutoSizeParams params;
    // Setting the minimum and maximum to the same cube forces that side whatever the memory, so
    // only the category rule is tested.
    params.min_elements = params.max_elements = side * side * side;
    EXPECT_EQ(choose_auto_size(PrecisionType::Float, params, {kGiB, 0}).category,
              std::string(category));
  }
}

TEST(SideFromElements, TruncatedCubeRootWithinBounds) {
  // The result is the floor of the cube root, clamped to the range 4 to 501. For example, 124 is
  // just under 5^3 and still gives 4, while the largest 64-bit count stops at 501.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 4},           {63, 4},
      {124, 4},         {125, 5},
      {1000, 10},       {89478485, 447},
      {125751500, 500}, {std::numeric_limits<std::uint64_t>::max(), 501},
  };
  for (const auto& [elements, side] : cases) {
    SCOPED_TRACE(elements);
    EXPECT_EQ(side_from_elements(elements), side);
  }
}

TEST(MemoryRequirement, BytesOfTheArrays) {
  struct Case {
    GridSize grid;
    PrecisionType type;
    std::int32_t arrays;
    std::uint64_t bytes;
  };
  // FP4 is rounded up per array: 27 points take 13.5 bytes, so 14, and three arrays take 42 rather
  // than 41. 1000^3 FP64 points in three arrays is 24e9 bytes. Zero arrays or a zero side gives 0.
  const Case cases[] = {
      {{1000, 1000, 1000}, PrecisionType::FP64, 3, 24000000000ull},
      {{3, 3, 3}, PrecisionType::FP4, 3, 42},
      {{3, 3, 3}, PrecisionType::FP4, 1, 14},
      {{128, 128, 128}, PrecisionType::FP16, 2, 128ull * 128 * 128 * 2 * 2},
      {{10, 10, 10}, PrecisionType::INT8, 0, 0},
      {{0, 10, 10}, PrecisionType::Float, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid.to_string() + " " + std::to_string(c.arrays));
    EXPECT_EQ(c.grid.memory_requirement(c.type, c.arrays), c.bytes);
  }
}

TEST(MemoryRequirement, RefusesWhatDoesNotFit) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    GridSize grid;
    PrecisionType type;
    std::int32_t arrays;
    std::string message;  // empty: only the exception type is checked
    bool invalid_argument;
  };
  // 2^21 cubed is 2^63 elements, and times 4 bytes that overflows in a single array. 2^20 cubed is
  // 2^60 elements, and 8 bytes each gives 2^63 per array, which fits; times 3 it does not. The FP4
  // case's maximum count rounds up to 2^63 bytes per array. In the element count case, max * 2
  // already overflows. An unknown type and a negative array count are argument errors, not
  // overflows.
  const Case cases[] = {
      {"bytes of one array",
       {2097152, 2097152, 2097152},
       PrecisionType::Float,
       3,
       "Size overflow: total_bytes exceeds SIZE_MAX (9223372036854775808 * 4 bytes)",
       false},
      {"bytes of three arrays",
       {1048576, 1048576, 1048576},
       PrecisionType::FP64,
       3,
       "Memory requirement overflow: 3 arrays * 9223372036854775808 bytes",
       false},
      {"FP4 of the largest count fits one array",
       {max, 1, 1},
       PrecisionType::FP4,
       3,
       "Memory requirement overflow: 3 arrays * 9223372036854775808 bytes",
       false},
      {"element count", {max, 2, 1}, PrecisionType::INT8, 1, "", false},
      {"type outside the table",
       {8, 8, 8},
       static_cast<PrecisionType>(9),
       3,
       "bytes_per_element must be positive",
       true},
      {"negative array count", {8, 8, 8}, PrecisionType::Float, -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any other exception type escapes the try and fails the test as an unexpected exception.
    try {
      (void)c.grid.memory_requirement(c.type, c.arrays);
      ADD_FAILURE() << "no exception";
    } catch (const std::overflow_error& e) {
      EXPECT_FALSE(c.invalid_argument);
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.invalid_argument);
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
}

TEST(CheckMemory, UnknownMemoryNeverStopsARun) {
  struct Case {
    const char* name;
    GridSize grid;
    std::uint64_t available;
    bool sufficient;
  };
  // 16 GiB is 17179869184 bytes, below 24e9, while an exact match is enough. An available figure
  // of 0 is taken as unknown and never blocks the run.
  const Case cases[] = {
      {"24 GB needed, 16 GiB free", {1000, 1000, 1000}, 16 * kGiB, false},
      {"24 GB needed, 32 GiB free", {1000, 1000, 1000}, 32 * kGiB, true},
      {"exactly enough", {1000, 1000, 1000}, 24000000000ull, true},
      {"free memory unknown", {1000, 1000, 1000}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryCheck check = check_memory(c.grid, PrecisionType::FP64, 3, c.available);
    EXPECT_EQ(check.required, 24000000000ull);
    EXPECT_EQ(check.available, c.available);
    EXPECT_EQ(check.sufficient, c.sufficient);
  }
  // 24e9 / 2^30 = 22.35, so "GB" here means a binary unit.
  EXPECT_EQ(format_memory_size(24000000000ull), "22.35 GB");
  EXPECT_TRUE(check_memory(GridSize{4, 4, 4}, PrecisionType::Float, 3).sufficient);
  EXPECT_THROW((void)check_memory(GridSize{2097152, 2097152, 2097152}, PrecisionType::Float, 3),
               std::overflow_error);
}

TEST(FormatMemorySize, BinaryUnitsWithTwoDecimals) {
  // Values under 1024 print as whole bytes. 1048575 stays in KB because it is below 1 MiB, even
  // though it rounds to 1024.00. TB is the largest unit, so 2^64 - 1 prints as 2^24 TB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {3221225472ull, "3.00 GB"},
      {1ull << 40, "1.00 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216.00 TB"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(format_memory_size(bytes), text);
  }
}

}  // namespace
}  // namespace vantorel
