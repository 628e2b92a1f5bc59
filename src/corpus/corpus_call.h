// The corpus operations of the appliance, /v1/wield/<corpus>/query and /documents, as far as the `answers`
// command and the agent server share them: which target serves corpora, the calls and how their answers
// are judged, and the texts of their failures (each as printed after "error: ").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/result.h"

namespace tamlo::corpus {

inline constexpr std::string_view kBadModeText = "--mode must be 'vectors' or 'answer'";
inline constexpr std::string_view kLlmUnavailableText = "appliance LLM unavailable (503) — retry with --mode vectors";

// `flagTarget` when set; else the configured default when it is an HTTP one; else the appliance.
std::string corpusTarget(std::string_view flagTarget, const config::Config& cfg);

// The HTTP base URL behind `target`; an unknown or gRPC target is an error.
Result<std::string> corpusBase(std::string_view target, const config::Config& cfg);

// add_query_instruction is sent only when given: without it the service applies its own default.
std::string queryBody(std::string_view query, std::string_view mode, int64_t topK,
                      std::optional<bool> addQueryInstruction);
std::string ingestBody(std::string_view text, std::string_view name);

// What the appliance's 503 (no language model) becomes, so that a script asking for an answer gets a
// parseable reason: {"code":"llm_unavailable","error":<trimmed body, or "appliance LLM unavailable">}.
std::string unavailableObject(std::string_view body);

// Where corpus calls go and the key they carry.
struct CorpusAccess {
  std::string base;
  std::string key;
};

// The corpus target for `flagTarget` (corpusTarget), its HTTP base and the appliance key; an unusable
// target or a missing key is an error.
Result<CorpusAccess> corpusAccess(std::string_view flagTarget, const config::Config& cfg);

// A judged answer: the 2xx document, or the 503 of an appliance without a language model, whose body
// unavailableObject turns into the reason a script reads.
struct CorpusReply {
  std::string body;
  bool llmUnavailable = false;
};

// A transport failure, or a status outside 2xx other than 503, is an error.
Result<CorpusReply> queryCorpus(const CorpusAccess& access, std::string_view corpusId, std::string_view query,
                                std::string_view mode, int64_t topK, std::optional<bool> addQueryInstruction);
Result<CorpusReply> ingestDocument(const CorpusAccess& access, std::string_view corpusId, std::string_view text,
                                   std::string_view name);

}  // namespace tamlo::corpus
