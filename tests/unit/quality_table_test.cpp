#include "cmd_quality/quality_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tamlo::quality {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string table(const std::vector<scoring::QualityQueryScore>& queries, double mean) {
  std::ostringstream out;
  printQualityTable(out, queries, mean);
  return out.str();
}

TEST(PrintQualityTable, Layout) {
  EXPECT_EQ(table({{"short", 0.5, {}}, {"a much longer query", 0.12345, {}}}, 0.31),
            "QUERY                NDCG@K\n"
            "short                0.500\n"
            "a much longer query  0.123\n"
            "\n"
            "mean nDCG@k: 0.310\n");
  EXPECT_EQ(table({{"q", 1, {}}}, 1), "QUERY  NDCG@K\nq      1.000\n\nmean nDCG@k: 1.000\n");
  EXPECT_EQ(table({}, 0), "QUERY  NDCG@K\n\nmean nDCG@k: 0.000\n");
}

TEST(PrintQualityTable, LongQueriesAreCutAndCountedInCharacters) {
  const std::string cut = repeat("é", 59) + "…";
  EXPECT_EQ(table({{repeat("é", 61), 0.25, {}}}, 0.25),
            "QUERY" + std::string(57, ' ') + "NDCG@K\n" + cut + "  0.250\n\nmean nDCG@k: 0.250\n");
}

TEST(ShortenQuery, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {repeat("a", 60), repeat("a", 60)},
      {repeat("a", 61), repeat("a", 59) + "…"},
      {repeat("中", 60), repeat("中", 60)},
      {repeat("中", 100), repeat("中", 59) + "…"},
      {repeat("a", 58) + "😀😀😀", repeat("a", 58) + "😀…"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shortenQuery(in), want) << in;
}

TEST(ThreeDecimals, Table) {
  const std::pair<double, std::string> cases[] = {
      {0, "0.000"},
      {0.7499, "0.750"},
      {0.75, "0.750"},
      {2.0 / 3, "0.667"},
      {-0.0, "-0.000"},
      {-0.25, "-0.250"},
      {1e20, "100000000000000000000.000"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(threeDecimals(v), want) << v;
}

}  // namespace
}  // namespace tamlo::quality
