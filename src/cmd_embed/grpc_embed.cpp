/*
 * Runs one Embed call over gRPC for a fixed list of texts. It dials the resolved address and fills
 * the wire fields from the request. It then times the call and either reports the failure or
 * writes the result document to standard output. With --timing, the rate-limit trailers and a
 * split of the call's milliseconds go into that document. Without --quiet, a status block goes to
 * standard error.
 */
#include "cmd_embed/grpc_embed.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <cctype>
#include <chrono>

#include "core/exit_status.h"
#include "core/report_error.h"
#include "embedding/embed_call.h"
#include "embedding/embed_channel.h"
#include "embedding/request_id.h"
#include "net/grpc_error.h"
#include "text/json_writer.h"

namespace tamlo::embed {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates toward zero: 1.9 ms gives 1.
int64_t wholeMillis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The writer builds {"error": text}, escaping the text as a JSON string.
std::string errorObject(std::string_view text) {
  json::Writer w;
  w.beginObject().key("error").string(text).endObject();
  return w.take();
}

// The failure of the call or of the document: an object on standard output with --quiet, else on
// standard error, after the BLOCKED block when the call itself failed.
int reportFailure(std::string_view model, std::string_view text, bool callFailed, bool quiet, Io io) {
  // With --quiet, standard output still receives a JSON document, so a script reading it sees the
  // error instead of nothing.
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

}  // namespace

// The key is lowercased before the lookup, so "X-RateLimit-Limit" finds the stored lowercase key.
// An absent key gives the empty string. With repeated keys, only the element that find returns is
// used.
std::string firstTrailerVal(const std::multimap<grpc::string_ref, grpc::string_ref>& trailers, std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it = trailers.find(grpc::string_ref(lower));
  if (it == trailers.end()) return {};
  return std::string(it->second.data(), it->second.size());
}

int runGrpcEmbed(const EmbedRequest& req, const std::vector<std::string>& texts, const config::Config& cfg, Io io) {
  const std::string_view address = req.address;
  const std::string_view model = req.model;
  const bool quiet = req.quiet;
  auto channel = embedding::dialEmbed(embedding::embedEndpoint(address, cfg));
  if (!channel) return reportError(io.err, propagate(channel.failure(), "connect to " + std::string(address) + ": "));

  const std::string requestId = embedding::newRequestId();
  embedding::EmbedFields fields;
  fields.texts = texts;
  fields.model = model;
  // Only the low 32 bits survive: 4294967297 sends 1, and -1 stays -1.
  fields.dim = static_cast<int32_t>(static_cast<uint32_t>(req.dim));  // the low 32 bits, as sent on the wire
  fields.requestId = requestId;
  fields.inputType = req.inputType;
  embedding::WireMessage answer;
  embedding::EmbedReply response;
  // t0 is taken after dialing, so tlsMs below spans only context setup and authorization, up to
  // t1.
  const Clock::time_point t0 = Clock::now();

  // No deadline: a large batch may take long, and a dead connection is caught by keep-alive instead.
  // The context also collects the trailers.
  grpc::ClientContext context;
  channel->authorize(context);
  const Clock::time_point t1 = Clock::now();
  const grpc::Status status = embedding::callEmbedWire(*channel->connection.channel, context, fields, answer, response);
  CallTiming call;
  call.totalMs = wholeMillis(Clock::now() - t1);
  call.tlsMs = wholeMillis(t1 - t0);

  if (!status.ok()) return reportFailure(model, net::rpcErrorText(status), true, quiet, io);

  call.engineMs = response.latencyMs;
  // The remainder after the service's reported latency: a 120 ms call with engineMs 95 gives
  // grpcMs 25. It goes negative if the service reports more than the client measured.
  call.grpcMs = call.totalMs - call.engineMs;
  std::optional<embedding::TimingMembers> timingMembers;
  // Trailers are read only for --timing; each missing one becomes an empty string.
  if (req.timing) {
    const auto& trailers = context.GetServerTrailingMetadata();
    timingMembers = embedding::TimingMembers{call, firstTrailerVal(trailers, "x-ratelimit-limit"),
                                             firstTrailerVal(trailers, "x-ratelimit-remaining"),
                                             firstTrailerVal(trailers, "x-ratelimit-reset")};
  }
  if (!quiet) io.err << statusSingle(model, call, response.dim, response.totalTokens, channel->connection.authMode);
  // A failed write is reported without the BLOCKED block, since the call itself succeeded.
  if (auto written = embedding::writeResultDocument(io.out, response, model, call.totalMs, timingMembers); !written) {
    return reportFailure(model, written.error(), false, quiet, io);
  }
  return kExitSuccess;
}

}  // namespace tamlo::embed
