#include "embedding/embed_call.h"

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace tamlo::embedding {
namespace {

grpc::Status invalidUtf8(std::string_view field) {
  std::string message = "grpc: error while marshaling: proto: field tamlo.v1.EmbedRequest.";
  message += field;
  message += " contains invalid UTF-8";
  return grpc::Status(grpc::StatusCode::INTERNAL, message);
}

}  // namespace

grpc::Status callEmbed(tamlo::v1::EmbedService::StubInterface& stub, grpc::ClientContext& context,
                       const tamlo::v1::EmbedRequest& request, tamlo::v1::EmbedResponse& response) {
  for (const std::string& text : request.texts()) {
    if (!utf8::isValid(text)) return invalidUtf8("texts");
  }
  if (!utf8::isValid(request.model())) return invalidUtf8("model");
  if (!utf8::isValid(request.request_id())) return invalidUtf8("request_id");
  if (!utf8::isValid(request.input_type())) return invalidUtf8("input_type");
  return stub.Embed(&context, request, &response);
}

}  // namespace tamlo::embedding
