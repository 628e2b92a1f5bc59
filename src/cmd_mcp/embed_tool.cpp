// The embed tool: the texts over the target's transport, answered with the document `embed` prints.
#include <grpcpp/client_context.h>

#include <chrono>
#include <cstdint>
#include <sstream>

#include "cmd_mcp/schema_check.h"
#include "cmd_mcp/service_tools.h"
#include "cmd_mcp/tool_arguments.h"
#include "cmd_mcp/tool_catalog.h"
#include "config/address_class.h"
#include "config/appliance_key.h"
#include "embedding/embed_call.h"
#include "embedding/embed_channel.h"
#include "embedding/http_embedding.h"
#include "embedding/result_document.h"
#include "net/grpc_error.h"

namespace tamlo::mcp {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Validates the arguments and resolves the model, target and address. It then embeds every text in
// one request, over HTTP when the address is an HTTP one and over gRPC otherwise. Progress reads 0
// of N before the call and N of N after a success; a failure leaves it at 0.
ToolOutcome ServiceTools::embed(const json::Value& arguments, CallControl& control) {
  ToolArguments args(arguments, {"texts", "model", "dim", "input_type"});
  // texts must hold between 1 and kMaxEmbedTexts strings. dim defaults to 0 and is capped at
  // UINT32_MAX. input_type is query, document or "" when absent.
  const std::vector<std::string> texts = args.strings("texts", 1, kMaxEmbedTexts);
  const std::string modelArg = args.string("model", "");
  const int64_t dim = args.integer("dim", 0, 0, UINT32_MAX);
  const std::string inputType = args.choice("input_type", {"query", "document"}, "");
  if (args.fault()) return invalidArguments(*args.fault());
  if (auto fault = argumentsFault(kEmbedTool, arguments)) return invalidArguments(*fault);
  // One request carries every text, so the count moves from none to all when the answer comes.
  const auto count = static_cast<double>(texts.size());
  control.setProgress(0, count);

  const config::Config& cfg = settings_.config;
  // A model named in the call wins over the session's default; the chosen name then goes through
  // effectiveModel with the config.
  const std::string model = config::effectiveModel(cfg, modelArg.empty() ? settings_.model : modelArg);
  const std::string target = config::effectiveTarget(cfg, settings_.target);
  const std::string address = cfg.resolveTarget(target);
  // An empty address means the target resolved to nothing, which becomes the unknown-target error.
  if (address.empty()) return toolError(config::unknownTargetText(target));

  // The HTTP branch returns the service's body unchanged, while the gRPC branch below writes the
  // result document from the protobuf response.
  if (config::isHttpAddress(address)) {
    const std::string key = config::applianceKey(cfg);
    if (key.empty()) return toolError(config::kNoApplianceKeyText);
    // A cancelled call's request is aborted through the worker's binding (CallControl::http).
    auto response = embedding::embedOverHttp(address, key, texts, model, dim, inputType);
    if (!response) return toolError(response.error());
    control.setProgress(count, count);
    return toolDocument(response->body);
  }

  auto channel = embedChannel(address);
  if (!channel) return toolError(channel.error());
  tamlo::v1::EmbedRequest request = embedding::newEmbedRequest(model, dim, inputType);
  request.mutable_texts()->Assign(texts.begin(), texts.end());

  grpc::ClientContext context;
  (*channel)->authorize(context);
  tamlo::v1::EmbedResponse response;
  const Clock::time_point start = Clock::now();
  grpc::Status status;
  {
    // The hook lives only while the call runs. A cancel during the call cancels the context, and a
    // cancel that came earlier runs TryCancel at once. Once the block closes, the hook can no
    // longer touch the context, which dies with this function.
    CancelHook hook(control, [&context] { context.TryCancel(); });
    status = embedding::callEmbed(*(*channel)->stub, context, request, response);
  }
  // The latency covers only the Embed call, not channel setup or authorisation, and is written
  // into the result document.
  const int64_t latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  if (!status.ok()) return toolError(net::rpcErrorText(status));
  control.setProgress(count, count);

  std::ostringstream document;
  // A failure while writing the document is returned as the tool's error instead of the partial
  // output.
  if (auto written = embedding::writeResultDocument(document, response, model, latencyMs, std::nullopt); !written) {
    return toolError(written.error());
  }
  return toolDocument(document.str());
}

}  // namespace tamlo::mcp
