// The shortest decimal that reads back as a given float32, found directly from the binary value.
// Vector components are written by the hundreds of thousands per document, and this is several times
// cheaper than going through general-purpose formatting and re-parsing its text.
#pragma once

#include <cstdint>

namespace tamlo {

struct ShortestDecimal {
  uint32_t digits;  // no trailing zeros; 0 only for zero
  int exponent;     // the value is digits x 10^exponent
};

// For finite values; the sign is ignored. Among the shortest candidates the one nearest the exact binary
// value is chosen, ties to an even last digit, so the result is the same as std::to_chars gives.
ShortestDecimal shortestDecimal(float v);

}  // namespace tamlo
