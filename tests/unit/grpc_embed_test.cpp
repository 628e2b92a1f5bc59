#include "cmd_embed/grpc_embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "embedding/request_id.h"
#include "embedding/result_document.h"

namespace tamlo::embed {
namespace {

tamlo::v1::EmbedResponse response(std::initializer_list<std::initializer_list<float>> vectors) {
  tamlo::v1::EmbedResponse r;
  for (const auto& v : vectors) r.add_embeddings()->mutable_values()->Add(v.begin(), v.end());
  r.set_dim(3);
  r.set_total_tokens(9);
  r.set_model("served-name");
  r.set_latency_ms(4);
  return r;
}

std::string document(const tamlo::v1::EmbedResponse& r, std::string_view model, int64_t latencyMs,
                     const std::optional<embedding::TimingMembers>& timing) {
  std::ostringstream out;
  const Status written = embedding::writeResultDocument(out, r, model, latencyMs, timing);
  EXPECT_TRUE(written.ok()) << written.error();
  return out.str();
}

TEST(ResultDocument, MembersInKeyOrder) {
  EXPECT_EQ(document(response({{0.1f, -0.0f, 1e-7f}, {1e21f}, {}}), "pro", 12, std::nullopt),
            R"({"dim":3,"embeddings":[[0.1,-0,1e-7],[1e+21],[]],"latency_ms":12,"model":"pro","tokens":9})"
            "\n");
  EXPECT_EQ(document(tamlo::v1::EmbedResponse(), "a<b", 0, std::nullopt),
            R"({"dim":0,"embeddings":[],"latency_ms":0,"model":"a\u003cb","tokens":0})"
            "\n");
}

// Large answers go out in pieces; the pieces must join into exactly one well-formed document.
TEST(ResultDocument, LargeDocumentIsWholeAndInOrder) {
  tamlo::v1::EmbedResponse r;
  std::string want = R"({"dim":0,"embeddings":[)";
  for (int row = 0; row < 40; ++row) {
    auto* values = r.add_embeddings()->mutable_values();
    want += row ? ",[" : "[";
    for (int i = 0; i < 1000; ++i) {
      values->Add(static_cast<float>(row * 1000 + i) + 0.5f);
      if (i > 0) want += ',';
      want += std::to_string(row * 1000 + i);
      want += ".5";
    }
    want += "]";
  }
  want += R"(],"latency_ms":1,"model":"m","tokens":0})"
          "\n";
  EXPECT_EQ(document(r, "m", 1, std::nullopt), want);
}

TEST(ResultDocument, TimingMembers) {
  embedding::TimingMembers t{CallTiming{12, 0, -88, 100}, "600", "", "7"};
  EXPECT_EQ(document(response({}), "turbo", 12, t),
            R"({"dim":3,"embeddings":[],"latency_ms":12,"model":"turbo","timing":{"engine_ms":100,"grpc_ms":-88,)"
            R"("ratelimit_limit":"600","ratelimit_reset":"7","tls_ms":0,"total_ms":12},"tokens":9})"
            "\n");
}

TEST(ResultDocument, NonFiniteComponentFailsBeforeWriting) {
  std::ostringstream out;
  const Status written =
      embedding::writeResultDocument(out, response({{1.0f}, {std::numeric_limits<float>::infinity()}}), "turbo", 1,
                                     std::nullopt);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "json: unsupported value: +Inf");
  EXPECT_EQ(out.str(), "");
}

TEST(FirstTrailerVal, LooksUpLowerCaseKeyAndTakesFirstValue) {
  const std::string k1 = "x-ratelimit-limit", v1 = "60", v2 = "70", k2 = "x-empty", v3;
  std::multimap<grpc::string_ref, grpc::string_ref> trailers;
  trailers.emplace(k1, v1);
  trailers.emplace(k1, v2);
  trailers.emplace(k2, v3);
  EXPECT_EQ(firstTrailerVal(trailers, "X-RateLimit-Limit"), "60");
  EXPECT_EQ(firstTrailerVal(trailers, "x-empty"), "");
  EXPECT_EQ(firstTrailerVal(trailers, "x-ratelimit-reset"), "");
}

TEST(RequestId, LowerCaseHexOfUnixNanoseconds) {
  EXPECT_EQ(embedding::requestIdFor(0x1881a2b3c4d5e6f7), "1881a2b3c4d5e6f7");
  EXPECT_EQ(embedding::requestIdFor(255), "ff");
  EXPECT_EQ(embedding::newRequestId().size(), 16u);
}

}  // namespace
}  // namespace tamlo::embed
