/*
 * Picks the results server's base URL: the explicit option first, then the VANTOREL_RESULTS_URL
 * variable, then a build-time host on port 8080.
 */
#include "submit/results_url.hpp"

#include <cstdlib>

#ifndef VANTOREL_RESULTS_HOST
#define VANTOREL_RESULTS_HOST "127.0.0.1"
#endif

namespace vantorel {

std::string builtin_results_server_url() {
  return std::string("http://") + VANTOREL_RESULTS_HOST + ":8080";
}

std::string results_server_url() {
  const char* configured = std::getenv("VANTOREL_RESULTS_URL");
  // An empty variable counts as unset.
  if (configured != nullptr && *configured != '\0') return configured;
  return builtin_results_server_url();
}

std::string results_server_url(const std::string& configured) {
  return configured.empty() ? results_server_url() : configured;
}

}  // namespace vantorel
