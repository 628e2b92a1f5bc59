#include "config/address_class.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tamlo::config {
namespace {

TEST(TargetUsesTLS, PlaintextOnlyForLiteralLoopbackAndPrivateAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:50051", false},
      {"[::1]:50051", false},
      {"10.0.0.7:443", false},
      {"192.168.1.20:9000", false},
      {"172.16.0.1:1", false},
      {"[fd00::1]:443", false},
      {"::1", false},
      {"localhost:50051", true},
      {"8.8.8.8:443", true},
      {"169.254.1.1:80", true},
      {"myhost:8443", true},
      {"172.32.0.1:1", true},
      {"", true},
  };
  for (const auto& [address, tls] : cases) {
    EXPECT_EQ(targetUsesTLS(address), tls) << address;
  }
}

TEST(IsHttpAddress, LowerCaseSchemesOnly) {
  EXPECT_TRUE(isHttpAddress("http://box"));
  EXPECT_TRUE(isHttpAddress("https://box:8443/x"));
  EXPECT_FALSE(isHttpAddress("HTTP://box"));
  EXPECT_FALSE(isHttpAddress("box:80"));
  EXPECT_FALSE(isHttpAddress("http:/box"));
}

}  // namespace
}  // namespace tamlo::config
