#include "cmd_mcp/tool_catalog.h"

#include "text/json_reformat.h"

namespace tamlo::mcp {

namespace {

// Written out as JSON so that the schemas read as what the client sees; compacted once.
constexpr std::string_view kCatalog = R"json([
  {
    "name": "embed",
    "title": "Embed texts",
    "description": "Embeds 1 to 64 texts into vectors with the configured target (HTTP, or gRPC on the session's one connection). Returns the vectors with their dimension, the model tier and the tokens used.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "texts": {"type": "array", "items": {"type": "string"}, "minItems": 1, "maxItems": 64, "description": "The texts to embed, one vector each"},
        "model": {"type": "string", "description": "Model tier: turbo, pro or ultra (default: the server's --model, else the configured default, else turbo)"},
        "dim": {"type": "integer", "minimum": 0, "maximum": 4294967295, "description": "Matryoshka truncation dimension; 0 keeps the tier's native size"},
        "input_type": {"type": "string", "enum": ["query", "document"], "description": "Asymmetric hint: query for search queries, document for indexed text"}
      },
      "required": ["texts"],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "dim": {"type": "integer"},
        "embeddings": {"type": "array", "items": {"type": "array", "items": {"type": "number"}}},
        "model": {"type": "string"},
        "tokens": {"type": "integer"},
        "latency_ms": {"type": "integer"}
      },
      "required": ["embeddings"]
    },
    "annotations": {"readOnlyHint": true, "openWorldHint": true}
  },
  {
    "name": "corpus_query",
    "title": "Query a corpus",
    "description": "Queries a document corpus on the appliance: matching chunks (mode vectors) or a grounded answer (mode answer). Returns the service's answer as is.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "corpus": {"type": "string", "minLength": 1, "description": "Corpus id"},
        "query": {"type": "string", "minLength": 1, "description": "The question or search text"},
        "mode": {"type": "string", "enum": ["vectors", "answer"], "default": "vectors"},
        "top_k": {"type": "integer", "minimum": 0, "maximum": 1000000, "default": 5, "description": "Number of hits to retrieve"},
        "add_query_instruction": {"type": "boolean", "description": "Prepend the retrieval instruction to the embedded query (unset: the service's default)"}
      },
      "required": ["corpus", "query"],
      "additionalProperties": false
    },
    "annotations": {"readOnlyHint": true, "openWorldHint": true}
  },
  {
    "name": "corpus_ingest",
    "title": "Add a document to a corpus",
    "description": "Ingests one text as a document into a corpus on the appliance. Returns the service's answer as is.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "corpus": {"type": "string", "minLength": 1, "description": "Corpus id"},
        "text": {"type": "string", "description": "The document's text"},
        "name": {"type": "string", "description": "The document's name"}
      },
      "required": ["corpus", "text"],
      "additionalProperties": false
    },
    "annotations": {"readOnlyHint": false, "destructiveHint": false, "idempotentHint": false, "openWorldHint": true}
  },
  {
    "name": "quality_score",
    "title": "Score retrieval quality",
    "description": "Scores graded query/passage rows: nDCG@k per query and their mean, computed by the service.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "rows": {
          "type": "array",
          "minItems": 1,
          "items": {
            "type": "object",
            "properties": {
              "query": {"type": "string"},
              "passage": {"type": "string"},
              "relevance": {"type": "integer", "description": "Graded relevance, 0 for not relevant"}
            },
            "required": ["query", "passage", "relevance"]
          }
        },
        "k": {"type": "integer", "minimum": 0, "default": 0, "description": "nDCG cutoff per query; 0 scores each query's whole ranking"},
        "model": {"type": "string", "description": "Model tier: turbo, pro or ultra"}
      },
      "required": ["rows"],
      "additionalProperties": false
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "mean_ndcg_at_k": {"type": "number"},
        "queries": {"type": "array", "items": {"type": "object"}},
        "tokens_used": {"type": "integer"},
        "model": {"type": "string"}
      },
      "required": ["mean_ndcg_at_k", "queries"]
    },
    "annotations": {"readOnlyHint": true, "openWorldHint": true}
  }
])json";

}  // namespace

const std::string& toolCatalog() {
  static const std::string kCompact = [] {
    std::string out;
    json::appendCompact(out, kCatalog);
    return out;
  }();
  return kCompact;
}

}  // namespace tamlo::mcp
