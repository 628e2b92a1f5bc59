// The corpus tools: a query or one document's ingest, against the target `answers` would use.
#include "config/appliance_key.h"
#include "corpus/corpus_call.h"
#include "corpus/corpus_path.h"
#include "mcp/schema_check.h"
#include "mcp/service_tools.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_catalog.h"
#include "net/appliance_call.h"

namespace tamlo::mcp {

namespace {

struct CorpusAccess {
  std::string base;
  std::string key;
};

Result<CorpusAccess> corpusAccess(const ServiceSettings& settings) {
  auto base = corpus::corpusBase(corpus::corpusTarget(settings.target, settings.config), settings.config);
  if (!base) return base.failure();
  std::string key = config::applianceKey(settings.config);
  if (key.empty()) return makeError(std::string(config::kNoApiKeyText));
  return CorpusAccess{std::move(base).value(), std::move(key)};
}

// As `answers` judges the answer: a 503 means the appliance has no language model.
ToolOutcome corpusOutcome(const Result<net::ApplianceResponse>& outcome) {
  if (!outcome) return toolError(outcome.error());
  if (outcome->status == 503) return toolError(corpus::kLlmUnavailableText);
  if (outcome->status < 200 || outcome->status > 299) return toolError(net::unexpectedStatusText(*outcome));
  return toolDocument(outcome->body);
}

}  // namespace

ToolOutcome ServiceTools::corpusQuery(const json::Value& arguments) {
  ToolArguments args(arguments, {"corpus", "query", "mode", "top_k", "add_query_instruction"});
  const std::string corpusId = args.nonEmptyString("corpus");
  const std::string query = args.nonEmptyString("query");
  const std::string mode = args.choice("mode", {"vectors", "answer"}, "vectors");
  const int64_t topK = args.integer("top_k", 5, 0, 1000000);
  const std::optional<bool> instruction = args.boolean("add_query_instruction");
  if (args.fault()) return invalidArguments(*args.fault());
  if (auto fault = argumentsFault(kCorpusQueryTool, arguments)) return invalidArguments(*fault);

  auto access = corpusAccess(settings_);
  if (!access) return toolError(access.error());
  return corpusOutcome(net::appliancePost(access->base, corpus::corpusPath(corpusId, "/query"), access->key,
                                          corpus::queryBody(query, mode, topK, instruction)));
}

ToolOutcome ServiceTools::corpusIngest(const json::Value& arguments) {
  ToolArguments args(arguments, {"corpus", "text", "name"});
  const std::string corpusId = args.nonEmptyString("corpus");
  const std::string text = args.string("text");
  const std::string name = args.string("name", "");
  if (args.fault()) return invalidArguments(*args.fault());
  if (auto fault = argumentsFault(kCorpusIngestTool, arguments)) return invalidArguments(*fault);

  auto access = corpusAccess(settings_);
  if (!access) return toolError(access.error());
  return corpusOutcome(net::appliancePost(access->base, corpus::corpusPath(corpusId, "/documents"), access->key,
                                          corpus::ingestBody(text, name)));
}

}  // namespace tamlo::mcp
