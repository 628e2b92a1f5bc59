// The Embed call's two messages in their wire form (protocol buffers encoding), read and written here
// without the generated message classes: the answer is nearly all packed floats, and the result document
// is formatted straight from the received bytes instead of first parsing them into a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo::embedding {

// What a request carries, as the flags and the agent's arguments give it.
struct EmbedFields {
  std::span<const std::string> texts;
  std::string_view model;
  int32_t dim = 0;  // 0: the tier's native length
  std::string_view requestId;
  std::string_view inputType;
};

// The request's bytes, fields in number order and proto3 defaults left out, as the message classes
// serialise them.
std::string encodeEmbedRequest(const EmbedFields& fields);

// One vector's values as they lie in memory: little-endian IEEE floats, on the wire or in a float array
// (the same bytes on every host this builds for), not necessarily aligned.
struct FloatRun {
  const unsigned char* bytes = nullptr;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  float operator[](std::size_t i) const {
    float v;
    std::memcpy(&v, bytes + i * sizeof(float), sizeof v);
    return v;
  }
  static FloatRun of(std::span<const float> values) {
    return {reinterpret_cast<const unsigned char*>(values.data()), values.size()};
  }
};

// The answer's members the document shows. Vectors point into the received bytes; a vector sent in
// pieces or unpacked (both valid encodings) is gathered into `gathered`, which owns its values.
struct EmbedReply {
  int32_t dim = 0;
  int32_t totalTokens = 0;
  int64_t latencyMs = 0;
  std::vector<FloatRun> vectors;
  std::vector<std::vector<float>> gathered;
};

// Reads an EmbedResponse from `wire`, which must outlive `reply`, by the rules the message classes follow:
// the last of a repeated scalar wins, unknown fields (a known number with another wire type included) are
// skipped. False where they would refuse the bytes: bad framing, a packed run that is not whole floats, a
// string that is not UTF-8.
bool decodeEmbedResponse(std::string_view wire, EmbedReply& reply);

}  // namespace tamlo::embedding
