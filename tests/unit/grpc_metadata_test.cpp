#include "net/grpc_metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::net {
namespace {

TEST(GrpcMetadataTest, AKeyTravelsOnlyAsPrintableAscii) {
  struct Case {
    std::string key;
    const char* bearer;  // nullptr: refused
  };
  const Case cases[] = {
      {"", ""},
      {"tk_ABC-123.~ x", "Bearer tk_ABC-123.~ x"},
      {"abc\ndef", nullptr},
      {"abc\rdef", nullptr},
      {std::string("abc\0def", 7), nullptr},
      {"abc\tdef", nullptr},
      {"abc\x7f", nullptr},
      {"caf\xc3\xa9", nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string> bearer = bearerMetadata(c.key);
    if (c.bearer == nullptr) {
      ASSERT_FALSE(bearer.ok()) << c.key;
      EXPECT_EQ(bearer.error(), "invalid header field value for \"authorization\"");
    } else {
      ASSERT_TRUE(bearer.ok()) << c.key;
      EXPECT_EQ(*bearer, c.bearer);
    }
  }
}

}  // namespace
}  // namespace tamlo::net
