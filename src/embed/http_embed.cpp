#include "embed/http_embed.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/appliance_key.h"
#include "core/exit_status.h"
#include "service/service_body.h"
#include "text/json_value.h"
#include "text/json_writer.h"
#include "text/trim.h"

namespace tamlo::embed {

namespace {

// A member read as a JSON number and cut toward zero; 0 when missing or not a number.
int64_t truncatedNumber(const json::Value& table, std::string_view key) {
  const json::Value* v = table.find(key);
  if (!v || !v->isNumber() || std::isnan(v->number())) return 0;
  const double d = std::trunc(v->number());
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

std::string embedRequestBody(const std::vector<std::string>& texts, std::string_view model, int64_t dim,
                             std::string_view inputType) {
  json::Writer w;
  w.beginObject();
  if (dim > 0) w.key("dim").int64(dim);
  if (!inputType.empty()) w.key("input_type").string(inputType);
  w.key("model").string(model);
  w.key("texts").beginArray();
  for (const std::string& t : texts) w.string(t);
  w.endArray();
  w.endObject();
  return w.take();
}

Result<net::ApplianceResponse> httpEmbed(std::string_view base, std::string_view apiKey,
                                         const std::vector<std::string>& texts, std::string_view model, int64_t dim,
                                         std::string_view inputType) {
  return net::appliancePost(base, "/v1/embed", apiKey, embedRequestBody(texts, model, dim, inputType));
}

int runApplianceEmbed(const EmbedRequest& request, const std::vector<std::string>& texts, const config::Config& cfg,
                      Io io) {
  const std::string_view base = request.address;
  const std::string_view model = request.model;
  const bool quiet = request.quiet;
  const std::string key = config::applianceKey(cfg);
  if (key.empty()) {
    io.err << "error: no API key for appliance target — set TAMLO_API_KEY, [auth].api_key, or "
              "APPLIANCE_KEY_FILE\n";
    return kExitFailure;
  }
  auto response = httpEmbed(base, key, texts, model, request.dim, request.inputType);
  if (!response) {
    io.err << "error: appliance embed: " + response.error() + "\n";
    return exitStatusFor(response.failure());
  }
  if (response->status != 200) {
    io.err << "error: appliance returned " + std::to_string(response->status) + ": " +
                  std::string(trimSpace(response->body)) + "\n";
    return kExitFailure;
  }
  if (!quiet) {
    io.err << "✓ " + std::string(model) + "  dim=" + std::to_string(truncatedNumber(response->table, "dim")) +
                  "  tokens=" + std::to_string(truncatedNumber(response->table, "tokens")) + "  [appliance]\n";
  }
  service::writeBody(io.out, service::withRequestedModel(response->body, model));
  return kExitSuccess;
}

}  // namespace tamlo::embed
