// The scoring call's wire records: the request body of POST /v1/quality/ndcg, its decoded answer, and
// the text shown for an answer that is not a success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "scoring/quality_rows.h"

namespace tamlo::scoring {

struct QualityRankedPassage {
  std::string passage;
  int64_t relevance = 0;
  double cosine = 0;
  int64_t rank = 0;
};

struct QualityQueryScore {
  std::string query;
  double ndcgAtK = 0;
  std::vector<QualityRankedPassage> ranked;
};

struct QualityScoreResult {
  std::vector<QualityQueryScore> queries;
  double meanNDCGAtK = 0;
  int64_t tokensUsed = 0;
};

// {"k":K,"model":M,"pairs":[{"query":...,"passage":...,"relevance":N},...]}
std::string qualityRequestBody(const QualityRows& rows, int64_t k, std::string_view model);

// Members matched up to case, unknown ones ignored; a member of the wrong type is an error.
Result<QualityScoreResult> decodeQualityScoreResult(std::string_view body);

// The service's "error" text when the body is an object carrying a non-empty one, else the body trimmed
// of white space, else the status code's reason phrase (possibly empty).
std::string qualityErrorMessage(std::string_view body, long status);

}  // namespace tamlo::scoring
