// Any body either verifies with every column filled or is refused with a 400 or 422 and a
// message; nothing crashes, whatever the nesting, numbers or bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/verify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const vantorel::Verification outcome = vantorel::verify_submission(body);
  if (outcome.status == 0) {
    if (outcome.result.kind.empty() || outcome.result.token.size() != 64 ||
        outcome.result.document != body) {
      std::abort();
    }
  } else if ((outcome.status != 400 && outcome.status != 422) || outcome.error.empty()) {
    std::abort();
  }
  return 0;
}
