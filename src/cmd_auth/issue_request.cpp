/*
 * Sends a certificate signing request to the issuer and decodes the JSON reply. requestCertificate
 * puts the CSR in a one-member JSON object and POSTs it with the API key as a bearer token and a
 * 30-second limit. It turns any status but 200 into an error and passes the body to
 * decodeIssueResponse, which fills the four string fields through readText.
 */
#include "cmd_auth/issue_request.h"

#include <chrono>

#include "net/http.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace tamlo::auth {

namespace {

constexpr std::chrono::seconds kIssueTimeout{30};

// Builds the decoding error from the kind of value found and a description of what was expected.
Error typeError(const json::Value& value, std::string_view target) {
  return makeError(std::string("json: cannot unmarshal ") + json::kindName(value.kind()) + " into " +
                   std::string(target));
}

Status readText(const json::Value& doc, std::string_view name, std::string& into) {
  const json::Value* member = doc.findField(name);
  // An absent or null member leaves `into` as it was, so the field keeps its empty default.
  if (member == nullptr || member->isNull()) return Status::success();
  if (!member->isString()) return typeError(*member, "field " + std::string(name) + " of type string");
  into = member->str();
  return Status::success();
}

}  // namespace

Result<IssueResponse> decodeIssueResponse(std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed) return propagate(parsed.failure());
  IssueResponse response;
  // A body of JSON null decodes to an all-empty response, not an error.
  if (parsed->isNull()) return response;
  if (!parsed->isObject()) return typeError(*parsed, "value of type object");
  if (Status s = readText(*parsed, "cert_pem", response.certPem); !s) return propagate(s.failure());
  if (Status s = readText(*parsed, "ca_pem", response.caPem); !s) return propagate(s.failure());
  if (Status s = readText(*parsed, "serial", response.serial); !s) return propagate(s.failure());
  if (Status s = readText(*parsed, "cert_id", response.certId); !s) return propagate(s.failure());
  return response;
}

Result<IssueResponse> requestCertificate(std::string_view controlUrl, std::string_view apiKey,
                                         std::string_view csrPem) {
  json::Writer body;
  body.beginObject().key("csr").string(csrPem).endObject();

  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(controlUrl) + "/api/certs/issue";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(apiKey)}};
  request.body = body.take();
  request.timeout = kIssueTimeout;

  Result<net::HttpResponse> response = net::httpDo(request);
  if (!response) return propagate(response.failure());
  // Other 2xx codes count as failures too, and the raw body is put into the message.
  if (response->status != 200) {
    return makeError("server returned " + std::to_string(response->status) + ": " + response->body);
  }
  return decodeIssueResponse(response->body);
}

}  // namespace tamlo::auth
