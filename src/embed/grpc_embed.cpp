#include "embed/grpc_embed.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

#include "config/address_class.h"
#include "config/dial_credentials.h"
#include "core/exit_status.h"
#include "core/huge_page_buffer.h"
#include "embed/embed_call.h"
#include "embed/request_id.h"
#include "embed/response_room.h"
#include "embed/vector_json.h"
#include "net/grpc_dial.h"
#include "net/grpc_error.h"
#include "net/grpc_metadata.h"
#include "text/json_escape.h"
#include "text/json_writer.h"

namespace tamlo::embed {
namespace {

using Clock = std::chrono::steady_clock;

// With the vector after it, the buffer still fits one 2 MiB page; a document of 3 MB goes out in 3 writes.
constexpr std::size_t kFlushBytes = 1024 * 1024;

void appendInt(std::string& out, int64_t v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

int64_t wholeMillis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string errorObject(std::string_view text) {
  json::Writer w;
  w.beginObject().key("error").string(text).endObject();
  return w.take();
}

// The failure of the call or of the document: an object on standard output with --quiet, else on
// standard error, after the BLOCKED block when the call itself failed.
int reportFailure(std::string_view model, std::string_view text, bool callFailed, bool quiet, Io io) {
  if (quiet) {
    io.out << errorObject(text) + "\n";
  } else {
    std::string lines = callFailed ? statusError(model, 0, text, 0) : std::string();
    lines += "error: ";
    lines += text;
    lines += '\n';
    io.err << lines;
  }
  return kExitFailure;
}

// What follows the vectors: "],", the other members in order, "}" and the line feed.
std::string documentTail(const tamlo::v1::EmbedResponse& response, std::string_view model, int64_t latencyMs,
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
  appendInt(buf, response.total_tokens());
  buf += "}\n";
  return buf;
}

}  // namespace

std::string firstTrailerVal(const std::multimap<grpc::string_ref, grpc::string_ref>& trailers, std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it = trailers.find(grpc::string_ref(lower));
  if (it == trailers.end()) return {};
  return std::string(it->second.data(), it->second.size());
}

Status writeResultDocument(std::ostream& out, const tamlo::v1::EmbedResponse& response, std::string_view model,
                           int64_t latencyMs, const std::optional<TimingMembers>& timing) {
  for (const tamlo::v1::Embedding& e : response.embeddings()) {
    if (Status finite = checkFinite(vectorValues(e.values())); !finite) return finite;
  }

  // The vectors are nearly all of the document (262,144 numbers for a full ultra batch). Their text is
  // written in place into one reused buffer on a huge page, handed on each time it holds kFlushBytes,
  // instead of one document-sized string, whose fresh pages would cost more to fault in than the numbers
  // cost to format.
  std::string head = "{\"dim\":";
  appendInt(head, response.dim());
  head += ",\"embeddings\":[";
  const std::string tail = documentTail(response, model, latencyMs, timing);
  std::size_t longest = 0;
  std::size_t whole = 0;
  for (const tamlo::v1::Embedding& e : response.embeddings()) {
    longest = std::max(longest, static_cast<std::size_t>(e.values_size()));
    whole += 1 + vectorWriteRoom(static_cast<std::size_t>(e.values_size()));
  }
  const std::size_t capacity = head.size() + std::min(whole, kFlushBytes + 1 + vectorWriteRoom(longest)) + tail.size();
  HugePageBuffer pages(capacity >= kHugePageWorthwhile ? capacity : 0);
  std::unique_ptr<char[]> fallback;
  if (pages.data() == nullptr) fallback = std::make_unique_for_overwrite<char[]>(capacity);
  char* const text = pages.data() != nullptr ? pages.data() : fallback.get();
  char* at = std::copy(head.begin(), head.end(), text);
  bool firstRow = true;
  for (const tamlo::v1::Embedding& e : response.embeddings()) {
    if (static_cast<std::size_t>(at - text) >= kFlushBytes) {
      out.write(text, at - text);
      at = text;
    }
    if (!firstRow) *at++ = ',';
    firstRow = false;
    at = writeVector(at, vectorValues(e.values()));
  }
  at = std::copy(tail.begin(), tail.end(), at);
  out.write(text, at - text);
  return Status::success();
}

int runGrpcEmbed(const EmbedRequest& req, const std::vector<std::string>& texts, const config::Config& cfg, Io io) {
  const std::string_view address = req.address;
  const std::string_view model = req.model;
  const bool quiet = req.quiet;
  // Checked before dialling: a key the library cannot send would end the process inside the call.
  const Result<std::string> bearer = net::bearerMetadata(cfg.auth.apiKey);
  if (!bearer) {
    io.err << "error: connect to " + std::string(address) + ": " + bearer.error() + "\n";
    return exitStatusFor(bearer.failure());
  }
  auto conn = net::dial(address, config::targetUsesTLS(address), config::dialCredentials(cfg));
  if (!conn) {
    io.err << "error: connect to " + std::string(address) + ": " + conn.error() + "\n";
    return exitStatusFor(conn.failure());
  }
  auto stub = tamlo::v1::EmbedService::NewStub(conn->channel);

  tamlo::v1::EmbedRequest request;
  request.mutable_texts()->Assign(texts.begin(), texts.end());
  request.set_model(std::string(model));
  request.set_dim(static_cast<int32_t>(static_cast<uint32_t>(req.dim)));  // the low 32 bits, as sent on the wire
  request.set_request_id(newRequestId());
  request.set_input_type(req.inputType);
  ResponseWithRoom received(texts.size(), expectedVectorLength(model, request.dim()));
  tamlo::v1::EmbedResponse& response = received.response();
  const Clock::time_point t0 = Clock::now();

  // No deadline: a large batch may take long, and a dead connection is caught by keep-alive instead.
  // The context also collects the trailers.
  grpc::ClientContext context;
  if (!bearer->empty()) context.AddMetadata("authorization", *bearer);
  const Clock::time_point t1 = Clock::now();
  const grpc::Status status = callEmbed(*stub, context, request, response);
  CallTiming call;
  call.totalMs = wholeMillis(Clock::now() - t1);
  call.tlsMs = wholeMillis(t1 - t0);

  if (!status.ok()) return reportFailure(model, net::rpcErrorText(status), true, quiet, io);

  call.engineMs = response.latency_ms();
  call.grpcMs = call.totalMs - call.engineMs;
  std::optional<TimingMembers> timingMembers;
  if (req.timing) {
    const auto& trailers = context.GetServerTrailingMetadata();
    timingMembers = TimingMembers{call, firstTrailerVal(trailers, "x-ratelimit-limit"),
                                  firstTrailerVal(trailers, "x-ratelimit-remaining"),
                                  firstTrailerVal(trailers, "x-ratelimit-reset")};
  }
  if (!quiet) io.err << statusSingle(model, call, response.dim(), response.total_tokens(), conn->authMode);
  if (auto written = writeResultDocument(io.out, response, model, call.totalMs, timingMembers); !written) {
    return reportFailure(model, written.error(), false, quiet, io);
  }
  return kExitSuccess;
}

}  // namespace tamlo::embed
