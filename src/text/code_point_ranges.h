// Sets of characters written as sorted tables of inclusive ranges, the form every character class of the
// text routines takes (wide, zero-width, not printable), looked up one way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tamlo {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Whether `r` falls in one of `ranges`, which are sorted and do not overlap.
template <std::size_t N>
constexpr bool inRanges(const CodePointRange (&ranges)[N], char32_t r) {
  const auto* after = std::upper_bound(std::begin(ranges), std::end(ranges), r,
                                       [](char32_t v, const CodePointRange& range) { return v < range.first; });
  return after != std::begin(ranges) && r <= std::prev(after)->last;
}

}  // namespace tamlo
