#include "mcp/service_tools.h"

#include <grpcpp/channel.h>

#include "config/address_class.h"
#include "config/dial_credentials.h"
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

Result<tamlo::v1::EmbedService::Stub*> ServiceTools::embedStub(std::string_view address) {
  std::lock_guard lock(dialMu_);
  if (!stub_) {
    auto conn = net::dial(address, config::targetUsesTLS(address), config::dialCredentials(settings_.config));
    if (!conn) return Error{"connect to " + std::string(address) + ": " + conn.error(), conn.failure().kind};
    connection_ = std::move(conn).value();
    stub_ = tamlo::v1::EmbedService::NewStub(connection_->channel);
  }
  return stub_.get();
}

}  // namespace tamlo::mcp
