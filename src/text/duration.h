// Durations for people, in unit notation: 0s, 850ms, 1.5s, 2m3.456s, 1h0m0s, 1.234µs, 12ns.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tamlo {

std::string formatDuration(std::chrono::nanoseconds d);

// Whole milliseconds, truncated toward zero.
inline int64_t wholeMillis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace tamlo
