#include "scoring/quality_api.h"

#include "net/reason_phrase.h"
#include "scoring/json_fields.h"
#include "text/json_value.h"
#include "text/json_writer.h"
#include "text/trim.h"

namespace tamlo::scoring {

namespace {

// A list member: null empties it, an array replaces it element by element, anything else is a type error.
template <class T, class DecodeElement>
Status readListField(const json::Value& value, std::string_view field, std::string_view elementType,
                     std::vector<T>& into, DecodeElement decodeElement) {
  if (value.isNull()) {
    into.clear();
    return Status::success();
  }
  if (!value.isArray()) {
    return makeError("json: cannot unmarshal " + std::string(json::kindName(value.kind())) + " into field " +
                     std::string(field) + " of type []" + std::string(elementType));
  }
  std::vector<T> list(value.items().size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (Status s = decodeElement(value.items()[i], list[i]); !s) return s;
  }
  into = std::move(list);
  return Status::success();
}

Status decodeRankedPassage(const json::Value& value, QualityRankedPassage& p) {
  return readObject(value, "qualityRankedPassage", [&p](std::string_view name, const json::Value& member) {
    if (json::fieldNameMatches(name, "passage")) return readStringField(member, "passage", p.passage);
    if (json::fieldNameMatches(name, "relevance")) return readInt64Field(member, "relevance", p.relevance);
    if (json::fieldNameMatches(name, "cosine")) return readFloat64Field(member, "cosine", p.cosine);
    if (json::fieldNameMatches(name, "rank")) return readInt64Field(member, "rank", p.rank);
    return Status::success();
  });
}

Status decodeQueryScore(const json::Value& value, QualityQueryScore& q) {
  return readObject(value, "qualityQueryScore", [&q](std::string_view name, const json::Value& member) {
    if (json::fieldNameMatches(name, "query")) return readStringField(member, "query", q.query);
    if (json::fieldNameMatches(name, "ndcg_at_k")) return readFloat64Field(member, "ndcg_at_k", q.ndcgAtK);
    if (json::fieldNameMatches(name, "ranked")) {
      return readListField(member, "ranked", "qualityRankedPassage", q.ranked, decodeRankedPassage);
    }
    return Status::success();
  });
}

}  // namespace

std::string qualityRequestBody(const QualityRows& rows, int64_t k, std::string_view model) {
  json::Writer w;
  w.beginObject();
  w.key("k").int64(k);
  w.key("model").string(model);
  w.key("pairs").beginArray();
  for (const QualityPair& row : rows) {
    w.beginObject();
    w.key("query").string(row.query);
    w.key("passage").string(row.passage);
    w.key("relevance").int64(row.relevance);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

Result<QualityScoreResult> decodeQualityScoreResult(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return propagate(parsed.failure());
  QualityScoreResult result;
  Status s = readObject(*parsed, "qualityScoreResult", [&result](std::string_view name, const json::Value& member) {
    if (json::fieldNameMatches(name, "queries")) {
      return readListField(member, "queries", "qualityQueryScore", result.queries, decodeQueryScore);
    }
    if (json::fieldNameMatches(name, "mean_ndcg_at_k")) {
      return readFloat64Field(member, "mean_ndcg_at_k", result.meanNDCGAtK);
    }
    if (json::fieldNameMatches(name, "tokens_used")) return readInt64Field(member, "tokens_used", result.tokensUsed);
    return Status::success();
  });
  if (!s) return propagate(s.failure());
  return result;
}

std::string qualityErrorMessage(std::string_view body, long status) {
  if (auto parsed = json::parse(body)) {
    std::string error;
    Status s = readObject(*parsed, "qualityError", [&error](std::string_view name, const json::Value& member) {
      if (json::fieldNameMatches(name, "error")) return readStringField(member, "error", error);
      return Status::success();
    });
    if (s && !error.empty()) return error;
  }
  if (const std::string_view trimmed = trimSpace(body); !trimmed.empty()) return std::string(trimmed);
  return std::string(net::reasonPhrase(status));
}

}  // namespace tamlo::scoring
