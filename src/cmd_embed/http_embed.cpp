/*
 * Runs the HTTP form of embed. It reads the appliance key from the config, sends all texts in one
 * embedOverHttp call, prints a one-line summary on standard error unless quiet, and copies the
 * response body to standard output. A missing key or a failed call is reported on standard error
 * and its exit status returned before anything reaches standard output.
 */
#include "cmd_embed/http_embed.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/appliance_key.h"
#include "core/exit_status.h"
#include "core/report_error.h"
#include "embedding/http_embedding.h"
#include "service/service_body.h"
#include "text/json_value.h"

namespace tamlo::embed {

namespace {

// A member read as a JSON number and cut toward zero; 0 when missing or not a number.
int64_t truncatedNumber(const json::Value& table, std::string_view key) {
  const json::Value* v = table.find(key);
  // NaN would make the cast below undefined, so it maps to 0 like a missing member.
  if (!v || !v->isNumber() || std::isnan(v->number())) return 0;
  const double d = std::trunc(v->number());
  // The bounds are ±2^63, so the cast never sees a value outside the int64 range: 1e19 gives
  // INT64_MAX, and -3.7 truncates to -3.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

int runApplianceEmbed(const EmbedRequest& request, const std::vector<std::string>& texts, const config::Config& cfg,
                      Io io) {
  const std::string_view base = request.address;
  const std::string_view model = request.model;
  const bool quiet = request.quiet;
  const std::string key = config::applianceKey(cfg);
  // The key is checked before any network call, so no request is sent without it.
  if (key.empty()) return reportError(io.err, makeError(std::string(config::kNoApplianceKeyText)));
  auto response = embedding::embedOverHttp(base, key, texts, model, request.dim, request.inputType);
  if (!response) return reportError(io.err, response.failure());
  if (!quiet) {
    // dim and tokens come from the parsed response table; a member that is absent prints as 0.
    io.err << "✓ " + std::string(model) + "  dim=" + std::to_string(truncatedNumber(response->table, "dim")) +
                  "  tokens=" + std::to_string(truncatedNumber(response->table, "tokens")) + "  [appliance]\n";
  }
  service::writeBody(io.out, response->body);
  return kExitSuccess;
}

}  // namespace tamlo::embed
