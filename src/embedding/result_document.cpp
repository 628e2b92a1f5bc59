#include "embedding/result_document.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "core/huge_page_buffer.h"
#include "embedding/vector_json.h"
#include "text/json_escape.h"
#include "text/json_writer.h"

namespace tamlo::embedding {
namespace {

// With the vector after it, the buffer still fits one 2 MiB page; a document of 3 MB goes out in 3 writes.
constexpr std::size_t kFlushBytes = 1024 * 1024;

void appendInt(std::string& out, int64_t v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

// What follows the vectors: "],", the other members in order, "}" and the line feed.
std::string documentTail(const EmbedReply& reply, std::string_view model, int64_t latencyMs,
                         const std::optional<TimingMembers>& timing) {
  std::string buf = "],\"latency_ms\":";
  appendInt(buf, latencyMs);
  buf += ",\"model\":";
  json::appendString(buf, model);
  if (timing) {
    json::Writer w;
    w.beginObject();
    w.key("engine_ms").int64(timing->call.engineMs);
    w.key("grpc_ms").int64(timing->call.grpcMs);
    if (!timing->ratelimitLimit.empty()) w.key("ratelimit_limit").string(timing->ratelimitLimit);
    if (!timing->ratelimitRemaining.empty()) w.key("ratelimit_remaining").string(timing->ratelimitRemaining);
    if (!timing->ratelimitReset.empty()) w.key("ratelimit_reset").string(timing->ratelimitReset);
    w.key("tls_ms").int64(timing->call.tlsMs);
    w.key("total_ms").int64(timing->call.totalMs);
    w.endObject();
    buf += ",\"timing\":";
    buf += w.str();
  }
  buf += ",\"tokens\":";
  appendInt(buf, reply.totalTokens);
  buf += "}\n";
  return buf;
}

}  // namespace

Status writeResultDocument(std::ostream& out, const EmbedReply& reply, std::string_view model, int64_t latencyMs,
                           const std::optional<TimingMembers>& timing) {
  for (const FloatRun& values : reply.vectors) {
    if (Status finite = checkFinite(values); !finite) return finite;
  }

  // The vectors are nearly all of the document (262,144 numbers for a full ultra batch). Their text is
  // written in place into one reused buffer on a huge page, handed on each time it holds kFlushBytes,
  // instead of one document-sized string, whose fresh pages would cost more to fault in than the numbers
  // cost to format.
  std::string head = "{\"dim\":";
  appendInt(head, reply.dim);
  head += ",\"embeddings\":[";
  const std::string tail = documentTail(reply, model, latencyMs, timing);
  std::size_t longest = 0;
  std::size_t whole = 0;
  for (const FloatRun& values : reply.vectors) {
    longest = std::max(longest, values.count);
    whole += 1 + vectorWriteRoom(values.count);
  }
  const std::size_t capacity = head.size() + std::min(whole, kFlushBytes + 1 + vectorWriteRoom(longest)) + tail.size();
  HugePageBuffer pages(capacity >= kHugePageWorthwhile ? capacity : 0);
  std::unique_ptr<char[]> fallback;
  if (pages.data() == nullptr) fallback = std::make_unique_for_overwrite<char[]>(capacity);
  char* const text = pages.data() != nullptr ? pages.data() : fallback.get();
  char* at = std::copy(head.begin(), head.end(), text);
  bool firstRow = true;
  for (const FloatRun& values : reply.vectors) {
    if (static_cast<std::size_t>(at - text) >= kFlushBytes) {
      out.write(text, at - text);
      at = text;
    }
    if (!firstRow) *at++ = ',';
    firstRow = false;
    at = writeVector(at, values);
  }
  at = std::copy(tail.begin(), tail.end(), at);
  out.write(text, at - text);
  return Status::success();
}

Status writeResultDocument(std::ostream& out, const tamlo::v1::EmbedResponse& response, std::string_view model,
                           int64_t latencyMs, const std::optional<TimingMembers>& timing) {
  EmbedReply reply;
  reply.dim = response.dim();
  reply.totalTokens = response.total_tokens();
  reply.latencyMs = response.latency_ms();
  reply.vectors.reserve(static_cast<std::size_t>(response.embeddings_size()));
  for (const tamlo::v1::Embedding& e : response.embeddings())
    reply.vectors.push_back(FloatRun::of(vectorValues(e.values())));
  return writeResultDocument(out, reply, model, latencyMs, timing);
}

}  // namespace tamlo::embedding
