// Embedding over the service's HTTP API: one JSON call to <base>/v1/embed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/appliance_call.h"

namespace tamlo::embedding {

// The request body: dim (when > 0), input_type (when set), model, texts.
std::string embedRequestBody(const std::vector<std::string>& texts, std::string_view model, int64_t dim,
                             std::string_view inputType);

Result<net::ApplianceResponse> httpEmbed(std::string_view base, std::string_view apiKey,
                                         const std::vector<std::string>& texts, std::string_view model, int64_t dim,
                                         std::string_view inputType);

// httpEmbed judged: a failed call or any status but 200 is an error with the text the command prints
// after "error: "; a 200 answer comes back with its body's model rewritten to the requested tier.
Result<net::ApplianceResponse> embedOverHttp(std::string_view base, std::string_view apiKey,
                                             const std::vector<std::string>& texts, std::string_view model, int64_t dim,
                                             std::string_view inputType);

}  // namespace tamlo::embedding
