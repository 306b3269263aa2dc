/*
 * Exercises the client side of submission: the consent and nickname prompts, the interactive flows
 * that ask, post and report, the choice of stream for questions, the result-page URL and the
 * silent direct posts. Each case runs against a LoopbackServer started with one scripted HTTP
 * reply. The test then reads the text written to string streams and the raw requests the server
 * recorded, parsing the JSON body after the headers to see which nickname was sent. Where the
 * answers rule out a submission, the server must have recorded no request.
 */
#include "submit/dialogue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "submit/loopback_server.hpp"

namespace vantorel {
namespace {

using testing::http_reply;
using testing::LoopbackServer;
using namespace std::chrono_literals;

// Starts with a newline and ends without one; every consent case expects exactly this text,
// whatever the answer.
constexpr const char* kConsentQuestion =
    "\nWould you like to submit your results to the benchmark server? (y/n): ";
constexpr const char* kNicknameQuestion = "Enter your nickname (press Enter for Anonymous): ";

// `expected` with every "<url>" replaced by the base URL of the server that answered.
std::string with_url(std::string expected, const std::string& url) {
  // Searching again from the start after each replacement handles any number of placeholders; 5 is
  // the length of "<url>".
  for (auto at = expected.find("<url>"); at != std::string::npos; at = expected.find("<url>")) {
    expected.replace(at, 5, url);
  }
  return expected;
}

TEST(PromptSubmit, AcceptsOnlyTheYesForms) {
  struct Case {
    std::string input;
    bool yes;
  };
  // Accepted answers are y or yes in all lower case, all upper case, or with only the first letter
  // capital, after trimming spaces, tabs and the carriage return of a CRLF line. Mixed case such
  // as YeS, inner spaces, a blank line and end of input all count as no. A final line without a
  // newline, such as YES, still counts.
  const Case cases[] = {
      {" yes \n", true}, {"y\n", true},    {"Y\r\n", true},   {"\tYes\t\n", true},
      {"YES", true},     {"YeS\n", false}, {"yES\n", false},  {"n\n", false},
      {"ok\n", false},   {"\n", false},    {"y es\n", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(prompt_submit(in, out), c.yes);
    EXPECT_EQ(out.str(), kConsentQuestion);
  }
}

TEST(PromptNickname, TrimsAndFallsBackToAnonymous) {
  struct Case {
    std::string input;
    std::string nickname;
  };
  // Surrounding whitespace is trimmed, while inner spaces and quotes are kept as typed. A blank
  // line, a whitespace-only line or end of input becomes Anonymous.
  const Case cases[] = {
      {"   fast box  \n", "fast box"},
      {"\n", "Anonymous"},
      {" \t \r\n", "Anonymous"},
      {"", "Anonymous"},
      {"a\"b\n", "a\"b"},
      {"last", "last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(prompt_nickname(in, out), c.nickname);
    EXPECT_EQ(out.str(), kNicknameQuestion);
  }
}

CpuInfo dialogue_cpu() {
  CpuInfo cpu;
  cpu.vendor = "AuthenticAMD";
  cpu.model = "Dialogue CPU";
  cpu.logical_cores = 2;
  cpu.physical_cores = 1;
  return cpu;
}

BenchConfig dialogue_config() {
  BenchConfig config;
  config.threads = 2;
  return config;
}

using Flow = std::function<bool(const std::string& url, std::istream&, std::ostream&)>;

bool compute_flow(const std::string& url, std::istream& in, std::ostream& out) {
  ComputeSubmission submission;
  submission.mt_threads = 2;
  // mt_threads matches the two threads of dialogue_config.
  return submit_compute_interactive(submission, dialogue_config(), dialogue_cpu(), url, in, out);
}

bool precision_flow(const std::string& url, std::istream& in, std::ostream& out) {
  PrecisionSubmission submission;
  submission.entries.resize(1);
  // One fp64 entry gives the payload a single precision result.
  submission.entries[0].precision = "fp64";
  return submit_precision_interactive(submission, dialogue_config(), dialogue_cpu(), url, in, out);
}

bool single_flow(const std::string& url, std::istream& in, std::ostream& out) {
  return submit_single_interactive(BenchResult{}, dialogue_config(), dialogue_cpu(), url, in, out);
}

TEST(InteractiveSubmission, AsksSubmitsAndReports) {
  const std::string both = std::string(kConsentQuestion) + kNicknameQuestion;
  struct Case {
    std::string name;
    Flow flow;
    std::string input;
    testing::ScriptedReply reply;
    bool submitted;
    std::string output;
    std::string sent_nickname;  // empty: nothing may reach the server
  };
  // Each kind words its submission line differently: results, compute results and precision
  // comparison results. The server's error member is printed as sent, while an empty 5xx body
  // gives the generic retry message. A 201 reply without an id prints an empty Result ID and no
  // page line. Declining, or reaching end of input at consent, stops before the nickname question.
  const Case cases[] = {
      {"single, accepted", single_flow, " yes \n\n", http_reply(201, "Created", R"({"id":"abc"})"),
       true,
       both + "Submitting results as \"Anonymous\"... Done!\nResult ID: abc\n"
              "Result page: <url>/results/abc\n",
       "Anonymous"},
      {"compute, refused", compute_flow, "y\nfast \"box\"\n",
       http_reply(409, "Conflict", R"({"error":"Rate limited"})"), false,
       both + "Submitting compute results as \"fast \"box\"\"... Failed!\nError: Rate limited\n",
       "fast \"box\""},
      {"precision, server error", precision_flow, "Y\n \t \n", http_reply(500, "Oops", ""), false,
       both + "Submitting precision comparison results as \"Anonymous\"... Failed!\n"
              "Error: Server error, please try again later\n",
       "Anonymous"},
      {"end of input at the nickname", precision_flow, "yes",
       http_reply(201, "Created", R"({"id":"p9"})"), true,
       both + "Submitting precision comparison results as \"Anonymous\"... Done!\n"
              "Result ID: p9\nResult page: <url>/results/p9\n",
       "Anonymous"},
      {"stored without an id: no page", single_flow, "y\n\n", http_reply(201, "Created", "{}"),
       true, both + "Submitting results as \"Anonymous\"... Done!\nResult ID: \n", "Anonymous"},
      {"YeS refuses", single_flow, "YeS\nname\n", http_reply(201, "Created", "{}"), false,
       kConsentQuestion, ""},
      {"end of input at consent", compute_flow, "", http_reply(201, "Created", "{}"), false,
       kConsentQuestion, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.reply);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(c.flow(server.base_url(), in, out), c.submitted);
    EXPECT_EQ(out.str(), with_url(c.output, server.base_url()));
    // An empty expected nickname marks the cases in which the flow must never reach the server.
    if (c.sent_nickname.empty()) {
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
    // Waits up to five seconds for the request to be recorded instead of reading the list at once.
    const auto requests = server.wait_for_requests(1, 5s);
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    // The JSON body starts after the blank line "\r\n\r\n" that ends the HTTP headers.
    const auto document = nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4));
    EXPECT_EQ(document["nickname"], c.sent_nickname);
  }
}

TEST(QuestionStream, TerminalUserWithRedirectedOutputIsAskedOnStandardError) {
  struct Case {
    bool stdin_terminal;
    bool stdout_terminal;
    bool on_stderr;
  };
  // Questions move to standard error only for a typing user whose standard output is redirected,
  // which keeps the prompts out of the redirected file. Piped answers get no prompts on standard
  // error.
  const Case cases[] = {
      {true, false, true},    // vantorel > out.txt, typed answers
      {true, true, false},    // an ordinary terminal session
      {false, false, false},  // printf 'y\nname\n' | vantorel > out.txt
      {false, true, false},   // answers piped in, report on the terminal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stdin_terminal) + std::to_string(c.stdout_terminal));
    EXPECT_EQ(questions_on_stderr(c.stdin_terminal, c.stdout_terminal), c.on_stderr);
  }
}

TEST(InteractiveSubmission, QuestionsAndOutcomeCanGoToSeparateStreams) {
  LoopbackServer server(http_reply(201, "Created", R"({"id":"q1"})"));
  std::istringstream in("y\nsplit\n");
  std::ostringstream ask;
  std::ostringstream out;
  std::ostringstream err;
  // This overload takes separate streams for the questions, the outcome and errors.
  EXPECT_TRUE(submit_single_interactive(BenchResult{}, dialogue_config(), dialogue_cpu(),
                                        server.base_url(), in, ask, out, err));
  EXPECT_EQ(ask.str(), std::string(kConsentQuestion) + kNicknameQuestion);
  EXPECT_EQ(out.str(),
            "Submitting results as \"split\"... Done!\nResult ID: q1\n"
            "Result page: " +
                server.base_url() + "/results/q1\n");
  // A successful submission writes nothing to the error stream.
  EXPECT_EQ(err.str(), "");
}

TEST(InteractiveSubmission, CommandLineAnswersReplaceTheQuestionsTheyCover) {
  struct Case {
    std::string name;
    SubmitChoice choice;
    std::string nickname;
    std::string input;
    testing::ScriptedReply reply;
    bool submitted;
    std::string output;
    std::string error;          // the separate error stream
    std::string sent_nickname;  // empty: nothing may reach the server
  };
  const auto stored = http_reply(201, "Created", R"({"id":"id1"})");
  // With SubmitChoice::Yes no question is asked, and the configured nickname is trimmed or becomes
  // Anonymous when empty. A failure then prints Failed! on the outcome stream and, on the error
  // stream, a line naming the server URL. With Ask and a configured nickname only consent is
  // asked, and a failure reason stays on the outcome stream. With No the flow prints nothing,
  // sends nothing and ignores the input.
  const Case cases[] = {
      {"--submit --nickname", SubmitChoice::Yes, " fleet-7 ", "", stored, true,
       "Submitting results as \"fleet-7\"... Done!\nResult ID: id1\n"
       "Result page: <url>/results/id1\n",
       "", "fleet-7"},
      {"--submit alone", SubmitChoice::Yes, "", "", stored, true,
       "Submitting results as \"Anonymous\"... Done!\nResult ID: id1\n"
       "Result page: <url>/results/id1\n",
       "", "Anonymous"},
      // A failure the command line asked for names the server, on the error stream.
      {"--submit refused", SubmitChoice::Yes, "", "",
       http_reply(422, "Unprocessable", R"({"error":"implausible figures"})"), false,
       "Submitting results as \"Anonymous\"... Failed!\n",
       "Error: submission to <url> failed: implausible figures\n", "Anonymous"},
      {"--submit, server failure", SubmitChoice::Yes, "me", "", http_reply(503, "Busy", ""), false,
       "Submitting results as \"me\"... Failed!\n",
       "Error: submission to <url> failed: Server error, please try again later\n", "me"},
      {"asked, refused: the reason stays with the outcome", SubmitChoice::Ask, "me", "y\n",
       http_reply(409, "Conflict", R"({"error":"duplicate"})"), false,
       std::string(kConsentQuestion) + "Submitting results as \"me\"... Failed!\n"
                                       "Error: duplicate\n",
       "", "me"},
      {"--no-submit", SubmitChoice::No, "me", "yes\nname\n", stored, false, "", "", ""},
      {"--nickname asks consent only", SubmitChoice::Ask, "me", "y\n", stored, true,
       std::string(kConsentQuestion) + "Submitting results as \"me\"... Done!\n"
                                       "Result ID: id1\nResult page: <url>/results/id1\n",
       "", "me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.reply);
    BenchConfig config = dialogue_config();
    config.submit = c.choice;
    config.nickname = c.nickname;
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;
    // Passing `out` as both the question and the outcome stream keeps the consent question and the
    // report in one text, in the order written.
    EXPECT_EQ(submit_single_interactive(BenchResult{}, config, dialogue_cpu(), server.base_url(),
                                        in, out, out, err),
              c.submitted);
    EXPECT_EQ(out.str(), with_url(c.output, server.base_url()));
    EXPECT_EQ(err.str(), with_url(c.error, server.base_url()));
    if (c.sent_nickname.empty()) {
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
    const auto requests = server.wait_for_requests(1, 5s);
    ASSERT_EQ(requests.size(), 1u);
    const auto document =
        nlohmann::json::parse(requests[0].substr(requests[0].find("\r\n\r\n") + 4));
    EXPECT_EQ(document["nickname"], c.sent_nickname);
  }
}

TEST(ResultPage, UnderTheBaseUrlWithoutItsTrailingSlashes) {
  struct Case {
    std::string base;
    std::string page;
  };
  // Every trailing slash is stripped before /results/<id> is appended, so a base ending in "//"
  // still yields a single separator.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/results/9f2c"},
      {"http://bench-lb:8080/", "http://bench-lb:8080/results/9f2c"},
      {"http://lab/vantorel//", "http://lab/vantorel/results/9f2c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(result_page_url(c.base, "9f2c"), c.page);
  }
}

TEST(DirectSubmission, ReturnsTheOutcomeAndPrintsNothing) {
  struct Case {
    std::string name;
    testing::ScriptedReply reply;
    bool precision;
    bool submitted;
    std::string result_id;
    std::string error;
  };
  const Case cases[] = {
      {"compute stored", http_reply(201, "Created", R"({"id":"c"})"), false, true, "c", ""},
      {"compute refused", http_reply(409, "Conflict", R"({"error":"no"})"), false, false, "", "no"},
      {"precision stored", http_reply(201, "Created", R"({"id":"p"})"), true, true, "p", ""},
      {"precision failed", http_reply(503, "Busy", ""), true, false, "",
       "Server error, please try again later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.reply);
    std::ostringstream captured;
    // Both standard streams are pointed at one buffer to prove that the direct calls print
    // nothing. They are restored before the checks so that failure output is not swallowed.
    std::streambuf* const saved_out = std::cout.rdbuf(captured.rdbuf());
    std::streambuf* const saved_err = std::cerr.rdbuf(captured.rdbuf());
    // An empty nickname is passed, and the request must carry Anonymous instead.
    const SubmissionResult result =
        c.precision ? post_precision_submission(PrecisionSubmission{}, dialogue_config(),
                                                dialogue_cpu(), "", server.base_url())
                    : post_compute_submission(ComputeSubmission{}, dialogue_config(),
                                              dialogue_cpu(), "", server.base_url());
    // The boolean form sends the same payload once more and agrees.
    const bool submitted = c.precision
                               ? submit_precision_direct(PrecisionSubmission{}, dialogue_config(),
                                                         dialogue_cpu(), "", server.base_url())
                               : submit_compute_direct(ComputeSubmission{}, dialogue_config(),
                                                       dialogue_cpu(), "", server.base_url());
    std::cout.rdbuf(saved_out);
    std::cerr.rdbuf(saved_err);
    EXPECT_EQ(result.success, c.submitted);
    EXPECT_EQ(result.result_id, c.result_id);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(submitted, c.submitted);
    EXPECT_EQ(captured.str(), "");
    // Each case posts twice, once through the call that returns the outcome and once through the
    // boolean one, and the two recorded requests must be byte-for-byte identical.
    const auto requests = server.wait_for_requests(2, 5s);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], requests[1]);
    const auto document =
        nlohmann::json::parse(requests[0].substr(requests[0].find("\r\n\r\n") + 4));
    EXPECT_EQ(document["nickname"], "Anonymous");
    // The payload's benchmark mode tells the kinds apart: precision_all for precision, compute for
    // compute.
    EXPECT_EQ(document["benchmark"]["mode"], c.precision ? "precision_all" : "compute");
  }
}

}  // namespace
}  // namespace vantorel
