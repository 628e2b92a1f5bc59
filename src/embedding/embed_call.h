// One call of EmbedService.Embed, shared by the single request, folder embedding and the agent server.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/huge_page_buffer.h"
#include "embedding/embed_wire.h"
#include "tamlo/v1/embed.grpc.pb.h"

namespace grpc {
class ChannelInterface;
}

namespace tamlo::embedding {

// Issues the call. String fields must hold UTF-8; a request that does not is refused before anything is
// sent, with status Internal and "grpc: error while marshaling: ..." (the protobuf library would only
// log the fault and send the bytes anyway).
grpc::Status callEmbed(tamlo::v1::EmbedService::StubInterface& stub, grpc::ClientContext& context,
                       const tamlo::v1::EmbedRequest& request, tamlo::v1::EmbedResponse& response);

// callEmbed's check on its own, for a caller that sends one request more than once: OK, or the Internal
// status callEmbed would give without sending anything.
grpc::Status checkEmbedRequest(const tamlo::v1::EmbedRequest& request);

// What the service sent beside its answer, trailers first, then the initial metadata, as lower-case key and
// value pairs. Only for a context whose call was sent (a request the check refused has no metadata).
std::vector<std::pair<std::string, std::string>> receivedMetadata(const grpc::ClientContext& context);

// A received message's bytes in one piece; a large one on huge pages, which the kernel faults in whole.
class WireMessage {
 public:
  WireMessage() = default;
  WireMessage(const WireMessage&) = delete;
  WireMessage& operator=(const WireMessage&) = delete;

  // Room for `size` bytes, replacing what was held.
  char* reserve(std::size_t size);
  std::string_view view() const { return {data_, size_}; }

 private:
  std::unique_ptr<HugePageBuffer> pages_;
  std::unique_ptr<char[]> heap_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The same call with the messages in their wire form: the request encoded from `fields`, the answer's
// bytes kept as received in `answer` for decodeEmbedResponse. An answer those bytes do not decode fails
// as the message classes would fail it: Unimplemented, "No message returned for unary request".
grpc::Status callEmbedWire(grpc::ChannelInterface& channel, grpc::ClientContext& context, const EmbedFields& fields,
                           WireMessage& answer, EmbedReply& reply);

}  // namespace tamlo::embedding
