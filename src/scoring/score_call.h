// The scoring call, POST /v1/quality/ndcg, as `quality score` and the agent server make it: which target
// serves it and the call judged, each failure as the text printed after "error: ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/result.h"
#include "scoring/quality_api.h"
#include "scoring/quality_rows.h"

namespace tamlo::scoring {

// The HTTP address behind `target`; an unknown target, or a gRPC one (the call is HTTP-only), is an error.
Result<std::string> scoringAddress(std::string_view target, const config::Config& cfg);

struct ScoreAnswer {
  std::string body;  // the service's document, its model rewritten to the requested tier
  QualityScoreResult result;
};

// A failed call, a status other than 200 or a body that does not decode is an error.
Result<ScoreAnswer> scoreRows(std::string_view address, std::string_view apiKey, const QualityRows& rows, int64_t k,
                              std::string_view model);

}  // namespace tamlo::scoring
