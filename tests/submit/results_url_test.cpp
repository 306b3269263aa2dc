/*
 * Tests how the results server address is chosen. The built-in address must parse as plain HTTP on
 * port 8080 with path "/", and the environment variable replaces it only when it is set to a
 * non-empty value. The environment test saves any existing value first and restores or unsets it
 * at the end, so later tests in the same process see the variable unchanged.
 */
#include "submit/results_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "submit/http_client.hpp"

namespace vantorel {
namespace {

TEST(ResultsServerUrl, BuiltInUrlIsHttpOnPort8080) {
  ParsedUrl parsed;
  const std::string url = builtin_results_server_url();
  ASSERT_TRUE(parse_url(url, parsed)) << url;
  // rfind with start position 0 only tests whether the string begins with the prefix.
  EXPECT_EQ(url.rfind("http://", 0), 0u);
  EXPECT_FALSE(parsed.host.empty());
  EXPECT_EQ(parsed.port, 8080);
  EXPECT_EQ(parsed.path, "/");
}

TEST(ResultsServerUrl, EnvironmentOverridesWhenNotEmpty) {
  const char* previous = std::getenv("VANTOREL_RESULTS_URL");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::string url;
  };
  const Case cases[] = {
      {"unset", std::nullopt, builtin_results_server_url()},
      {"empty", "", builtin_results_server_url()},
      {"self-hosted", "http://10.0.0.5:9000/bench", "http://10.0.0.5:9000/bench"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ::setenv("VANTOREL_RESULTS_URL", c.value->c_str(), 1);
    } else {
      ::unsetenv("VANTOREL_RESULTS_URL");
    }
    EXPECT_EQ(results_server_url(), c.url);
  }
  if (saved) {
    ::setenv("VANTOREL_RESULTS_URL", saved->c_str(), 1);
  } else {
    ::unsetenv("VANTOREL_RESULTS_URL");
  }
}

}  // namespace
}  // namespace vantorel
