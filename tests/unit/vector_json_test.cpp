/*
 * Checks that appendVector writes a float array as a JSON array after whatever text the string
 * already holds. It also checks that the room the writers reserve is enough for the longest
 * float32 texts.
 */
#include "embedding/vector_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tamlo::embedding {
namespace {

TEST(VectorJson, ArraysAppendedAfterWhatIsThere) {
  const struct {
    std::vector<float> values;
    const char* want;
  } cases[] = {
      {{}, "x[]"},
      {{0.5f}, "x[0.5]"},
      {{0.5f, -1.0f, 1e-7f, -0.0f}, "x[0.5,-1,1e-7,-0]"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    appendVector(out, c.values);
    EXPECT_EQ(out, c.want);
  }
}

// The longest float32 texts, one after another, stay within the room the writers reserve.
TEST(VectorJson, LongestValuesFitTheRoom) {
  const float longest = -std::nextafter(1e21f, 0.0f);  // "-999999950000000000000"
  const std::vector<float> values(4096, longest);
  std::string out;
  appendVector(out, values);
  // Each value is 22 characters plus a comma, and the brackets add 2 with no comma after the last
  // value: 2 + 4096 × 23 - 1 = 94209.
  EXPECT_EQ(out.size(), 2 + values.size() * 23 - 1);
  EXPECT_LE(out.size() + json::kFloat32WriteRoom, vectorWriteRoom(values.size()));
  EXPECT_EQ(out.substr(0, 25), "[-999999950000000000000,-");
}

}  // namespace
}  // namespace tamlo::embedding
