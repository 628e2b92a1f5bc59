// The tools backed by the service, under the same configuration rules as the commands: the target, the
// model and the API key come from the flags, the environment and the configuration file, never from a
// tool's arguments, and a failure is reported with the line the command would print for it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cmd_mcp/tool_box.h"
#include "config/config.h"
#include "core/result.h"
#include "embedding/embed_channel.h"

namespace tamlo::mcp {

struct ServiceSettings {
  config::Config config;
  std::string target;  // --target, empty when not given
  std::string model;   // --model, empty when not given
};

class ServiceTools : public ToolBox {
 public:
  explicit ServiceTools(ServiceSettings settings);

  const std::string& catalog() const override;
  bool has(std::string_view name) const override;
  ToolOutcome call(std::string_view name, const json::Value& arguments, CallControl& control) override;

 private:
  ToolOutcome embed(const json::Value& arguments, CallControl& control);
  ToolOutcome corpusQuery(const json::Value& arguments);
  ToolOutcome corpusIngest(const json::Value& arguments);
  ToolOutcome qualityScore(const json::Value& arguments);

  // The session's one gRPC channel to `address`, dialled on first use.
  Result<const embedding::EmbedChannel*> embedChannel(std::string_view address);

  ServiceSettings settings_;
  std::mutex dialMu_;
  std::optional<embedding::EmbedChannel> embedChannel_;
};

// A failed call as the command line reports it: "error: " and the text.
ToolOutcome toolError(std::string_view text);
// Arguments that do not fit the tool's input schema: the fault alone, for the model to correct.
ToolOutcome invalidArguments(std::string_view fault);
// `outcome` when it fits the tool's output schema (or the tool has none, or it is an error already);
// otherwise an error result that says how the service's answer is off.
ToolOutcome fitOutput(std::string_view tool, ToolOutcome outcome);
// A service's JSON document as a result: the document as text and, when it is an object, as structured
// content too.
ToolOutcome toolDocument(std::string_view document);

}  // namespace tamlo::mcp
