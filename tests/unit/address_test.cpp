#include "net/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamlo::net {
namespace {

TEST(SplitHostPort, SplitsOrRefuses) {
  struct Case {
    std::string address;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"localhost:8080", std::pair{"localhost", "8080"}},
      {"10.0.0.7:50051", std::pair{"10.0.0.7", "50051"}},
      {"[::1]:80", std::pair{"::1", "80"}},
      {"[fe80::1%eth0]:443", std::pair{"fe80::1%eth0", "443"}},
      {":80", std::pair{"", "80"}},
      {"host:", std::pair{"host", ""}},
      {"[]:1", std::pair{"", "1"}},
      {"edge.example:https", std::pair{"edge.example", "https"}},
      {"", std::nullopt},
      {"localhost", std::nullopt},    // missing port
      {"[::1]", std::nullopt},        // missing port
      {"::1:80", std::nullopt},       // too many colons
      {"a:b:c", std::nullopt},        // too many colons
      {"[::1]:80:90", std::nullopt},  // too many colons after the brackets
      {"[::1:80", std::nullopt},      // missing ']'
      {"[::1]x:80", std::nullopt},    // ']' not followed by the port colon
      {"a[b]:80", std::nullopt},      // brackets not around the whole host
      {"[a[b]:80", std::nullopt},     // unexpected '['
      {"[a]:8]0", std::nullopt},      // unexpected ']'
      {"host]:80", std::nullopt},     // unexpected ']'
  };
  for (const auto& c : cases) {
    const auto got = splitHostPort(c.address);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.address;
    if (got) {
      EXPECT_EQ(got->host, c.want->first) << c.address;
      EXPECT_EQ(got->port, c.want->second) << c.address;
    }
  }
}

TEST(ParseIp, ClassifiesLiterals) {
  struct Case {
    std::string host;
    bool isIp;
    bool v6;
    bool loopback;
    bool privateRange;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, true, false},
      {"127.255.3.4", true, false, true, false},
      {"::1", true, true, true, false},
      {"0:0:0:0:0:0:0:1", true, true, true, false},
      {"::ffff:127.0.0.1", true, true, true, false},
      {"10.0.0.7", true, false, false, true},
      {"172.16.0.1", true, false, false, true},
      {"172.31.255.255", true, false, false, true},
      {"172.15.0.1", true, false, false, false},
      {"172.32.0.1", true, false, false, false},
      {"192.168.1.20", true, false, false, true},
      {"192.169.1.20", true, false, false, false},
      {"fc00::1", true, true, false, true},
      {"fd12::1", true, true, false, true},
      {"fe00::1", true, true, false, false},
      {"::ffff:10.1.2.3", true, true, false, true},
      {"::FFFF:C0A8:0101", true, true, false, true},  // 192.168.1.1, mapped, in hex
      {"8.8.8.8", true, false, false, false},
      {"169.254.1.1", true, false, false, false},
      {"0.0.0.0", true, false, false, false},
      {"::", true, true, false, false},
      {"::127.0.0.1", true, true, false, false},  // IPv4-compatible, not mapped
      {"2001:db8::1", true, true, false, false},
      {"fe80::1%eth0", true, true, false, false},
      {"1:2:3:4:5:6:1.2.3.4", true, true, false, false},
      {"1:2:3:4:5:6:7:8", true, true, false, false},
      {"localhost", false, false, false, false},
      {"edge.example", false, false, false, false},
      {"", false, false, false, false},
      {"010.0.0.1", false, false, false, false},
      {"10.0.0.01", false, false, false, false},
      {"256.0.0.1", false, false, false, false},
      {"1.2.3", false, false, false, false},
      {"1.2.3.4.5", false, false, false, false},
      {"1..2.3", false, false, false, false},
      {"1.2.3.4.", false, false, false, false},
      {"1.2.3.4%eth0", false, false, false, false},
      {"[::1]", false, false, false, false},
      {"fe80::1%", false, false, false, false},
      {":::1", false, false, false, false},
      {"1::2::3", false, false, false, false},
      {"1:2:3:4:5:6:7:8:9", false, false, false, false},
      {"1:2:3:4:5:6:7::8", false, false, false, false},  // "::" must stand for at least one group
      {"1:2:3:4:5:6:7", false, false, false, false},
      {"12345::1", false, false, false, false},
      {"1:", false, false, false, false},
      {":1", false, false, false, false},
      {"::ffff:010.1.2.3", false, false, false, false},
      {"1:2:3:4:5:6:7:1.2.3.4", false, false, false, false},
      {"::1.2.3", false, false, false, false},
      {"g::1", false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto got = parseIp(c.host);
    ASSERT_EQ(got.has_value(), c.isIp) << c.host;
    if (got) {
      EXPECT_EQ(got->v6, c.v6) << c.host;
      EXPECT_EQ(got->loopback, c.loopback) << c.host;
      EXPECT_EQ(got->privateRange, c.privateRange) << c.host;
    }
  }
}

}  // namespace
}  // namespace tamlo::net
