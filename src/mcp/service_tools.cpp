#include "mcp/service_tools.h"

#include <grpcpp/channel.h>

#include "mcp/tool_catalog.h"
#include "text/json_value.h"
#include "text/trim.h"

namespace tamlo::mcp {

ToolOutcome toolError(std::string_view text) { return ToolOutcome{true, "error: " + std::string(text), {}}; }

ToolOutcome invalidArguments(std::string_view fault) { return ToolOutcome{true, std::string(fault), {}}; }

ToolOutcome toolDocument(std::string_view document) {
  ToolOutcome outcome;
  outcome.text = std::string(trimSpace(document));
  if (auto parsed = json::parse(outcome.text); parsed && parsed->isObject()) outcome.structured = outcome.text;
  return outcome;
}

ServiceTools::ServiceTools(ServiceSettings settings) : settings_(std::move(settings)) {}

const std::string& ServiceTools::catalog() const { return toolCatalog(); }

bool ServiceTools::has(std::string_view name) const {
  return name == kEmbedTool || name == kCorpusQueryTool || name == kCorpusIngestTool || name == kQualityScoreTool;
}

ToolOutcome ServiceTools::call(std::string_view name, const json::Value& arguments, CallControl& control) {
  if (name == kEmbedTool) return embed(arguments, control);
  if (name == kCorpusQueryTool) return corpusQuery(arguments);
  if (name == kCorpusIngestTool) return corpusIngest(arguments);
  return qualityScore(arguments);
}

Result<const embedding::EmbedChannel*> ServiceTools::embedChannel(std::string_view address) {
  std::lock_guard lock(dialMu_);
  if (!embedChannel_) {
    auto channel = embedding::dialEmbed(embedding::embedEndpoint(address, settings_.config));
    if (!channel) return propagate(channel.failure(), "connect to " + std::string(address) + ": ");
    embedChannel_ = std::move(channel).value();
  }
  return &*embedChannel_;
}

}  // namespace tamlo::mcp
