#include "corpus/corpus_call.h"

#include "config/address_class.h"
#include "config/appliance_key.h"
#include "corpus/corpus_path.h"
#include "net/appliance_call.h"
#include "text/json_writer.h"
#include "text/trim.h"

namespace tamlo::corpus {

std::string corpusTarget(std::string_view flagTarget, const config::Config& cfg) {
  if (!flagTarget.empty()) return std::string(flagTarget);
  if (config::isHttpAddress(cfg.resolveTarget(cfg.defaults.target))) return cfg.defaults.target;
  return "appliance";
}

Result<std::string> corpusBase(std::string_view target, const config::Config& cfg) {
  return config::httpTargetAddress(target, cfg, "answers needs an HTTP appliance target",
                                   ". Set one with `tamlo-cli config appliance --url ...`");
}

std::string queryBody(std::string_view query, std::string_view mode, int64_t topK,
                      std::optional<bool> addQueryInstruction) {
  json::Writer w;
  w.beginObject();
  if (addQueryInstruction) w.key("add_query_instruction").boolean(*addQueryInstruction);
  w.key("mode").string(mode);
  w.key("query").string(query);
  w.key("top_k").int64(topK);
  w.endObject();
  return w.take();
}

std::string ingestBody(std::string_view text, std::string_view name) {
  json::Writer w;
  w.beginObject();
  w.key("name").string(name);
  w.key("text").string(text);
  w.endObject();
  return w.take();
}

std::string unavailableObject(std::string_view body) {
  std::string_view detail = trimSpace(body);
  if (detail.empty()) detail = "appliance LLM unavailable";
  json::Writer w;
  w.beginObject();
  w.key("code").string("llm_unavailable");
  w.key("error").string(detail);
  w.endObject();
  return w.take();
}

Result<CorpusAccess> corpusAccess(std::string_view flagTarget, const config::Config& cfg) {
  Result<std::string> base = corpusBase(corpusTarget(flagTarget, cfg), cfg);
  if (!base) return base.failure();
  std::string key = config::applianceKey(cfg);
  if (key.empty()) return makeError(std::string(config::kNoApiKeyText));
  return CorpusAccess{std::move(base).value(), std::move(key)};
}

namespace {

Result<CorpusReply> judged(Result<net::ApplianceResponse> outcome) {
  if (!outcome) return outcome.failure();
  if (outcome->status == 503) return CorpusReply{std::move(outcome->body), true};
  if (outcome->status < 200 || outcome->status > 299) return makeError(net::unexpectedStatusText(*outcome));
  return CorpusReply{std::move(outcome->body), false};
}

}  // namespace

Result<CorpusReply> queryCorpus(const CorpusAccess& access, std::string_view corpusId, std::string_view query,
                                std::string_view mode, int64_t topK, std::optional<bool> addQueryInstruction) {
  return judged(net::appliancePost(access.base, corpusPath(corpusId, "/query"), access.key,
                                   queryBody(query, mode, topK, addQueryInstruction)));
}

Result<CorpusReply> ingestDocument(const CorpusAccess& access, std::string_view corpusId, std::string_view text,
                                   std::string_view name) {
  return judged(
      net::appliancePost(access.base, corpusPath(corpusId, "/documents"), access.key, ingestBody(text, name)));
}

}  // namespace tamlo::corpus
