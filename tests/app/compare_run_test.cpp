/*
 * Tests --compare and --fail-below by running the program end to end, and calls its parsing and
 * URL helpers directly. The end-to-end tests start from a short mem run through run(), write
 * baselines into a temporary Folder, and check exit codes and substrings of both output streams.
 * The parsing tests call parse_command_line in process. A loopback port that is bound but never
 * listened on gives a server address where every connection is refused.
 */
#include "app/compare_run.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/sequences.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using testing::ProgramOptions;
using testing::ProgramRun;
using testing::run_vantorel;

// A mem run of a small grid with short timing: a fraction of a second.
const std::vector<std::string> kShortMem = {"--mode=mem",  "--size=32x32x32", "--time=0.02",
                                            "--repeats=1", "--no-warmup",     "--no-submit"};

// Extra options follow the short mem options, so a later option such as --mode=stencil overrides
// the earlier mode, which one case below relies on. Each run is limited to a 60-second timeout.
ProgramRun run(std::vector<std::string> extra) {
  std::vector<std::string> args = kShortMem;
  args.insert(args.end(), extra.begin(), extra.end());
  ProgramOptions options;
  options.timeout_sec = 60;
  return run_vantorel(args, options);
}

class Folder {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder, so the pattern must be a writable
  // array.
  Folder() {
    char pattern[] = "/tmp/vantorel-compare-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  // Files are removed first because rmdir only removes an empty folder. files_ lists every file
  // that write() made.
  ~Folder() {
    for (const auto& file : files_) std::remove(file.c_str());
    ::rmdir(path_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string file = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, before the path is
    // handed to a run.
    std::ofstream(file) << text;
    files_.push_back(file);
    return file;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// `document` with every headline figure of a mem run multiplied by `factor`.
std::string scaled(const nlohmann::json& document, double factor) {
  // Only the three headline figures are scaled. Mode and precision stay the same, so the file is
  // still accepted as a baseline.
  nlohmann::json copy = document;
  copy["results"][0]["gflops_avg"] = document["results"][0]["gflops_avg"].get<double>() * factor;
  copy["results"][0]["mlups_avg"] = document["results"][0]["mlups_avg"].get<double>() * factor;
  copy["measured"]["bandwidth_gbs"] = document["measured"]["bandwidth_gbs"].get<double>() * factor;
  return copy.dump(2);
}

// The program end to end with a baseline of its own writing: the report, then the table or
// the member; --fail-below decides the exit code; a wrong file stops the run before it
// measures.
TEST(CompareOption, BaselineFilesEndToEnd) {
  Folder folder;
  const ProgramRun first = run({"--output=json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const nlohmann::json document = nlohmann::json::parse(first.out);
  const std::string same = folder.write("same.json", first.out);
  // A baseline at 0.001 of the figures makes this run look 1000 times faster, so even
  // --fail-below=90 passes. At 1000 times the figures, this run reaches 0.1% of the baseline and
  // falls below any threshold.
  const std::string slower = folder.write("slower.json", scaled(document, 0.001));
  const std::string faster = folder.write("faster.json", scaled(document, 1000.0));
  // Keeps the first third of a valid document, which must be reported as truncated.
  const std::string cut = folder.write("cut.json", first.out.substr(0, first.out.size() / 3));
  // Keeps the same figures but marks the baseline as measured in fp16, which a float run must
  // refuse.
  const std::string fp16 = folder.write("fp16.json", [&] {
    nlohmann::json copy = document;
    copy["measured"]["precision"] = "fp16";
    return copy.dump();
  }());

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  };
  // An empty expected string always matches, since find("") returns 0, so it places no check on
  // that stream. Without --fail-below, a figure below 90% is marked but the exit code stays 0.
  const std::vector<Case> cases = {
      {{"--compare=" + same, "--quiet"}, 0, "Comparison with baseline " + same, ""},
      {{"--compare=" + slower, "--fail-below=90", "--quiet"}, 0, "MLUP/s", ""},
      {{"--compare=" + faster, "--quiet"}, 0, "< below 90.0%", ""},
      {{"--compare=" + faster, "--fail-below=50", "--quiet"},
       kExitBelowBaseline,
       "< below 50.0%",
       "Error: a figure is below 50.0% of the baseline"},
      {{"--compare=" + faster, "--fail-below=50", "--output=json"},
       kExitBelowBaseline,
       "\"comparison_with\"",
       ""},
      {{"--compare=" + faster, "--output=csv"}, 0, "precision,", "Comparison with baseline"},
      {{"--compare=" + cut}, 1, "", "Error: baseline " + cut + " is truncated"},
      {{"--compare=" + fp16}, 1, "", "holds a mem (fp16) run; this run is mem (float)"},
      {{"--mode=stencil", "--compare=" + same},
       1,
       "",
       "holds a mem (float) run; this run is stencil (float)"},
      {{"--compare=" + same + ".missing"}, 1, "", "cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.exit_code == 1) {
      // Refused before the measurement: the report never started.
      EXPECT_EQ(r.out.find("CPU BENCHMARK RESULTS"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Warming up"), std::string::npos) << r.out;
    }
  }

  // The JSON document stays this program's own: it compares again as a baseline.
  const ProgramRun with_member = run({"--compare=" + same, "--output=json"});
  ASSERT_EQ(with_member.exit_code, 0) << with_member.err;
  const auto extended = nlohmann::json::parse(with_member.out);
  // The member names its source and holds three compared figures.
  EXPECT_EQ(extended["comparison_with"]["source"], "file");
  EXPECT_EQ(extended["comparison_with"]["figures"].size(), 3u);
  const std::string again = folder.write("again.json", with_member.out);
  // A document that already contains "comparison_with" is still accepted as a baseline.
  EXPECT_EQ(run({"--compare=" + again, "--quiet"}).exit_code, 0);
}

// Without --fail-below a failed comparison is only a warning. With it, a run that could not
// compare exits as below the baseline.
TEST(CompareOption, UnreachableServerWarnsAndKeepsTheExitCodeUnlessFailBelow) {
  // A loopback port that is bound but never listened on: every connection is refused.
  const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads back
  // which one it chose.
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const ProgramRun plain = run({"--compare=server", "--results-url=" + url, "--quiet"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.out.find("CPU BENCHMARK RESULTS"), std::string::npos);
  EXPECT_EQ(plain.out.find("Comparison with"), std::string::npos) << plain.out;
  EXPECT_NE(plain.err.find("Warning: no comparison with the results server"), std::string::npos)
      << plain.err;

  const ProgramRun strict =
      run({"--compare=server", "--results-url=" + url, "--fail-below=90", "--quiet"});
  EXPECT_EQ(strict.exit_code, kExitBelowBaseline) << strict.err;
  EXPECT_NE(strict.err.find("Warning: no comparison"), std::string::npos) << strict.err;
  ::close(bound);
}

// Each case is parsed in process and must give an invalid config with exactly this message.
TEST(CompareOption, RefusedValuesAndCombinations) {
  struct Case {
    std::vector<const char*> args;
    std::string message;
  };
  // Zero and nan fail the percentage range check, while a word fails std::stod, and that error's
  // text appears in the message.
  const Case cases[] = {
      {{"--mode=mem", "--compare="},
       "Error parsing argument '--compare=': Expected a file name or \"server\""},
      {{"--mode=mem", "--compare=server", "--fail-below=0"},
       "Error parsing argument '--fail-below=0': The percentage must be greater than 0 and at "
       "most 1000"},
      {{"--mode=mem", "--compare=server", "--fail-below=nan"},
       "Error parsing argument '--fail-below=nan': The percentage must be greater than 0 and at "
       "most 1000"},
      {{"--mode=mem", "--compare=server", "--fail-below=ninety"},
       "Error parsing argument '--fail-below=ninety': invalid stod argument"},
      {{"--mode=mem", "--fail-below=90"}, "--fail-below needs --compare=FILE or --compare=server"},
      {{"--compare=server"}, "--compare needs a single run: add --mode=MODE or --precision=all"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"vantorel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.back());
    const BenchConfig config = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_FALSE(config.valid);
    EXPECT_EQ(config.error_message, c.message);
  }
  // --precision=all counts as a single run for --compare, and a fractional percentage is kept as
  // given.
  const char* accepted[] = {"vantorel", "--precision=all", "--compare=server", "--fail-below=92.5"};
  const BenchConfig config = parse_command_line(4, accepted);
  EXPECT_TRUE(config.valid) << config.error_message;
  EXPECT_EQ(config.compare, "server");
  EXPECT_EQ(config.fail_below, 92.5);
}

TEST(ModelSummaryTarget, EncodesTheModelAsOnePathSegment) {
  // Vendor and model are trimmed. Spaces, parentheses, '@' and '/' in the model are
  // percent-encoded while letters, digits and '.' are kept, so the model stays one path segment.
  EXPECT_EQ(model_summary_target(" GenuineIntel", "  Intel(R) Core(TM) i7 @ 2.60GHz / x  ",
                                 RunKind{"mem", "float"}, 8),
            "/api/cpus/GenuineIntel/Intel%28R%29%20Core%28TM%29%20i7%20%40%202.60GHz%20%2F%20x/"
            "summary?kind=mem&precision=float&threads=8");
  // A kind with an empty precision leaves the precision parameter out of the query.
  EXPECT_EQ(model_summary_target("AuthenticAMD", "AMD EPYC", RunKind{"compute", ""}, 64),
            "/api/cpus/AuthenticAMD/AMD%20EPYC/summary?kind=compute&threads=64");
}

TEST(RunKindOf, FollowsTheOptions) {
  struct Case {
    std::vector<const char*> args;
    RunKind kind;
  };
  // Compute and cache runs report no precision whatever --precision says, a precision name is
  // lower-cased, and stencil without --precision gets float.
  const Case cases[] = {
      {{"vantorel", "--mode=compute", "--precision=fp16"}, {"compute", ""}},
      {{"vantorel", "--mode=cache"}, {"cache", ""}},
      {{"vantorel", "--precision=all"}, {"precision_all", ""}},
      {{"vantorel", "--mode=matmul3d", "--precision=INT8"}, {"matmul3d", "int8"}},
      {{"vantorel", "--mode=stencil"}, {"stencil", "float"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const BenchConfig config = parse_command_line(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(run_kind_of(config), c.kind);
  }
}

}  // namespace
}  // namespace vantorel
