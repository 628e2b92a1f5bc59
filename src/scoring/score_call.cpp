#include "scoring/score_call.h"

#include "net/appliance_call.h"
#include "service/service_body.h"

namespace tamlo::scoring {

namespace {

constexpr std::string_view kScorePath = "/v1/quality/ndcg";

}  // namespace

Result<std::string> scoringAddress(std::string_view target, const config::Config& cfg) {
  return config::httpTargetAddress(target, cfg, "quality score needs an HTTP target",
                                   " — POST /v1/quality/ndcg is HTTP-only, there is no gRPC path");
}

Result<ScoreAnswer> scoreRows(std::string_view address, std::string_view apiKey, const QualityRows& rows, int64_t k,
                              std::string_view model) {
  auto response = net::appliancePost(address, kScorePath, apiKey, qualityRequestBody(rows, k, model));
  if (!response) return response.failure();
  if (response->status != 200) {
    return makeError(std::to_string(response->status) + " " + qualityErrorMessage(response->body, response->status));
  }
  auto result = decodeQualityScoreResult(response->body);
  if (!result) return propagate(result.failure(), "parse response: ");
  return ScoreAnswer{service::withRequestedModel(response->body, model), std::move(result).value()};
}

}  // namespace tamlo::scoring
