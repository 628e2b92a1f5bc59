// SHA-256 and HMAC-SHA-256 over OpenSSL, for request signing and file fingerprints.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::crypto {

// The 32-byte digest.
std::string sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
// The 32-byte HMAC-SHA-256 of `data` under `key`.
std::string hmacSHA256(std::string_view key, std::string_view data);
// Bytes as lower-case hexadecimal, two digits each.
std::string lowerHex(std::string_view bytes);

}  // namespace tamlo::crypto
