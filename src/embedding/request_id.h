// The identifier a gRPC embedding call carries in its request: the current Unix time in nanoseconds,
// lower-case hexadecimal, so a server log line can be matched to the client's moment of sending.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

namespace tamlo::embedding {

inline std::string requestIdFor(int64_t unixNanos) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, unixNanos, 16);
  return std::string(buf, r.ptr);
}

inline std::string newRequestId() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return requestIdFor(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace tamlo::embedding
