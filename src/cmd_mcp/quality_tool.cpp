// The quality_score tool: rows given inline, scored by the service as `quality score` scores a file.
#include <cstdint>

#include "cmd_mcp/schema_check.h"
#include "cmd_mcp/service_tools.h"
#include "cmd_mcp/tool_arguments.h"
#include "cmd_mcp/tool_catalog.h"
#include "config/appliance_key.h"
#include "scoring/quality_rows.h"
#include "scoring/score_call.h"

namespace tamlo::mcp {

ToolOutcome ServiceTools::qualityScore(const json::Value& arguments) {
  ToolArguments args(arguments, {"rows", "k", "model"});
  const std::string_view rowsText = args.rawArray("rows", 1);
  const int64_t k = args.integer("k", 0, 0, INT64_MAX);
  const std::string modelArg = args.string("model", "");
  if (args.fault()) return invalidArguments(*args.fault());
  // The rows are read exactly as a .json rows file is, so they are held to the same rules.
  auto rows = scoring::parseQualityJSON(rowsText);
  if (!rows) return toolError(rows.error());
  // The rows file leaves a missing member at its empty value; the schema asks for every one.
  if (auto fault = argumentsFault(kQualityScoreTool, arguments)) return invalidArguments(*fault);

  const config::Config& cfg = settings_.config;
  const std::string model = config::effectiveModel(cfg, modelArg.empty() ? settings_.model : modelArg);
  auto address = scoring::scoringAddress(config::effectiveTarget(cfg, settings_.target), cfg);
  if (!address) return toolError(address.error());
  const std::string key = config::applianceKey(cfg);
  if (key.empty()) return toolError(config::kNoApiKeyText);
  auto answer = scoring::scoreRows(*address, key, *rows, k, model);
  if (!answer) return toolError(answer.error());
  return toolDocument(answer->body);
}

}  // namespace tamlo::mcp
