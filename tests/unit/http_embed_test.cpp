#include <gtest/gtest.h>

#include "embedding/http_embedding.h"

namespace tamlo::embedding {
namespace {

TEST(EmbedRequestBody, KeyOrderAndOptionalMembers) {
  EXPECT_EQ(embedRequestBody({"hello"}, "turbo", 0, ""), R"({"model":"turbo","texts":["hello"]})");
  EXPECT_EQ(embedRequestBody({"a", "<b>"}, "pro", 512, "query"),
            R"({"dim":512,"input_type":"query","model":"pro","texts":["a","\u003cb\u003e"]})");
  EXPECT_EQ(embedRequestBody({}, "turbo", -5, ""), R"({"model":"turbo","texts":[]})");
}

}  // namespace
}  // namespace tamlo::embedding
