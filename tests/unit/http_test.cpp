// The HTTP client against a scripted peer on 127.0.0.1: the behaviours that a well-behaved test service
// cannot show (stalls, cut-off or malformed bodies, interim answers, exact request bytes, connection reuse).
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

TEST(HttpDo, FailureAfterTheHeadIsAnError) {
  const std::string head = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\nhello";
  const struct {
    Reply::After after;
    std::string reason;
  } cases[] = {
      {Reply::Stall, "context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
      {Reply::Close, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    for (const bool bare : {false, true}) {
      ScriptedServer server([&](const std::string&) { return Reply{head, c.after}; });
      HttpRequest request = makeRequest("GET", server.url("/"), 500ms);
      request.bareBodyErrors = bare;
      auto response = httpDo(request);
      ASSERT_FALSE(response.ok()) << c.reason;
      EXPECT_EQ(response.error(), bare ? c.reason : "Get \"" + server.url("/") + "\": " + c.reason);
    }
  }
}

TEST(HttpDo, MalformedChunkingIsAnError) {
  ScriptedServer server([](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", Reply::Close};
  });
  auto response = httpDo(makeRequest("GET", server.url("/")));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "Get \"" + server.url("/") + "\": malformed chunked encoding");
}

TEST(HttpDo, HeadFieldsAndChunkedBodyAfterAnInterimAnswer) {
  ScriptedServer server([](const std::string&) {
    return Reply{
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Rate-Limit:  7 \r\n\r\n"
        "3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\nX-Trailer: t\r\n\r\n"};
  });
  auto response = httpDo(makeRequest("GET", server.url("/")));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{\"a\":1}");
  EXPECT_EQ(response->headers, (Headers{{"transfer-encoding", "chunked"}, {"x-rate-limit", "7"}}));
}

TEST(HttpDo, BodyOverTheLimitIsAnErrorOrCutWhenAsked) {
  const std::string big(100000, 'x');
  const auto chunked = [](const std::string& body) {
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 1000) reply += "3e8\r\n" + body.substr(at, 1000) + "\r\n";
    return reply + "0\r\n\r\n";
  };
  for (const std::string& reply : {okResponse(big), chunked(big)}) {
    ScriptedServer server([&](const std::string&) { return Reply{reply}; });
    HttpRequest request = makeRequest("GET", server.url("/big"));
    request.maxBodyBytes = 10;
    auto refused = httpDo(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Get \"" + server.url("/big") + "\": response body exceeds 10 bytes limit");

    request.truncateBody = true;
    auto cut = httpDo(request);
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_EQ(cut->status, 200);
    EXPECT_EQ(cut->body, std::string(10, 'x'));
  }
}

TEST(HttpDo, RequestCarriesOnlyItsOwnHeaders) {
  ScriptedServer server([](const std::string&) { return Reply{okResponse("{}")}; });
  HttpRequest request = makeRequest("POST", server.url("/v1/a/../b?q=1 2"));
  request.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
  request.body = "{}";
  ASSERT_TRUE(httpDo(request).ok());
  request.method = "GET";
  request.pathAsIs = true;
  ASSERT_TRUE(httpDo(request).ok());
  const std::string host = server.url("").substr(7);
  EXPECT_EQ(server.requests(), (std::vector<std::string>{
                                   "POST /v1/b?q=1+2 HTTP/1.1\r\nHost: " + host +
                                       "\r\nContent-Type: application/json\r\nX-Empty:\r\nContent-Length: 2\r\n\r\n{}",
                                   "GET /v1/a/../b?q=1+2 HTTP/1.1\r\nHost: " + host +
                                       "\r\nContent-Type: application/json\r\nX-Empty:\r\n\r\n"}));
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
