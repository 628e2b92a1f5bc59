#include "cmd_update/release_order.h"

#include <algorithm>
#include <charconv>
#include <regex>
#include <string>

namespace tamlo::update {

namespace {

const std::regex& acceptedPattern() {
  static const std::regex kPattern(R"(^v?[0-9]+(\.[0-9]+)+[0-9A-Za-z.+-]*$)");
  return kPattern;
}

const std::regex& orderablePattern() {
  static const std::regex kPattern(R"(^v?([0-9]+(?:\.[0-9]+)*)(?:-([0-9]+)-g[0-9a-f]+)?$)");
  return kPattern;
}

std::optional<int64_t> toInteger(std::string_view digits) {
  if (digits.empty()) return 0;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

int sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

bool isAcceptedVersion(std::string_view text) { return std::regex_match(text.begin(), text.end(), acceptedPattern()); }

std::optional<std::vector<int64_t>> releaseOrder(std::string_view version) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(version.begin(), version.end(), match, orderablePattern())) return std::nullopt;

  std::vector<int64_t> order;
  const std::string components = match[1].str();
  std::string_view rest = components;
  while (true) {
    const size_t dot = rest.find('.');
    std::optional<int64_t> n = toInteger(rest.substr(0, dot));
    if (!n) return std::nullopt;
    order.push_back(*n);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  std::optional<int64_t> commits = toInteger(match[2].matched ? match[2].str() : std::string());
  if (!commits) return std::nullopt;
  order.push_back(*commits);
  return order;
}

Comparison compareReleases(std::string_view left, std::string_view right) {
  const std::optional<std::vector<int64_t>> a = releaseOrder(left);
  const std::optional<std::vector<int64_t>> b = releaseOrder(right);
  if (!a || !b) return Comparison{0, false};

  // Every list ends with the commit count; the numeric components come before it.
  const size_t componentsA = a->size() - 1;
  const size_t componentsB = b->size() - 1;
  for (size_t i = 0; i < std::max(componentsA, componentsB); ++i) {
    const int64_t x = i < componentsA ? (*a)[i] : 0;
    const int64_t y = i < componentsB ? (*b)[i] : 0;
    if (x != y) return Comparison{sign(x, y), true};
  }
  return Comparison{sign(a->back(), b->back()), true};
}

}  // namespace tamlo::update
