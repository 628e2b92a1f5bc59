#include "cmd_auth/identity.h"

#include <gtest/gtest.h>

namespace tamlo::auth {
namespace {

TEST(DisplayIdentity, CutsOnlyUuidShapedNames) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"3f2b9c1e-7a4d-4e8b-9c0f-1a2b3c4d5e6f", "3f2b9c1e"},
      {"abcdefgh-", "abcdefgh"},
      {"abcdefgh", "abcdefgh"},          // 8 bytes: whole
      {"abcdefghi-jk", "abcdefghi-jk"},  // ninth byte is not a hyphen
      {"build-server-01", "build-server-01"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(displayIdentity(c.name), c.shown) << c.name;
}

TEST(DisplaySerial, FirstEightBytes) {
  EXPECT_EQ(displaySerial("5f3a9c21e8d74b60a1f2"), "5f3a9c21");
  EXPECT_EQ(displaySerial("abc"), "abc");
  EXPECT_EQ(displaySerial(""), "");
}

}  // namespace
}  // namespace tamlo::auth
