#include "cmd_update/release_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamlo::update {
namespace {

TEST(AcceptedVersion, Table) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"v0.5.2", true}, {"0.5.2", true},      {"v0.5.2-rc1", true}, {"1.2+build.7", true}, {"v1.2.3-4-gabc", true},
      {"1", false},     {"v1", false},        {"", false},          {"1.", false},         {"v0.5.2 ", false},
      {"1.2_3", false}, {"<html>1.2", false}, {"V1.2", false},      {"1.2\n", false},      {"vv1.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAcceptedVersion(c.text), c.accepted) << c.text;
}

TEST(ReleaseOrder, Table) {
  using Order = std::optional<std::vector<int64_t>>;
  const struct {
    std::string text;
    Order order;
  } cases[] = {
      {"v1.2.3", std::vector<int64_t>{1, 2, 3, 0}},
      {"v1.2.3-4-gabc123", std::vector<int64_t>{1, 2, 3, 4}},
      {"1", std::vector<int64_t>{1, 0}},
      {"007.10", std::vector<int64_t>{7, 10, 0}},
      {"9223372036854775807.0", std::vector<int64_t>{INT64_MAX, 0, 0}},
      {"9223372036854775808.0", std::nullopt},  // beyond a signed 64-bit integer
      {"1.2-99999999999999999999-gab", std::nullopt},
      {"v0.5.2-rc1", std::nullopt},
      {"v1.2.3-4-gABC", std::nullopt},  // the hash is lower-case hexadecimal
      {"v1.2.3-4-g", std::nullopt},
      {"v1.2.3-gabc", std::nullopt},
      {"1..2", std::nullopt},
      {"v", std::nullopt},
      {"", std::nullopt},
      {"dev", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(releaseOrder(c.text), c.order) << c.text;
}

TEST(CompareReleases, Table) {
  const struct {
    std::string left, right;
    int order;
    bool orderable;
  } cases[] = {
      {"v0.5.2", "0.5.2", 0, true},
      {"v1.2", "1.2.0", 0, true},
      {"1.2.0", "v1.2", 0, true},
      {"v0.5.2", "v0.6.0", -1, true},
      {"v0.6.0", "v0.5.2", 1, true},
      {"v0.5.2", "v0.5.10", -1, true},  // numbers, not text
      {"v0.5.2-3-g1a2b3c4", "v0.5.2", 1, true},
      {"v0.5.2", "v0.5.2-3-g1a2b3c4", -1, true},
      {"v0.5.2-3-g1a2b3c4", "v0.5.2-3-gffffff", 0, true},  // the hash plays no part
      {"v0.5.1-9-gabc", "v0.5.2", -1, true},               // components decide before the commit count
      {"v1.2.0.1", "v1.2", 1, true},
      {"v0.5.2", "v0.5.2-rc1", 0, false},
      {"dev", "v0.5.2", 0, false},
  };
  for (const auto& c : cases) {
    const Comparison got = compareReleases(c.left, c.right);
    EXPECT_EQ(got.orderable, c.orderable) << c.left << " vs " << c.right;
    EXPECT_EQ(got.order, c.order) << c.left << " vs " << c.right;
  }
}

}  // namespace
}  // namespace tamlo::update
