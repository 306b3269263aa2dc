#pragma once
#include <string>

namespace vantorel {

// The base URL built into the program: "http://" + the host chosen at build time + ":8080".
std::string builtin_results_server_url();

// The base URL submissions go to: VANTOREL_RESULTS_URL when it is set and not empty (a
// self-hosted server), else the built-in one.
std::string results_server_url();
// `configured` (the --results-url option) when not empty, else results_server_url().
std::string results_server_url(const std::string& configured);

}  // namespace vantorel
