// What every fuzz target shares: the input as text or as parts, and the way a broken property ends the
// run. A property that fails aborts, so libFuzzer keeps the input as a crash like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The input cut at every `separator`: argument vectors and multi-part inputs are written this way in the
// corpus, so a seed stays readable and the fuzzer can add, drop and swap parts.
inline std::vector<std::string> splitInput(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

inline void check(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  std::abort();
}

}  // namespace tamlo::fuzz
