#include "embedding/http_embedding.h"

#include "service/service_body.h"
#include "text/json_writer.h"

namespace tamlo::embedding {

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

Result<net::ApplianceResponse> embedOverHttp(std::string_view base, std::string_view apiKey,
                                             const std::vector<std::string>& texts, std::string_view model, int64_t dim,
                                             std::string_view inputType) {
  auto response = httpEmbed(base, apiKey, texts, model, dim, inputType);
  if (!response) return propagate(response.failure(), "appliance embed: ");
  if (response->status != 200) return makeError(net::unexpectedStatusText(*response));
  response->body = service::withRequestedModel(response->body, model);
  return response;
}

}  // namespace tamlo::embedding
