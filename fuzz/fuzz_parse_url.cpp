// An accepted URL always yields a usable host, port and path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "submit/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  vantorel::ParsedUrl parsed;
  // Refused inputs end the run; every check below applies only to URLs the parser accepted.
  if (!vantorel::parse_url(url, parsed)) return 0;
  // An accepted URL must be longer than two bytes and contain "://".
  if (url.size() <= 2 || url.find("://") == std::string::npos) std::abort();
  if (parsed.port < 1 || parsed.port > 65535) std::abort();
  if (parsed.path.empty() || parsed.path.front() != '/') std::abort();
  // Host and path may hold no control byte below 0x20 and no DEL (0x7F).
  for (const char ch : parsed.host + parsed.path) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  return 0;
}
