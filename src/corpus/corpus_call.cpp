#include "corpus/corpus_call.h"

#include "config/address_class.h"
#include "text/json_writer.h"
#include "text/quote.h"
#include "text/trim.h"

namespace tamlo::corpus {

std::string corpusTarget(std::string_view flagTarget, const config::Config& cfg) {
  if (!flagTarget.empty()) return std::string(flagTarget);
  if (config::isHttpAddress(cfg.resolveTarget(cfg.defaults.target))) return cfg.defaults.target;
  return "appliance";
}

Result<std::string> corpusBase(std::string_view target, const config::Config& cfg) {
  std::string base = cfg.resolveTarget(target);
  if (base.empty()) return makeError(config::unknownTargetText(target));
  if (!config::isHttpAddress(base)) {
    return makeError("answers needs an HTTP appliance target, got " + quote(target) + " (" + base +
                     "). Set one with `tamlo-cli config appliance --url ...`");
  }
  return base;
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

}  // namespace tamlo::corpus
