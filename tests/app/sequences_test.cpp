/*
 * Runs the built program as a separate process and checks what it prints and returns. The tests
 * cover single runs that must stop before measuring, machine-readable output, the work counted per
 * sweep, the submission dialogue on closed or piped input, and the full suite's sequences of
 * questions. Most runs go through `run`, which sets standard input, a timeout and the results
 * address, then compares exit codes and the text of both output streams. The slow tests start a
 * LoopbackServer with canned HTTP replies, read back the raw requests it received, parse their
 * JSON bodies and recompute the two hashes with sha256_hex over members taken by raw_member.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/full_suite.hpp"
#include "platform/topology.hpp"
#include "submit/sha256.hpp"
#include "submit/loopback_server.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using testing::http_reply;
using testing::LoopbackServer;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::run_vantorel;

// An empty results_url points submissions at port 9 on loopback, where the tests expect nothing to
// listen, so an accepted submission ends in "Failed to connect to server". The timeout is in
// seconds; slow tests pass 120 to 280.
ProgramRun run(const std::vector<std::string>& args, const std::string& input = "",
               const std::string& results_url = "", double timeout_sec = 60) {
  ProgramOptions options;
  options.stdin_text = input;
  options.timeout_sec = timeout_sec;
  // Submissions must never leave the machine, whatever the built-in address says.
  options.env.emplace_back("VANTOREL_RESULTS_URL",
                           results_url.empty() ? "http://127.0.0.1:9" : results_url);
  // Keeps colour escapes out of both streams, so the tests can compare reports as plain strings.
  options.env.emplace_back("NO_COLOR", "1");
  return run_vantorel(args, options);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The raw text of a scalar member of a compact JSON document, as the program wrote it.
std::string raw_member(const std::string& json, const std::string& key) {
  // The value is either a quoted string, which may hold backslash escapes, or everything up to the
  // next comma or closing brace. For {"Nx":40,"mode":"cache"} the key "Nx" gives "40". Only the
  // first occurrence anywhere in the document is used, whatever its nesting. The key goes into the
  // pattern unescaped, and no space is allowed after the colon, so this fits compact output only.
  const std::regex pattern("\"" + key + "\":(\"([^\"\\\\]|\\\\.)*\"|[^,}]*)");
  std::smatch match;
  // A missing key gives the empty string, which then simply joins the hashed text.
  if (!std::regex_search(json, match, pattern)) return "";
  std::string value = match[1].str();
  // Only the enclosing quotes are dropped; escapes stay as written, so the text matches what the
  // program put into its hash.
  if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// The plain box pads each value right-aligned in a fixed-width cell. The coloured box wraps the
// same rows in escape codes: 96 for the single-thread label, 93 for multi-thread, 92 before the
// value, and 0 to reset.
TEST(ScoreBox, PlainAndColouredFormsShowTheSameCells) {
  const std::string plain = format_score_box(1234, 5678, false);
  EXPECT_EQ(plain,
            "+---------------------------+------------------+\n"
            "|         SCORE             |      VALUE       |\n"
            "+---------------------------+------------------+\n"
            "|  Single-Thread Score      |          1234    |\n"
            "|  Multi-Thread Score       |          5678    |\n"
            "+---------------------------+------------------+\n\n");
  const std::string coloured = format_score_box(1234, 5678, true);
  EXPECT_TRUE(contains(coloured, "\x1b[96m|  Single-Thread Score      |\x1b[92m          1234    "
                                 "\x1b[0m|\n"));
  EXPECT_TRUE(contains(coloured, "\x1b[93m|  Multi-Thread Score       |\x1b[92m          5678    "
                                 "\x1b[0m|\n"));
  // Removing every sequence of the form ESC [ digits m must give back exactly the plain box, so
  // colour adds no cells or spaces.
  std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9]+m"), "");
  EXPECT_EQ(stripped, plain);
}

TEST(SingleRun, StopsBeforeMeasuringOnBadSocketOrMemory) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // The first socket number the machine does not have.
  const std::string sockets = std::to_string(socket_count());
  // Socket numbers start at 0, so the count itself is out of range (exit 1). 100000^3 floats in
  // three arrays is 1.2e16 bytes: it fits in 64 bits but not in memory (exit 2). 2097152 is 2^21,
  // so the cube is 2^63 elements, and 2^63 times 4 bytes overflows 64 bits, which is refused with
  // the options (exit 1).
  const Case cases[] = {
      {{"--mode=stencil", "--socket=" + sockets},
       1,
       "Error: Socket " + sockets + " does not exist. System has " + sockets + " socket(s).\n"},
      {{"--mode=mem", "--no-warmup", "--size=100000x100000x100000"},
       2,
       "Error: Insufficient memory for benchmark.\n  Required: "},
      // Refused with the options, before the system report.
      {{"--mode=mem", "--no-warmup", "--size=2097152x2097152x2097152"},
       1,
       "Error: Size overflow: the specified dimensions are too large. Size overflow: total_bytes "
       "exceeds SIZE_MAX (9223372036854775808 * 4 bytes)\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Only the prefix is compared, so the memory figures after "Required: " are not pinned here.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_FALSE(contains(r.out, "CPU BENCHMARK RESULTS"));
    // Exit 1 comes before the system report. The memory case is left unchecked here because it may
    // print the report first.
    if (c.exit_code == 1) {
      EXPECT_FALSE(contains(r.out, "SYSTEM INFORMATION"));
    }
  }
}

// The memory check passes (the machine has the memory) but an address-space limit keeps the
// grids from being allocated: the same answer as the check's, never a crash.
TEST(SingleRun, GridsThatCannotBeAllocatedEndAsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer shadow memory does not fit under an address-space limit";
#endif
  // `run` is not used because the command goes through /bin/sh. With sh -c, the words after the
  // script become $0 and $@, so exec replaces the shell with the binary under the lowered limit,
  // and the exit code is the program's own.
  ProgramOptions options;
  options.env.emplace_back("VANTOREL_RESULTS_URL", "http://127.0.0.1:9");
  // Three 400^3 float grids need 768,000,000 bytes; the process may map about 700 MB.
  const ProgramRun r = testing::run_program(
      {"/bin/sh", "-c", "ulimit -v 700000 && exec \"$0\" \"$@\"", VANTOREL_BINARY,
       "--mode=mem", "--size=400x400x400", "--threads=1", "--no-warmup", "--quiet"},
      options);
  // 768,000,000 bytes divided by 1,048,576 is 732.42, the figure the memory check itself would
  // print.
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.err.rfind("Error: Insufficient memory for benchmark.\n  Required: 732.42 MB\n"
                        "  Available: ", 0), 0u) << r.err;
  EXPECT_FALSE(contains(r.out, "CPU BENCHMARK RESULTS"));
}

TEST(SingleRun, MachineReadableOutputHoldsOnlyTheDocument) {
  // No --mode is missing here, so the full-suite hint must stay off standard error, and standard
  // output must parse as a single JSON document.
  const ProgramRun json = run(
      {"--mode=mem", "--threads=1", "--repeats=1", "--time=0.1", "--size=32x32x32", "--output=json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_FALSE(contains(json.err, "Warning: the full suite")) << json.err;
  const auto document = nlohmann::json::parse(json.out);
  ASSERT_EQ(document["results"].size(), 1u);
  EXPECT_EQ(document["results"][0]["precision"], "float");
  EXPECT_GT(document["results"][0]["gflops_avg"].get<double>(), 0.0);

  const ProgramRun csv = run({"--mode=stencil", "--threads=1", "--repeats=1", "--time=0.1",
                              "--size=32x32x32", "--output=csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // rfind with position 0 is a prefix test: the header row must start the output. A float row
  // shows n/a for fp16_mode.
  EXPECT_EQ(csv.out.rfind("precision,fp16_mode,bytes_per_element,", 0), 0u) << csv.out;
  EXPECT_TRUE(contains(csv.out, "\nfloat,n/a,"));
}

TEST(SingleRun, TimeOptionWarnsOnlyWhereTheWorkIsFixed) {
  const std::string warning = "Warning: --time does not change the measurement in this mode\n";
  struct Case {
    std::vector<std::string> args;
    bool warned;
  };
  const std::vector<std::string> quick = {"--threads=1", "--repeats=1", "--no-warmup",
                                          "--output=json"};
  // Appends the quick options after the case's own, so args[1] and args[2] in the trace are the
  // case's own options.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), quick.begin(), quick.end());
    return args;
  };
  const Case cases[] = {
      // A single array-mode run sweeps for at least --time.
      {with({"--mode=mem", "--size=32x32x32", "--time=0.05"}), false},
      {with({"--mode=mem", "--size=32x32x32"}), false},
      // The comparison of all element types runs fixed passes.
      {with({"--mode=mem", "--precision=all", "--time=9"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const ProgramRun r = run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Only the comparison of all element types runs fixed passes, so only it warns that --time has
    // no effect there.
    EXPECT_EQ(contains(r.err, warning), c.warned) << r.err;
    EXPECT_TRUE(nlohmann::json::accept(r.out));  // the document stays alone
  }
}

TEST(SingleRun, ArrayModesSweepTheGridTheyName) {
  struct Case {
    std::string mode;
    std::string size;
    std::uint64_t points;  // per sweep
    std::uint64_t ops;
    std::uint64_t bytes;
  };
  // For 40x30x24, mem counts every point, 28800 of them, with 2 operations and 12 bytes each.
  // Stencil counts only interior points, 38*28*22 = 23408, at 8 operations each, while its bytes
  // are 8 per full-grid point (230400). matmul3d reports no points and no bytes, so its bandwidth
  // and MLUPS must come out 0.
  const Case cases[] = {
      {"mem", "40x30x24", 28800, 57600, 345600},
      {"stencil", "40x30x24", 38 * 28 * 22, 8 * 38 * 28 * 22, 230400},
      {"matmul3d", "40x40x6", 0, 2 * 40 * 40 * 40 * 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const ProgramRun r = run({"--mode=" + c.mode, "--size=" + c.size, "--time=0.2",
                              "--repeats=2", "--no-warmup", "--output=json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    const auto& measured = doc["measured"];
    EXPECT_EQ(measured["mode"], c.mode);
    EXPECT_EQ(std::to_string(measured["grid"]["Nx"].get<int>()) + "x" +
                  std::to_string(measured["grid"]["Ny"].get<int>()) + "x" +
                  std::to_string(measured["grid"]["Nz"].get<int>()),
              c.size);
    EXPECT_EQ(measured["precision"], "float");
    EXPECT_EQ(measured["points_per_sweep"].get<std::uint64_t>(), c.points);
    EXPECT_EQ(measured["ops_per_sweep"].get<std::uint64_t>(), c.ops);
    EXPECT_EQ(measured["bytes_per_sweep"].get<std::uint64_t>(), c.bytes);

    const auto& row = doc["results"][0];
    const auto sweeps = measured["sweeps_per_repeat"].get<std::uint64_t>();
    // Each repeat runs the same number of sweeps, so the row's iteration count is sweeps per
    // repeat and total_flops is ops times that count.
    EXPECT_EQ(row["iterations"].get<std::uint64_t>(), sweeps);
    EXPECT_EQ(row["total_flops"].get<std::uint64_t>(), c.ops * sweeps);
    // The repeats are sized for --time / repeats (from a calibration, so only roughly).
    EXPECT_GE(row["time_min"].get<double>(), 0.1 * 0.5);
    const double avg = row["time_avg"].get<double>();
    // The rate must come from the average time, not the minimum. The tolerance is relative, so
    // only the rounding of stored doubles is allowed.
    EXPECT_NEAR(row["gflops_avg"].get<double>(), static_cast<double>(c.ops * sweeps) / avg / 1e9,
                row["gflops_avg"].get<double>() * 1e-6);
    // For matmul3d, bytes are 0, so the expected value and the tolerance are both 0, and the
    // bandwidth must be exactly 0.
    EXPECT_NEAR(measured["bandwidth_gbs"].get<double>(),
                static_cast<double>(c.bytes * sweeps) / avg / 1e9,
                measured["bandwidth_gbs"].get<double>() * 1e-6);
    EXPECT_NEAR(row["mlups_avg"].get<double>(), static_cast<double>(c.points * sweeps) / avg / 1e6,
                1e-3);
    // The score follows the mode measured: mem is a memory result.
    EXPECT_EQ(doc["score"]["memory"].get<int>() > 0, c.mode == "mem");
  }

  // The text report names the same grid and its rows agree with each other.
  const ProgramRun text = run({"--mode=stencil", "--size=40x30x24", "--time=0.2",
                               "--repeats=2", "--no-warmup", "--quiet"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Finds the first table row whose label matches and returns the first word of its value cell. A
  // missing row records a failure and returns an empty string.
  const auto cell = [&](const std::string& label) {
    const std::regex pattern("\\| " + label + " +\\| +([^ |]+)");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text.out, match, pattern)) << label;
    return match[1].str();
  };
  EXPECT_EQ(cell("Size"), "40x30x24");
  const double sweeps = std::stod(cell("Iterations/repeat"));
  const double avg_ms = std::stod(cell("Average"));
  const double mlups = std::stod(cell("Throughput"));
  // Average is printed in milliseconds, so it is turned into seconds. The 1% tolerance allows for
  // the rounding of the printed cells. The point count is the stencil interior, 23408, not the
  // full grid.
  EXPECT_NEAR(mlups, 38.0 * 28 * 22 * sweeps / (avg_ms / 1000.0) / 1e6, mlups * 0.01);
}

TEST(SingleRun, QuietKeepsReportsAndCustomThreadsBlockSubmission) {
  // --quiet drops the auto-size and warm-up lines but keeps both reports. A custom --threads value
  // puts the run out of comparison, so the program prints why no submission is offered.
  const ProgramRun r = run(
      {"--mode=stencil", "--threads=1", "--repeats=1", "--time=0.2", "--size=32x32x32", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, " SYSTEM INFORMATION "));
  EXPECT_TRUE(contains(r.out, " CPU BENCHMARK RESULTS "));
  EXPECT_TRUE(contains(r.out, "| Throughput"));
  EXPECT_FALSE(contains(r.out, "Auto-size:"));
  EXPECT_FALSE(contains(r.out, "Warming up CPU"));
  EXPECT_TRUE(contains(r.out, "\n[Submission disabled: custom --threads specified]\n"));
}

TEST(ClosedInput, EndOfInputAtEitherQuestionEndsTheRun) {
  struct Case {
    std::string input;
    std::string tail;
  };
  // With no input at all, output ends at the consent question. With "y" but no nickname line, the
  // name falls back to Anonymous and the submission goes to the unreachable address. Both runs
  // still exit 0.
  const Case cases[] = {
      {"", "\nWould you like to submit your results to the benchmark server? (y/n): "},
      {"y\n",
       "Enter your nickname (press Enter for Anonymous): Submitting results as \"Anonymous\"..."
       " Failed!\nError: Failed to connect to server\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    // The default grid keeps the run short (and the result comparable, so the offer comes).
    const ProgramRun r = run({"--mode=mem", "--no-auto-size", "--quiet"}, c.input, "", 60);
    // A timeout here would mean the program waited on closed input instead of treating it as an
    // answer.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
  }
}

TEST(EndToEndSlow, CacheRunSubmitsAVerifiablePayload) {
  // Each connection receives this 201 reply, whose id the program must print as the Result ID.
  LoopbackServer server(http_reply(201, "Created", R"({"id": "run-42"})"));
  const ProgramRun r = run({"--mode=cache"}, "y\nfast box\n", server.base_url(), 240);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Answers piped in: the questions stay on standard output, in the order they were asked.
  EXPECT_TRUE(contains(r.out,
                       "\nWould you like to submit your results to the benchmark server? (y/n): "
                       "Enter your nickname (press Enter for Anonymous): "
                       "Submitting results as \"fast box\"... Done!\nResult ID: run-42\n"))
      << r.out;
  const auto requests = server.wait_for_requests(1, std::chrono::milliseconds(1000));
  ASSERT_EQ(requests.size(), 1u);
  // The JSON body starts after the blank line that ends the HTTP headers.
  const std::string body = requests[0].substr(requests[0].find("\r\n\r\n") + 4);
  const auto payload = nlohmann::json::parse(body);
  EXPECT_EQ(payload["nickname"], "fast box");
  EXPECT_EQ(payload["benchmark"]["mode"], "cache");

  // The fingerprint is the SHA-256 of vendor, model, arch and the two core counts joined by '|'.
  // The payload must carry it with the "sha256:" prefix.
  const std::string fingerprint =
      sha256_hex(raw_member(body, "vendor") + "|" + raw_member(body, "model") + "|" +
                 raw_member(body, "arch") + "|" + raw_member(body, "logical_cores") + "|" +
                 raw_member(body, "physical_cores"));
  EXPECT_EQ(raw_member(body, "hardware_fingerprint"), "sha256:" + fingerprint);
  // The token hashes the benchmark fields as text, then the bare fingerprint hex without its
  // prefix. Because the members are taken exactly as written, any difference in number formatting
  // between the hash input and the body would break the match.
  const std::string token = sha256_hex(
      raw_member(body, "mode") + "|" + raw_member(body, "Nx") + "|" + raw_member(body, "Ny") +
      "|" + raw_member(body, "Nz") + "|" + raw_member(body, "precision") + "|" +
      raw_member(body, "threads") + "|" + raw_member(body, "repeats") + "|" +
      raw_member(body, "time_avg_sec") + "|" + raw_member(body, "time_min_sec") + "|" +
      raw_member(body, "gflops_avg") + "|" + raw_member(body, "gflops_max") + "|" +
      raw_member(body, "total_flops") + "|" + fingerprint);
  EXPECT_EQ(raw_member(body, "token"), "sha256:" + token);
}

TEST(EndToEndSlow, CacheRunLoadLatencyRisesFromL1ToMainMemory) {
  const ProgramRun r = run({"--mode=cache", "--output=json", "--repeats=2"}, "", "", 240);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // Four levels are expected; the test reads index 0 as the first cache and index 3 as main
  // memory.
  ASSERT_EQ(doc["levels"].size(), 4u);
  const auto& l1 = doc["levels"][0]["latency"];
  const auto& ram = doc["levels"][3]["latency"];
  ASSERT_TRUE(l1.is_object()) << r.out;
  ASSERT_TRUE(ram.is_object()) << r.out;
  // A load served by the core's own first cache waits less than one from main memory on
  // every machine; nothing finer holds on a shared one.
  EXPECT_GT(l1["ns"].get<double>(), 0.0);
  EXPECT_LT(l1["ns"].get<double>(), ram["ns"].get<double>());
  if (ram["page_local"].is_object()) {  // null where that buffer could not be had
    EXPECT_LT(l1["ns"].get<double>(), ram["page_local"]["ns"].get<double>());
  }
}

TEST(EndToEndSlow, RefusedSubmissionIsReportedAndTheRunStillSucceeds) {
  LoopbackServer server(http_reply(409, "Conflict", R"({"error": "duplicate result"})"));
  // "yes" counts as consent here and the blank line gives Anonymous. The 409 body's error text is
  // what the program must print after "Failed!".
  const ProgramRun r = run({"--mode=mem"}, "yes\n\n", server.base_url(), 120);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Submitting results as \"Anonymous\"... Failed!\n"
                              "Error: duplicate result\n"))
      << r.out;
}

TEST(FullSuite, AnswersThatEndTheSuiteEarly) {
  struct Case {
    std::string input;
    std::string tail;
  };
  // Empty input leaves the output ending at the question, with no cancellation line. "n", a blank
  // line and "yES" all cancel the suite and still exit 0.
  const Case cases[] = {
      {"", "Do you want to run the benchmark? (y/n): "},
      {"n\n", "Do you want to run the benchmark? (y/n): Benchmark cancelled.\n"},
      {"yES\n", "Do you want to run the benchmark? (y/n): Benchmark cancelled.\n"},
      {"\n", "Do you want to run the benchmark? (y/n): Benchmark cancelled.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    const ProgramRun r = run({}, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
  }
}

TEST(FullSuite, MissingSocketEndsAfterTheSystemReport) {
  const std::string sockets = std::to_string(socket_count());
  // The socket is checked after the system report, since OS Version is printed, but before the
  // first of the three steps.
  const ProgramRun r = run({"--socket=" + sockets}, "y\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Socket " + sockets + " does not exist. System has " + sockets +
                       " socket(s).\n");
  EXPECT_TRUE(contains(r.out, "OS Version: "));
  EXPECT_FALSE(contains(r.out, "[1/3]"));
}

TEST(EndToEndSlow, FullSuiteSubmitsBothResultsUnderOneSession) {
  // The first submission is stored, the second meets a server failure.
  LoopbackServer server(
      {http_reply(201, "Created", R"({"id": "5e1"})"), http_reply(503, "Busy", "")});
  // The answers are: start yes, consent yes, then a nickname whose surrounding blanks must be
  // trimmed to "suite nick". The server answers the first request with 201 and the second with
  // 503.
  const ProgramRun r = run({}, "y\ny\n  suite nick \n", server.base_url(), 280);
  // Asked, not --submit: the outcome never changes the exit code.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "[3/3] Running precision comparison benchmark..."));
  EXPECT_TRUE(contains(r.out, "|  Single-Thread Score      |"));
  // The result page is the base address followed by /results/ and the returned id.
  EXPECT_TRUE(contains(r.out,
                       "Submitting compute results as \"suite nick\"... Done!\n"
                       "Result page: " +
                           server.base_url() +
                           "/results/5e1\n"
                           "Submitting precision results as \"suite nick\"... Failed!\n"))
      << r.out;
  // The 503 reply is turned into a retry message on standard error, while standard output shows
  // only "Failed!".
  EXPECT_TRUE(contains(r.err, "Error: submission to " + server.base_url() +
                                  " failed: Server error, please try again later\n"))
      << r.err;
  const auto requests = server.wait_for_requests(2, std::chrono::milliseconds(1000));
  ASSERT_EQ(requests.size(), 2u);
  // The requests arrive in the order of the suite: compute first, then the precision comparison.
  const auto compute = nlohmann::json::parse(requests[0].substr(requests[0].find("\r\n\r\n") + 4));
  const auto precision =
      nlohmann::json::parse(requests[1].substr(requests[1].find("\r\n\r\n") + 4));
  EXPECT_EQ(compute["benchmark"]["mode"], "compute");
  EXPECT_EQ(precision["benchmark"]["mode"], "precision_all");
  // Both submissions of one suite run must share a session identifier.
  ASSERT_TRUE(compute.contains("session_id"));
  EXPECT_EQ(compute["session_id"], precision["session_id"]);
  EXPECT_EQ(precision["results"]["precision_results"].size(), 5u);
}

// A fleet's run: no questions, and a submission that did not arrive fails the run.
TEST(EndToEndSlow, FullSuiteUnderSubmitFailsWhenTheServerIsGone) {
  // The discard port: nothing listens there on a test machine.
  const std::string url = "http://127.0.0.1:9";
  const ProgramRun r = run({"--submit", "--nickname=node07", "--results-url=" + url}, "", "", 280);
  // Under --submit, a failed submission turns into exit code 4, unlike the asked case above, where
  // the exit code stays 0.
  EXPECT_EQ(r.exit_code, 4) << r.err;
  // The start question answers itself; the others are not asked.
  EXPECT_TRUE(contains(r.out, "Do you want to run the benchmark? (y/n): yes\n"));
  EXPECT_FALSE(contains(r.out, "Would you like to submit"));
  EXPECT_FALSE(contains(r.out, "Enter your nickname"));
  EXPECT_TRUE(contains(r.out,
                       "Submitting compute results as \"node07\"... Failed!\n"
                       "Submitting precision results as \"node07\"... Failed!\n"))
      << r.out;
  // Each of the two submissions reports its own failure, so the line must appear twice in a row.
  const std::string failure =
      "Error: submission to " + url + " failed: Failed to connect to server\n";
  EXPECT_TRUE(contains(r.err, failure + failure)) << r.err;
}

}  // namespace
}  // namespace vantorel
