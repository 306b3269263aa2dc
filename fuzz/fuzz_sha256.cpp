// Differential check of our SHA-256 against OpenSSL's.
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "submit/sha256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The whole input is hashed in one call to give the reference digest.
  SHA256(data, size, digest);
  std::string expected;
  char hex[3];
  // Each of the 32 digest bytes becomes two lowercase hex digits, so sha256_hex must return
  // exactly these 64 characters, case included; hex holds two digits plus the terminator.
  for (const unsigned char byte : digest) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    expected += hex;
  }
  const std::string actual =
      vantorel::sha256_hex(std::string_view(reinterpret_cast<const char*>(data), size));
  if (actual != expected) std::abort();
  return 0;
}
