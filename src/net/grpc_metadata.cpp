#include "net/grpc_metadata.h"

#include <algorithm>

#include "text/quote.h"

namespace tamlo::net {

namespace {

constexpr std::string_view kAuthorization = "authorization";

bool travelsAsMetadata(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

Result<std::string> bearerMetadata(std::string_view apiKey) {
  if (apiKey.empty()) return std::string();
  if (!travelsAsMetadata(apiKey)) return makeError("invalid header field value for " + quote(kAuthorization));
  return "Bearer " + std::string(apiKey);
}

}  // namespace tamlo::net
