#include "cmd_embed/jsonl_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tamlo::embed {
namespace {

TEST(JsonlLine, MembersInRecordOrderWithTheFloatFormsAndEscapes) {
  const std::vector<float> values = {0.013f, -0.24f, 1e-7f, 1e21f, -0.0f, 123456789.0f};
  std::string out = "left over from the previous line";
  JsonlLine line{"corpus/<a>&\"b\".txt", "turbo", 1024, 12, 31, values};
  ASSERT_TRUE(encodeJsonlLine(out, line).ok());
  EXPECT_EQ(out, R"({"file":"corpus/\u003ca\u003e\u0026\"b\".txt","model":"turbo","dimensions":1024,"tokens":12,)"
                 R"("ms":31,"vector":[0.013,-0.24,1e-7,1e+21,-0,123456790]})"
                 "\n");
}

TEST(JsonlLine, NoEmbeddingIsNullAndAnEmptyOneAnEmptyArray) {
  std::string out;
  ASSERT_TRUE(encodeJsonlLine(out, JsonlLine{"a.txt", "pro", -1, 0, 0, std::nullopt}).ok());
  EXPECT_EQ(out, "{\"file\":\"a.txt\",\"model\":\"pro\",\"dimensions\":-1,\"tokens\":0,\"ms\":0,\"vector\":null}\n");
  ASSERT_TRUE(encodeJsonlLine(out, JsonlLine{"a.txt", "pro", 0, 0, 0, std::span<const float>()}).ok());
  EXPECT_EQ(out, "{\"file\":\"a.txt\",\"model\":\"pro\",\"dimensions\":0,\"tokens\":0,\"ms\":0,\"vector\":[]}\n");
}

TEST(JsonlLine, AValueWithoutJsonFormFailsTheLine) {
  const std::vector<float> values = {0.5f, std::numeric_limits<float>::quiet_NaN()};
  std::string out;
  const Status s = encodeJsonlLine(out, JsonlLine{"a.txt", "turbo", 2, 1, 1, values});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace tamlo::embed
