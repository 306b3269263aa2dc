// Whatever a server sends, interpreting it never throws, success means status 201, and a
// failure always has a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "submit/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view response(reinterpret_cast<const char*>(data), size);
  const vantorel::SubmissionResult result = vantorel::interpret_response(response);
  if (result.success) {
    if (response.size() < 12 || response.substr(9, 3) != "201") std::abort();
    if (!result.error.empty()) std::abort();
  } else if (result.error.empty()) {
    // A refusal whose "error" member is an empty text is the one failure without a message.
    if (response.size() < 12 || response[9] != '4') std::abort();
  }
  for (const char ch : result.result_id + result.error) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  return 0;
}
