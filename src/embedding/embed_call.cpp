#include "embedding/embed_call.h"

#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace tamlo::embedding {
namespace {

grpc::Status invalidUtf8(std::string_view field) {
  std::string message = "grpc: error while marshaling: proto: field tamlo.v1.EmbedRequest.";
  message += field;
  message += " contains invalid UTF-8";
  return grpc::Status(grpc::StatusCode::INTERNAL, message);
}

template <typename Texts>
grpc::Status checkUtf8(const Texts& texts, std::string_view model, std::string_view requestId,
                       std::string_view inputType) {
  for (const std::string& text : texts) {
    if (!utf8::isValid(text)) return invalidUtf8("texts");
  }
  if (!utf8::isValid(model)) return invalidUtf8("model");
  if (!utf8::isValid(requestId)) return invalidUtf8("request_id");
  if (!utf8::isValid(inputType)) return invalidUtf8("input_type");
  return grpc::Status::OK;
}

}  // namespace

grpc::Status checkEmbedRequest(const tamlo::v1::EmbedRequest& request) {
  return checkUtf8(request.texts(), request.model(), request.request_id(), request.input_type());
}

grpc::Status callEmbed(tamlo::v1::EmbedService::StubInterface& stub, grpc::ClientContext& context,
                       const tamlo::v1::EmbedRequest& request, tamlo::v1::EmbedResponse& response) {
  if (grpc::Status valid = checkEmbedRequest(request); !valid.ok()) return valid;
  return stub.Embed(&context, request, &response);
}

std::vector<std::pair<std::string, std::string>> receivedMetadata(const grpc::ClientContext& context) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto add = [&pairs](const std::multimap<grpc::string_ref, grpc::string_ref>& metadata) {
    for (const auto& [key, value] : metadata) {
      pairs.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
  };
  add(context.GetServerTrailingMetadata());
  add(context.GetServerInitialMetadata());
  return pairs;
}

char* WireMessage::reserve(std::size_t size) {
  pages_.reset();
  heap_.reset();
  data_ = nullptr;
  if (size >= kHugePageWorthwhile) {
    pages_ = std::make_unique<HugePageBuffer>(size);
    data_ = pages_->data();
  }
  if (data_ == nullptr) {
    heap_ = std::make_unique_for_overwrite<char[]>(size == 0 ? 1 : size);
    data_ = heap_.get();
  }
  size_ = size;
  return data_;
}

grpc::Status callEmbedWire(grpc::ChannelInterface& channel, grpc::ClientContext& context, const EmbedFields& fields,
                           WireMessage& answer, EmbedReply& reply) {
  if (grpc::Status valid = checkUtf8(fields.texts, fields.model, fields.requestId, fields.inputType); !valid.ok()) {
    return valid;
  }
  static const grpc::internal::RpcMethod kEmbed("/tamlo.v1.EmbedService/Embed", grpc::internal::RpcMethod::NORMAL_RPC);
  const std::string encoded = encodeEmbedRequest(fields);
  grpc::Slice slice(encoded.data(), encoded.size());
  const grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer received;
  grpc::Status status =
      grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(&channel, kEmbed, &context, request,
                                                                            &received);
  if (!status.ok()) return status;

  // The transport hands the answer over in the pieces it read; they are joined once, into memory sized
  // for the whole, and the document is formatted from there.
  std::vector<grpc::Slice> pieces;
  if (grpc::Status dumped = received.Dump(&pieces); !dumped.ok()) return dumped;
  std::size_t size = 0;
  for (const grpc::Slice& piece : pieces) size += piece.size();
  char* at = answer.reserve(size);
  for (const grpc::Slice& piece : pieces) {
    std::memcpy(at, piece.begin(), piece.size());
    at += piece.size();
  }
  pieces.clear();
  received.Clear();
  if (!decodeEmbedResponse(answer.view(), reply)) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request");
  }
  return status;
}

}  // namespace tamlo::embedding
