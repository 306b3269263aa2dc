#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "server/storage.hpp"

namespace vantorel {

// The outcome of checking one submitted document. On success `status` is 0 and `result`
// holds every column but id, received_at_ms and client_address; otherwise `status` is the
// HTTP status to answer (400 malformed or mistyped, 422 digests or scores that do not agree,
// or figures beyond the bounds of screen_document) and `error` the text of the answer's
// "error" member.
struct Verification {
  int status = 0;
  std::string error;
  StoredResult result;
};

// Nesting deeper than this is refused before any member is looked at.
inline constexpr int kMaxJsonDepth = 16;

// Parses and checks a compute, precision or single-run document: required members and their
// types, ranges, the hardware fingerprint and the token recomputed from the document's own
// number texts, the compute scores against the submitted GFLOPS, and then the figures
// against what a real machine reaches (screen_document). A cache result may carry its four
// levels in "cache_levels" (a document without them is accepted as before); their rates
// must follow from their sizes and times, and L1 must repeat the results member.
// `result.bandwidth_gbs` is the RAM level's rate of such a document and, for a mem-mode
// document, the bandwidth that its grid, element type, operations and time give.
Verification verify_submission(std::string_view body);

// Whether a compute score (100 x GFLOPS truncated, computed by the client from its unrounded
// rate) agrees with the rate's 9-decimal text, read as `gflops`.
bool score_follows_from_gflops(std::int64_t score, double gflops);

}  // namespace vantorel
