// The per-query table of `quality score` and its mean line.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scoring/quality_api.h"

namespace tamlo::quality {

// "QUERY  NDCG@K" over one line per query in the given order, the query column as wide as its longest
// cell plus two; then an empty line and "mean nDCG@k: 0.xyz".
void printQualityTable(std::ostream& out, const std::vector<scoring::QualityQueryScore>& queries, double mean);

// A query of more than 60 characters becomes its first 59 and "…".
std::string shortenQuery(std::string_view query);

// Fixed point with three decimals, as every score is shown ("0.750").
std::string threeDecimals(double value);

}  // namespace tamlo::quality
