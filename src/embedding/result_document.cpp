#include "embedding/result_document.h"

#include <charconv>

#include "embedding/vector_json.h"
#include "text/json_escape.h"
#include "text/json_writer.h"

namespace tamlo::embedding {
namespace {

constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr std::size_t kRowSlack = 64;  // one number and the brackets around it fit in this

void appendInt(std::string& out, int64_t v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

}  // namespace

Status writeResultDocument(std::ostream& out, const tamlo::v1::EmbedResponse& response, std::string_view model,
                           int64_t latencyMs, const std::optional<TimingMembers>& timing) {
  for (const tamlo::v1::Embedding& e : response.embeddings()) {
    if (Status finite = checkFinite(vectorValues(e.values())); !finite) return finite;
  }

  // The vectors are nearly all of the document (262,144 numbers for a full ultra batch): they go out in
  // pieces through one reused buffer instead of one document-sized string, whose fresh pages would cost
  // more to fault in than the numbers cost to format.
  std::string buf;
  buf.reserve(kFlushBytes + kRowSlack);
  buf += "{\"dim\":";
  appendInt(buf, response.dim());
  buf += ",\"embeddings\":[";
  const auto flush = [&out](std::string& full) {
    out.write(full.data(), static_cast<std::streamsize>(full.size()));
    full.clear();
  };
  bool firstRow = true;
  for (const tamlo::v1::Embedding& e : response.embeddings()) {
    if (!firstRow) buf.push_back(',');
    firstRow = false;
    appendVector(buf, vectorValues(e.values()), kFlushBytes, flush);
  }
  buf += "],\"latency_ms\":";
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
  appendInt(buf, response.total_tokens());
  buf += "}\n";
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  return Status::success();
}

}  // namespace tamlo::embedding
