// Release numbers: which texts count as a published version, and how two versions are ordered.
// v1.2.3 orders as 1, 2, 3, 0 and a build made 4 commits after that tag (v1.2.3-4-gabc123) as 1, 2, 3, 4;
// anything else, a release candidate for instance, cannot be ordered.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tamlo::update {

// An optional "v", at least two dot-separated numbers, then any run of letters, digits, ".", "+", "-".
bool isAcceptedVersion(std::string_view text);

// The numeric components followed by the commit count (0 without a -N-gHASH suffix), or nothing when the
// text is not orderable (including a component too large for a signed 64-bit integer).
std::optional<std::vector<int64_t>> releaseOrder(std::string_view version);

struct Comparison {
  int order = 0;  // -1, 0 or 1: left older, equal, newer
  bool orderable = false;
};

// Components compare as numbers, a missing one counting as 0 (1.2 equals 1.2.0); the commit count only
// breaks a tie.
Comparison compareReleases(std::string_view left, std::string_view right);

}  // namespace tamlo::update
