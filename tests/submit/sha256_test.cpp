/*
 * Checks the project's SHA-256 against fixed known digests and against OpenSSL for every message
 * length from 0 to 300 bytes. The OpenSSL digest is turned into lowercase hex, so it can be
 * compared as a plain string with sha256_hex.
 */
#include "submit/sha256.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

namespace vantorel {
namespace {

// Writes each digest byte as two lowercase hex digits, high nibble first; for example, byte 0xe3
// becomes 'e' then '3'.
std::string openssl_sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

TEST(Sha256, MatchesFipsVectors) {
  struct Case {
    std::string name;
    std::string message;
    std::string digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256_hex(c.message), c.digest);
  }
}

// Every length through several block boundaries, including the padding that spills into a
// second block (55, 56, 63, 64 bytes past a boundary), with all byte values in play.
TEST(Sha256, AgreesWithReferenceForEveryLengthUpTo300) {
  std::string message;
  for (std::size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(sha256_hex(message), openssl_sha256_hex(message));
    // A byte is appended after each check, so the message checked at step n is exactly n bytes
    // long; for example, step 0 appends 7 and step 1 appends (131 + 7) & 0xFF = 138.
    message += static_cast<char>((length * 131 + 7) & 0xFF);
  }
}

}  // namespace
}  // namespace vantorel
