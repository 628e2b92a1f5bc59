// The authenticated JSON call shared by every service operation over HTTP: the key as a bearer token, the
// payload as the body, the answer decoded when it is a JSON object. The transport is httpDo.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/http.h"
#include "text/json_value.h"

namespace tamlo::net {

struct ApplianceResponse {
  std::string body;   // raw bytes
  json::Value table;  // the body decoded as an object, or an empty object
  long status = 0;
  // Names in lower case: a refusal's Retry-After and rate-limit fields are read from here.
  Headers headers;
  // The text `table` was parsed from: its raw() spans point here, and a heap buffer that never moves
  // keeps them valid however often the response itself is moved or copied.
  std::shared_ptr<const std::string> tableText;
};

inline constexpr std::chrono::seconds kDefaultCallTimeout{60};

// POSTs `jsonPayload` (already encoded) to base (trailing slashes removed) + path. The status is not judged.
Result<ApplianceResponse> appliancePostTimeout(std::string_view base, std::string_view path, std::string_view apiKey,
                                               std::string_view jsonPayload, std::chrono::milliseconds timeout);
Result<ApplianceResponse> appliancePost(std::string_view base, std::string_view path, std::string_view apiKey,
                                        std::string_view jsonPayload);
// "appliance returned N: <body trimmed of white space>", how every command reports a status it did not expect.
std::string unexpectedStatusText(const ApplianceResponse& response);

Result<ApplianceResponse> applianceGetTimeout(std::string_view base, std::string_view path, std::string_view apiKey,
                                              std::chrono::milliseconds timeout);

}  // namespace tamlo::net
