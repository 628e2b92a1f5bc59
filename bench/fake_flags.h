// Command-line flags of the bench fakes: every flag takes a whole number that is not negative, as the
// next argument ("--delay-ms 20").
#pragma once

#include <charconv>
#include <climits>
#include <initializer_list>
#include <string_view>

namespace tamlo::bench {

struct IntFlag {
  std::string_view name;
  int* value;
  int max = INT_MAX;
};

inline bool parseCount(std::string_view text, int max, int& out) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) return false;
  out = value;
  return true;
}

// False on an unknown flag, a missing value or a value out of range; the caller prints its usage.
inline bool parseFlags(int argc, char** argv, std::initializer_list<IntFlag> flags) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string_view name = argv[i];
    bool known = false;
    for (const IntFlag& flag : flags) {
      if (flag.name != name) continue;
      if (!parseCount(argv[i + 1], flag.max, *flag.value)) return false;
      known = true;
      break;
    }
    if (!known) return false;
  }
  return true;
}

}  // namespace tamlo::bench
