/*
 * Checks the URL helpers against tables of cases: the host, port, request target and origin that
 * the parser derives, the exact error text for refused input, how relative locations resolve
 * against a base, and which hosts count as loopback. Each table row goes through the same
 * assertions. The input is streamed into every failure message, so a failing row names itself.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::net {
namespace {

// The origin lowercases the scheme and host, fills in the default port (443 for https, 80 for
// http) and drops IPv6 brackets. The target drops the fragment and becomes "/" when the path is
// empty. Dot segments are removed unless pathAsIs is set. A space becomes %20 in the path but + in
// the query, UTF-8 bytes become uppercase hex escapes, encoded dots and an empty "?" are kept, and
// user info is dropped.
TEST(ParseUrl, PartsAndTheRequestTarget) {
  const struct {
    std::string text;
    bool pathAsIs;
    std::string host, port, target, origin;
  } cases[] = {
      {"http://box:8080/v1/embed", false, "box", "8080", "/v1/embed", "http://box:8080"},
      {"HTTPS://Box.Example", false, "Box.Example", "", "/", "https://box.example:443"},
      {"http://[::1]:9/a?b=c#frag", false, "::1", "9", "/a?b=c", "http://::1:9"},
      {"http://h/a/./b/../c", false, "h", "", "/a/c", "http://h:80"},
      {"http://h/a/./b/../c", true, "h", "", "/a/./b/../c", "http://h:80"},
      {"http://h/my docs/caf\xc3\xa9?q=a b", false, "h", "", "/my%20docs/caf%C3%A9?q=a+b", "http://h:80"},
      {"http://h/%2e%2E/x?", false, "h", "", "/%2e%2E/x?", "http://h:80"},
      {"http://user:pw@h:81", false, "h", "81", "/", "http://h:81"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text, c.pathAsIs);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target(), c.target) << c.text;
    EXPECT_EQ(url->origin(), c.origin) << c.text;
  }
}

// Error texts must match exactly. A port with trailing letters and a port above 65535 are both
// refused with the same message.
TEST(ParseUrl, Refusals) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"http://box:80x/v1", R"(invalid port ":80x" after host)"},
      {"http://box:65536/", R"(invalid port ":65536" after host)"},
      {"http://[::1]x/", "Bad IPv6 address"},
      {"http://[zz]/", "Bad IPv6 address"},
      {"http:///v1", "No host part in the URL"},
      {"http://b x/", "Bad hostname"},
      {"box:8080/v1", "missing protocol scheme"},
      {"http://box/v1\x7f", "net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.error(), c.error) << c.text;
  }
}

// A relative path replaces the last segment of the base path. "?y=2" keeps the base path, and an
// empty location gives the base back with its query. "//other/p" keeps only the scheme, and text()
// leaves out the fragment.
TEST(ResolveReference, LocationsAgainstTheirBase) {
  const auto base = parseUrl("https://h:8443/v1/wield/kb/query?x=1");
  ASSERT_TRUE(base.ok());
  const struct {
    std::string location, text;
  } cases[] = {
      {"/moved", "https://h:8443/moved"},
      {"moved", "https://h:8443/v1/wield/kb/moved"},
      {"../docs?y=2", "https://h:8443/v1/wield/docs?y=2"},
      {"?y=2", "https://h:8443/v1/wield/kb/query?y=2"},
      {"", "https://h:8443/v1/wield/kb/query?x=1"},
      {"//other/p", "https://other/p"},
      {"http://other:81/p#f", "http://other:81/p"},
  };
  for (const auto& c : cases) {
    auto url = resolveReference(*base, c.location);
    ASSERT_TRUE(url.ok()) << c.location << ": " << url.error();
    EXPECT_EQ(url->text(), c.text) << c.location;
  }
}

// The whole 127.x.x.x range is loopback, and case and a trailing dot are ignored for localhost. A
// name under localhost is not loopback.
TEST(IsLoopbackHost, OnlyThisMachine) {
  for (const char* host : {"localhost", "LOCALHOST.", "127.0.0.1", "127.9.8.7", "::1"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"localhost.example", "10.0.0.1", "::2", "box"}) EXPECT_FALSE(isLoopbackHost(host)) << host;
}

}  // namespace
}  // namespace tamlo::net
