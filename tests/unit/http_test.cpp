// The HTTP client against a scripted peer on 127.0.0.1: the behaviours that a well-behaved test service
// cannot show (stalls, cut-off bodies, connection reuse).
#include "net/http.h"

#include <gtest/gtest.h>

#include <string>

#include "scripted_http_server.h"

namespace tamlo::net {
namespace {

using namespace std::chrono_literals;
using testing_support::okResponse;
using testing_support::Reply;
using testing_support::ScriptedServer;

HttpRequest makeRequest(std::string method, std::string url, std::chrono::milliseconds timeout = 5s) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

TEST(HttpDo, TimeOutBeforeTheHeadIsAnError) {
  ScriptedServer server([](const std::string&) { return Reply{"", Reply::Stall}; });
  HttpRequest request = makeRequest("POST", server.url("/v1/embed"), 300ms);
  request.body = "{}";
  auto response = httpDo(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "Post \"" + server.url("/v1/embed") +
                                  "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
}

TEST(HttpDo, FailureAfterTheHeadReturnsWhatWasRead) {
  const std::string head = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\nX-Rate-Limit:  7 \r\n\r\nhello";
  for (const auto after : {Reply::Stall, Reply::Close}) {
    ScriptedServer server([&](const std::string&) { return Reply{head, after}; });
    auto response = httpDo(makeRequest("GET", server.url("/"), 500ms));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->headers, (Headers{{"content-length", "100"}, {"x-rate-limit", "7"}}));
  }
}

TEST(HttpDo, BodyIsCutAtTheLimit) {
  ScriptedServer server([](const std::string&) { return Reply{okResponse(std::string(100000, 'x'))}; });
  HttpRequest request = makeRequest("GET", server.url("/big"));
  request.maxBodyBytes = 10;
  auto response = httpDo(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, std::string(10, 'x'));
}

TEST(HttpDo, KeepAliveConnectionIsReused) {
  ScriptedServer server([](const std::string&) { return Reply{okResponse("{}")}; });
  for (int i = 0; i < 3; ++i) {
    HttpRequest request = makeRequest("POST", server.url("/v1/embed"));
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
    request.body = "{}";
    auto response = httpDo(request);
    ASSERT_TRUE(response.ok()) << response.error();
  }
  EXPECT_EQ(server.accepts(), 1);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpDo, InvalidUrlsAreParseErrors) {
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://box:80x/v1/embed", R"(parse "http://box:80x/v1/embed": invalid port ":80x" after host)"},
      {"http://box/v1\x01", R"(parse "http://box/v1\x01": net/url: invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    auto response = httpDo(makeRequest("POST", c.url));
    ASSERT_FALSE(response.ok()) << c.url;
    EXPECT_EQ(response.error(), c.error);
  }
}

TEST(HttpDo, HeaderValuesWithLineBreaksAreRefusedUnsent) {
  // Port 9 is never listened on here: a request that got as far as connecting would fail differently.
  const std::string keys[] = {"abc\r\nX-Injected: 1", "abc\nX", std::string("abc\0X", 5)};
  for (const std::string& key : keys) {
    HttpRequest request = makeRequest("POST", "http://127.0.0.1:9/v1/embed");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
    request.body = "{}";
    auto response = httpDo(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(),
              R"(Post "http://127.0.0.1:9/v1/embed": invalid header field value for "Authorization")");
  }
}

}  // namespace
}  // namespace tamlo::net
