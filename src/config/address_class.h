// What a target's address says about how to reach it: HTTP or gRPC, and for gRPC whether with TLS.
#pragma once

#include <string_view>

namespace tamlo::config {

// "http://" or "https://", lower case, byte for byte.
bool isHttpAddress(std::string_view address);
// Whether a gRPC address is dialled with TLS: plaintext only for literal loopback and private IPs.
bool targetUsesTLS(std::string_view address);

}  // namespace tamlo::config
