/*
 * Implements the service-backed tool box. It dispatches each call by tool name and turns service
 * documents and failures into tool outcomes. Each outcome goes through fitOutput, which holds a
 * successful result to the tool's output schema before it goes out. The gRPC embedding channel is
 * dialled on first use under a mutex and then shared by every call in the session.
 */
#include "cmd_mcp/service_tools.h"

#include <grpcpp/channel.h>

#include "cmd_mcp/schema_check.h"
#include "cmd_mcp/tool_catalog.h"
#include "text/json_value.h"
#include "text/trim.h"

namespace tamlo::mcp {

// Structured content stays empty, so an error result never carries structuredContent.
ToolOutcome toolError(std::string_view text) { return ToolOutcome{true, "error: " + std::string(text), {}}; }

ToolOutcome invalidArguments(std::string_view fault) { return ToolOutcome{true, std::string(fault), {}}; }

ToolOutcome toolDocument(std::string_view document) {
  ToolOutcome outcome;
  outcome.text = std::string(trimSpace(document));
  // Only a JSON object becomes structured content; an array, a scalar or unparsable text goes out
  // as text alone, and fitOutput then turns it into an error if the tool has an output schema.
  if (auto parsed = json::parse(outcome.text); parsed && parsed->isObject()) outcome.structured = outcome.text;
  return outcome;
}

ServiceTools::ServiceTools(ServiceSettings settings) : settings_(std::move(settings)) {}

const std::string& ServiceTools::catalog() const { return toolCatalog(); }

bool ServiceTools::has(std::string_view name) const {
  return name == kEmbedTool || name == kCorpusQueryTool || name == kCorpusIngestTool || name == kQualityScoreTool;
}

// Any name not matched above falls through to quality_score, so callers must check has() first, as
// Session::queueToolCall does.
ToolOutcome ServiceTools::call(std::string_view name, const json::Value& arguments, CallControl& control) {
  if (name == kEmbedTool) return fitOutput(name, embed(arguments, control));
  if (name == kCorpusQueryTool) return fitOutput(name, corpusQuery(arguments));
  if (name == kCorpusIngestTool) return fitOutput(name, corpusIngest(arguments));
  return fitOutput(name, qualityScore(arguments));
}

ToolOutcome fitOutput(std::string_view tool, ToolOutcome outcome) {
  const json::Value* schema = toolSchema(tool, "outputSchema");
  if (schema == nullptr || outcome.isError) return outcome;
  // A client checks structured content against the schema it was shown and fails the whole call on a
  // mismatch; an error result tells the model what went wrong instead.
  if (outcome.structured.empty()) {
    return toolError("the service's answer is not a JSON object, as the " + std::string(tool) +
                     " tool's result must be");
  }
  auto parsed = json::parse(outcome.structured);
  if (!parsed) return toolError("the service's answer is not valid JSON: " + parsed.error());
  if (auto fault = schemaFault(*schema, *parsed, "answer")) {
    return toolError("the service's answer does not fit the " + std::string(tool) + " tool's output schema: " + *fault);
  }
  return outcome;
}

Result<const embedding::EmbedChannel*> ServiceTools::embedChannel(std::string_view address) {
  std::lock_guard lock(dialMu_);
  // Only a successful dial is kept, so after a failure the next call dials again. The first
  // address that succeeds serves the rest of the session, whatever address later calls pass.
  if (!embedChannel_) {
    auto channel = embedding::dialEmbed(embedding::embedEndpoint(address, settings_.config));
    if (!channel) return propagate(channel.failure(), "connect to " + std::string(address) + ": ");
    embedChannel_ = std::move(channel).value();
  }
  // The optional is never reset after it is filled, so the pointer stays valid for the life of the
  // object.
  return &*embedChannel_;
}

}  // namespace tamlo::mcp
