#include "service/service_body.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tamlo::service {
namespace {

TEST(WithRequestedModel, ReplacesModelAndSortsTopLevelOnly) {
  EXPECT_EQ(withRequestedModel(R"({"z":1,"model":"srv-v1","a":{"y":2,"b":[1.50, "<&>"]}})", "turbo"),
            R"({"a":{"y":2,"b":[1.50,"\u003c\u0026\u003e"]},"model":"turbo","z":1})");
  // No model member, not an object, or not JSON: the body stays byte for byte.
  for (const char* body : {R"({"dim": 3 })", "[1,2]", "ok", ""}) {
    EXPECT_EQ(withRequestedModel(body, "pro"), body);
  }
  // A later duplicate wins, as it would in a decoded map.
  EXPECT_EQ(withRequestedModel(R"({"model":"a","k":1,"k":2})", "ultra"), R"({"k":2,"model":"ultra"})");
}

TEST(WriteBody, AddsOneLineFeedOnlyWhenMissing) {
  for (const auto& [body, written] : {std::pair{"", ""}, {"{}", "{}\n"}, {"{}\n", "{}\n"}, {"a\n\n", "a\n\n"}}) {
    std::ostringstream out;
    writeBody(out, body);
    EXPECT_EQ(out.str(), written) << body;
  }
}

}  // namespace
}  // namespace tamlo::service
