// An Embed answer's bytes come from whatever server the target names, and the embed command reads its
// floats in place. Any answer that decodes must decode to the same answer after being written out again in
// the plainest encoding, and every vector must lie inside the bytes it was read from or in its own storage.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "embedding/embed_wire.h"
#include "fuzz_input.h"

namespace {

using tamlo::embedding::EmbedReply;
using tamlo::embedding::FloatRun;
using tamlo::fuzz::check;

void putVarint(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
  out += static_cast<char>(v);
}

void putLength(std::string& out, uint32_t field, const std::string& bytes) {
  putVarint(out, field << 3 | 2);
  putVarint(out, bytes.size());
  out += bytes;
}

std::string encode(const EmbedReply& reply) {
  std::string out;
  for (const FloatRun& values : reply.vectors) {
    std::string packed(reinterpret_cast<const char*>(values.bytes), values.count * sizeof(float));
    std::string embedding;
    if (!packed.empty()) putLength(embedding, 1, packed);
    putLength(out, 1, embedding);
  }
  putVarint(out, 2 << 3);
  putVarint(out, static_cast<uint64_t>(static_cast<int64_t>(reply.totalTokens)));
  putVarint(out, 4 << 3);
  putVarint(out, static_cast<uint64_t>(static_cast<int64_t>(reply.dim)));
  putVarint(out, 5 << 3);
  putVarint(out, static_cast<uint64_t>(reply.latencyMs));
  return out;
}

bool inside(const FloatRun& values, const std::string& wire, const EmbedReply& reply) {
  const auto* begin = reinterpret_cast<const unsigned char*>(wire.data());
  if (values.count == 0) return true;
  if (values.bytes >= begin && values.bytes + values.count * sizeof(float) <= begin + wire.size()) return true;
  for (const auto& own : reply.gathered) {
    if (values.bytes == reinterpret_cast<const unsigned char*>(own.data()) && values.count == own.size()) return true;
  }
  return false;
}

bool same(const EmbedReply& a, const EmbedReply& b) {
  if (a.dim != b.dim || a.totalTokens != b.totalTokens || a.latencyMs != b.latencyMs) return false;
  if (a.vectors.size() != b.vectors.size()) return false;
  for (std::size_t i = 0; i < a.vectors.size(); ++i) {
    const std::size_t n = a.vectors[i].count;
    if (n != b.vectors[i].count) return false;
    if (n > 0 && std::memcmp(a.vectors[i].bytes, b.vectors[i].bytes, n * sizeof(float)) != 0) return false;
  }
  return true;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string wire(reinterpret_cast<const char*>(data), size);
  EmbedReply reply;
  if (!tamlo::embedding::decodeEmbedResponse(wire, reply)) return 0;
  for (const FloatRun& values : reply.vectors) check(inside(values, wire, reply), "a vector lies in its bytes");
  const std::string again = encode(reply);
  EmbedReply reread;
  check(tamlo::embedding::decodeEmbedResponse(again, reread), "the plain encoding decodes");
  check(same(reply, reread), "the plain encoding decodes to the same answer");
  return 0;
}
