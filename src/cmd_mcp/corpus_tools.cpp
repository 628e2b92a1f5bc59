// The corpus tools: a query or one document's ingest, against the target `answers` would use.
#include "cmd_mcp/schema_check.h"
#include "cmd_mcp/service_tools.h"
#include "cmd_mcp/tool_arguments.h"
#include "cmd_mcp/tool_catalog.h"
#include "corpus/corpus_call.h"

namespace tamlo::mcp {

namespace {

// Maps a corpus reply to the tool's outcome. A failed call becomes its error text, a reply flagged
// llmUnavailable becomes the fixed unavailability text, and otherwise the body is returned as the
// tool's document.
ToolOutcome corpusOutcome(const Result<corpus::CorpusReply>& reply) {
  if (!reply) return toolError(reply.error());
  if (reply->llmUnavailable) return toolError(corpus::kLlmUnavailableText);
  return toolDocument(reply->body);
}

}  // namespace

ToolOutcome ServiceTools::corpusQuery(const json::Value& arguments) {
  // ToolArguments is given the accepted member names. Its readers note a fault that is checked
  // once, after all of them have run.
  ToolArguments args(arguments, {"corpus", "query", "mode", "top_k", "add_query_instruction"});
  const std::string corpusId = args.nonEmptyString("corpus");
  const std::string query = args.nonEmptyString("query");
  const std::string mode = args.choice("mode", {"vectors", "answer"}, "vectors");
  // top_k defaults to 5 and must lie in 0..1000000; mode is vectors or answer and defaults to
  // vectors.
  const int64_t topK = args.integer("top_k", 5, 0, 1000000);
  const std::optional<bool> instruction = args.boolean("add_query_instruction");
  if (args.fault()) return invalidArguments(*args.fault());
  // The reader's own checks are looked at before the catalog schema check, so a fault both would
  // find is reported in the reader's wording.
  if (auto fault = argumentsFault(kCorpusQueryTool, arguments)) return invalidArguments(*fault);

  // Access is resolved only after the arguments pass, so bad input is rejected before the target
  // is looked at.
  auto access = corpus::corpusAccess(settings_.target, settings_.config);
  if (!access) return toolError(access.error());
  return corpusOutcome(corpus::queryCorpus(*access, corpusId, query, mode, topK, instruction));
}

ToolOutcome ServiceTools::corpusIngest(const json::Value& arguments) {
  ToolArguments args(arguments, {"corpus", "text", "name"});
  const std::string corpusId = args.nonEmptyString("corpus");
  const std::string text = args.string("text");
  // text is read with no default, while name falls back to the empty string.
  const std::string name = args.string("name", "");
  if (args.fault()) return invalidArguments(*args.fault());
  if (auto fault = argumentsFault(kCorpusIngestTool, arguments)) return invalidArguments(*fault);

  auto access = corpus::corpusAccess(settings_.target, settings_.config);
  if (!access) return toolError(access.error());
  return corpusOutcome(corpus::ingestDocument(*access, corpusId, text, name));
}

}  // namespace tamlo::mcp
