// The four tools as tools/list shows them: name, title, description, and a JSON Schema for the input and,
// where the result's shape is the program's own, for the output.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::mcp {

inline constexpr std::string_view kEmbedTool = "embed";
inline constexpr std::string_view kCorpusQueryTool = "corpus_query";
inline constexpr std::string_view kCorpusIngestTool = "corpus_ingest";
inline constexpr std::string_view kQualityScoreTool = "quality_score";

// The most texts one embed call takes.
inline constexpr int kMaxEmbedTexts = 64;

// The "tools" array, compact.
const std::string& toolCatalog();

}  // namespace tamlo::mcp
