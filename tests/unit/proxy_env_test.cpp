#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tamlo::net {
namespace {

TEST(NoProxyMatches, NamesSuffixesAndRanges) {
  const struct {
    std::string list, host;
    bool matches;
  } cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.EXAMPLE.com", true},
      {".example.com", "example.com", true},
      {"example.com.", "www.example.com.", true},
      {"example.com", "notexample.com", false},
      {"www.example.com", "example.com", false},
      {"a.test, example.com ,b.test", "x.example.com", true},
      {"a.test b.test", "b.test", true},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.20", "192.168.1.20", true},
      {"192.168.1.20", "192.168.1.21", false},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "ten.example", false},
      {"", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(noProxyMatches(c.list, c.host), c.matches) << c.list << " / " << c.host;
}

TEST(ProxyFor, EnvironmentVariablesInOrder) {
  const struct {
    std::map<std::string, std::string> env;
    std::string target;
    std::string proxy;  // empty: direct
  } cases[] = {
      {{{"http_proxy", "http://p:3128"}}, "http://svc/x", "http://p:3128"},
      {{{"HTTP_PROXY", "http://p:3128"}}, "http://svc/x", ""},
      {{{"HTTP_PROXY", "http://p:3128"}, {"ALL_PROXY", "a:1"}}, "http://svc/x", "http://a:1"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://p:3128"}}, "https://svc/x", "http://p:3128"},
      {{{"https_proxy", "http://p:3128"}}, "http://svc/x", ""},
      {{{"all_proxy", "p"}}, "https://svc/x", "http://p:1080"},
      {{{"http_proxy", "http://p:3128"}, {"no_proxy", "svc"}}, "http://svc/x", ""},
      {{{"http_proxy", "http://p:3128"}, {"NO_PROXY", "other"}}, "http://svc/x", "http://p:3128"},
      {{{"http_proxy", "http://p:3128"}}, "http://localhost:8080/x", ""},
      {{{"http_proxy", "http://p:3128"}}, "http://127.0.0.2/x", ""},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto target = parseUrl(c.target);
    ASSERT_TRUE(target.ok());
    auto proxy = proxyFor(*target, env);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    EXPECT_EQ(proxy->has_value() ? (*proxy)->text().substr(0, (*proxy)->text().size() - 1) : "", c.proxy) << c.target;
  }
}

TEST(ProxyFor, CredentialsAndUnsupportedSchemes) {
  auto target = parseUrl("https://svc/");
  ASSERT_TRUE(target.ok());
  auto proxy = proxyFor(*target, [](const char*) { return "http://al%40ice:s3cr%3At@p:8080"; });
  ASSERT_TRUE(proxy.ok() && proxy->has_value());
  EXPECT_EQ(proxyAuthorization(**proxy), "Basic YWxAaWNlOnMzY3I6dA==");  // "al@ice:s3cr:t"
  auto socks = proxyFor(*target, [](const char*) { return "socks5://p:1080"; });
  ASSERT_FALSE(socks.ok());
  EXPECT_EQ(socks.error(), "unsupported proxy scheme \"socks5\"");
}

}  // namespace
}  // namespace tamlo::net
