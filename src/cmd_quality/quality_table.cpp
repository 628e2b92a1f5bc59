#include "cmd_quality/quality_table.h"

#include <cstdio>

#include "text/pad.h"
#include "text/tabwriter.h"
#include "text/utf8.h"

namespace tamlo::quality {

namespace {

constexpr std::size_t kMaxQueryChars = 60;

}  // namespace

std::string shortenQuery(std::string_view query) {
  if (codePointCount(query) <= kMaxQueryChars) return std::string(query);
  std::size_t end = 0;
  for (std::size_t kept = 0; kept < kMaxQueryChars - 1; ++kept) end += utf8::decode(query, end).width;
  return std::string(query.substr(0, end)) + "…";
}

std::string threeDecimals(double value) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.3f", value);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  // Only magnitudes beyond any score need more room.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.3f", value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

void printQualityTable(std::ostream& out, const std::vector<scoring::QualityQueryScore>& queries, double mean) {
  TabWriter table(out, 0, 2);
  table.write("QUERY\tNDCG@K\n");
  for (const scoring::QualityQueryScore& q : queries) {
    table.write(shortenQuery(q.query) + "\t" + threeDecimals(q.ndcgAtK) + "\n");
  }
  table.flush();
  out << "\nmean nDCG@k: " << threeDecimals(mean) << '\n';
}

}  // namespace tamlo::quality
