#include "net/appliance_call.h"

#include <utility>

#include "net/http.h"
#include "text/trim.h"

namespace tamlo::net {

namespace {

std::string joinUrl(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

Result<ApplianceResponse> applianceCall(std::string_view method, std::string_view base, std::string_view path,
                                        std::string_view apiKey, std::string_view jsonPayload, bool withBody,
                                        std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = joinUrl(base, path);
  if (withBody) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::string(jsonPayload);
  }
  if (!apiKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(apiKey));
  request.timeout = timeout;

  auto response = httpDo(request);
  if (!response) return propagate(response.failure());

  ApplianceResponse out;
  out.status = response->status;
  out.body = std::move(response->body);
  out.headers = std::move(response->headers);
  out.table = json::Value::makeObject({});
  if (!out.body.empty()) {
    auto text = std::make_shared<const std::string>(out.body);
    auto parsed = json::parse(*text);
    if (parsed && parsed->isObject()) {
      out.table = std::move(*parsed);
      out.tableText = std::move(text);
    }
  }
  return out;
}

}  // namespace

Result<ApplianceResponse> appliancePostTimeout(std::string_view base, std::string_view path, std::string_view apiKey,
                                               std::string_view jsonPayload, std::chrono::milliseconds timeout) {
  return applianceCall("POST", base, path, apiKey, jsonPayload, true, timeout);
}

Result<ApplianceResponse> appliancePost(std::string_view base, std::string_view path, std::string_view apiKey,
                                        std::string_view jsonPayload) {
  return appliancePostTimeout(base, path, apiKey, jsonPayload, kDefaultCallTimeout);
}

Result<ApplianceResponse> applianceGetTimeout(std::string_view base, std::string_view path, std::string_view apiKey,
                                              std::chrono::milliseconds timeout) {
  return applianceCall("GET", base, path, apiKey, {}, false, timeout);
}

std::string unexpectedStatusText(const ApplianceResponse& response) {
  return "appliance returned " + std::to_string(response.status) + ": " + std::string(trimSpace(response.body));
}

}  // namespace tamlo::net
