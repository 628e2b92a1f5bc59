// The HTTP client against a scripted peer on 127.0.0.1: the behaviours that a well-behaved test service
// cannot show (stalls, cut-off bodies, connection reuse) and the GET form of the JSON call.
#include "net/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/unique_fd.h"

namespace tamlo::net {
namespace {

using namespace std::chrono_literals;

struct Reply {
  std::string bytes;
  enum After { KeepAlive, Close, Stall } after = KeepAlive;  // Stall: send, then go silent, keep it open
};

// Serves one connection at a time; each request's raw text is handed to the script, which replies.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<Reply(const std::string&)> script) : script_(std::move(script)) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int accepts() const { return accepts_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void run() {
    while (readable(listener_.get())) {
      UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) continue;
      ++accepts_;
      serve(conn.get());
    }
  }

  void serve(int fd) {
    std::string buffer;
    for (;;) {
      // One request: the head, then Content-Length bytes of body.
      size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!receive(fd, buffer)) return;
      }
      size_t length = 0;
      if (auto at = buffer.find("Content-Length: "); at != std::string::npos && at < headEnd) {
        length = std::stoul(buffer.substr(at + 16));
      }
      while (buffer.size() < headEnd + 4 + length) {
        if (!receive(fd, buffer)) return;
      }
      const std::string request = buffer.substr(0, headEnd + 4 + length);
      buffer.erase(0, request.size());
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }

      const Reply reply = script_(request);
      if (::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL) < 0) return;
      if (reply.after == Reply::Close) return;
      if (reply.after == Reply::Stall) {
        while (!stop_) std::this_thread::sleep_for(10ms);
        return;
      }
    }
  }

  bool receive(int fd, std::string& buffer) {
    if (!readable(fd)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::function<Reply(const std::string&)> script_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepts_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

HttpRequest makeRequest(std::string method, std::string url, std::chrono::milliseconds timeout = 5s) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

std::string okResponse(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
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
    auto response = appliancePost(server.url("/"), "/v1/embed", "k", "{}");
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
    auto response = appliancePost("http://127.0.0.1:9", "/v1/embed", key, "{}");
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), R"(Post "http://127.0.0.1:9/v1/embed": invalid header field value for "Authorization")");
  }
}

TEST(ApplianceGet, SendsOnlyTheKeyAndDecodesObjectsOnly) {
  std::string body = R"({"status": "done", "result": [1, 2]})";
  ScriptedServer server([&](const std::string&) { return Reply{okResponse(body)}; });

  auto response = applianceGetTimeout(server.url("///"), "/v1/wield/c/jobs/j1?tier=precision", "k-1", 5s);
  ASSERT_TRUE(response.ok()) << response.error();
  const std::string request = server.requests().back();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /v1/wield/c/jobs/j1?tier=precision HTTP/1.1");
  EXPECT_NE(request.find("\r\nAuthorization: Bearer k-1\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Content-Type"), std::string::npos);
  EXPECT_EQ(request.find("Accept"), std::string::npos);
  EXPECT_EQ(request.find("User-Agent"), std::string::npos);

  // The decoded table's source spans stay valid however the response is moved.
  std::vector<ApplianceResponse> kept;
  kept.push_back(std::move(*response));
  kept.resize(8);
  ASSERT_TRUE(kept[0].table.isObject());
  ASSERT_NE(kept[0].table.find("result"), nullptr);
  EXPECT_EQ(kept[0].table.find("result")->raw(), "[1, 2]");

  body = "ok";
  auto plain = applianceGetTimeout(server.url(""), "/x", "", 5s);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->body, "ok");
  EXPECT_TRUE(plain->table.isObject());
  EXPECT_TRUE(plain->table.members().empty());
  EXPECT_EQ(server.requests().back().find("Authorization"), std::string::npos);
}

}  // namespace
}  // namespace tamlo::net
