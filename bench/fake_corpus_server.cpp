// A fast stand-in for the corpus service's batch endpoint, for throughput benchmarks of bulk ingest: a
// Python http.server spends more per request than the client it serves, so it would set the pace.
//
//     fake_corpus_server [--port N] [--delay-ms N] [--rate N --burst N --retry-after N]
//
// Listens on 127.0.0.1 (port N, default 0: the system picks one), prints "listening 127.0.0.1:PORT" on
// standard output and serves HTTP/1.1 with keep-alive, one thread per connection, until standard input
// reaches its end. Every POST to a path containing "/batch" waits the delay (default 0 ms), then answers
// 200 with {"documents":[{"doc_id":"d-N","chunk_count":1}]}, N counting those requests from 1. GET /count
// answers {"batch_requests":N}, so a benchmark can check that every document was posted exactly once.
// Anything else answers 404.
//
// With --rate, the batch endpoint is limited as the service limits a key: a token bucket of --burst tokens
// (default 10) refilled at --rate per second; a POST that finds it empty answers 429 at once with
// "Retry-After: N" (--retry-after, default 1) and is not counted as a batch request. GET /count then also
// gives "refused", the number of those answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/unique_fd.h"
#include "fake_flags.h"
#include "token_bucket.h"

namespace {

struct Options {
  int port = 0;
  int delayMs = 0;
  int rate = 0;  // requests per second; 0: no limit
  int burst = 10;
  int retryAfter = 1;
};

std::atomic<long> batchRequests{0};
std::atomic<long> refusedRequests{0};

using tamlo::bench::TokenBucket;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Buffered reads from one connection; the buffer carries what arrived beyond the current request over
// to the next one (clients may pipeline).
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}

  // Reads until `buffer_` holds at least `size` bytes; false at end of stream or on error.
  bool fill(size_t size) {
    char chunk[16384];
    while (buffer_.size() < size) {
      ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  // The request head up to and without the blank line, taken out of the buffer.
  std::optional<std::string> head() {
    char chunk[16384];
    for (;;) {
      if (size_t end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        return out;
      }
      ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Drops `size` body bytes; the answer does not depend on the body.
  bool skip(size_t size) {
    if (!fill(size)) return false;
    buffer_.erase(0, size);
    return true;
  }

  // Drops a chunked body, trailers included.
  bool skipChunked() {
    for (;;) {
      size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill(buffer_.size() + 1)) return false;
      }
      size_t size = 0;
      auto [ptr, error] = std::from_chars(buffer_.data(), buffer_.data() + lineEnd, size, 16);
      if (error != std::errc()) return false;
      buffer_.erase(0, lineEnd + 2);
      if (size == 0) {
        // Trailer lines until the empty one.
        for (;;) {
          while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) {
            if (!fill(buffer_.size() + 1)) return false;
          }
          buffer_.erase(0, lineEnd + 2);
          if (lineEnd == 0) return true;
        }
      }
      if (!skip(size + 2)) return false;
    }
  }

  int fd() const { return fd_.get(); }

 private:
  tamlo::UniqueFd fd_;
  std::string buffer_;
};

std::string response(int status, std::string_view reason, std::string_view body, bool keepAlive,
                     std::string_view extraHeaders = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += extraHeaders;
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += body;
  return out;
}

void serve(int fd, const Options& options, TokenBucket& bucket) {
  Connection conn(fd);
  for (;;) {
    std::optional<std::string> head = conn.head();
    if (!head) return;
    std::string_view rest = *head;
    size_t lineEnd = rest.find("\r\n");
    std::string_view requestLine = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 2);

    size_t firstSpace = requestLine.find(' ');
    size_t secondSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || secondSpace == firstSpace) return;
    std::string_view method = requestLine.substr(0, firstSpace);
    std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    bool keepAlive = requestLine.substr(secondSpace + 1) == "HTTP/1.1";

    size_t contentLength = 0;
    bool chunked = false;
    bool expectContinue = false;
    while (!rest.empty()) {
      size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = trim(line.substr(0, colon));
      std::string_view value = trim(line.substr(colon + 1));
      if (equalsIgnoringCase(name, "content-length")) {
        std::from_chars(value.data(), value.data() + value.size(), contentLength);
      } else if (equalsIgnoringCase(name, "transfer-encoding")) {
        chunked = equalsIgnoringCase(value, "chunked");
      } else if (equalsIgnoringCase(name, "expect")) {
        expectContinue = equalsIgnoringCase(value, "100-continue");
      } else if (equalsIgnoringCase(name, "connection")) {
        if (equalsIgnoringCase(value, "close")) keepAlive = false;
        if (equalsIgnoringCase(value, "keep-alive")) keepAlive = true;
      }
    }
    if (expectContinue && !sendAll(conn.fd(), "HTTP/1.1 100 Continue\r\n\r\n")) return;
    if (!(chunked ? conn.skipChunked() : conn.skip(contentLength))) return;

    std::string answer;
    if (method == "POST" && target.find("/batch") != std::string_view::npos && !bucket.take()) {
      ++refusedRequests;
      answer = response(429, "Too Many Requests", R"({"error":"rate limit exceeded"})", keepAlive,
                        "Retry-After: " + std::to_string(options.retryAfter) + "\r\n");
    } else if (method == "POST" && target.find("/batch") != std::string_view::npos) {
      const long n = batchRequests.fetch_add(1) + 1;
      if (options.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));
      answer = response(200, "OK", R"({"documents":[{"doc_id":"d-)" + std::to_string(n) + R"(","chunk_count":1}]})",
                        keepAlive);
    } else if (method == "GET" && target == "/count") {
      answer = response(200, "OK",
                        R"({"batch_requests":)" + std::to_string(batchRequests.load()) + R"(,"refused":)" +
                            std::to_string(refusedRequests.load()) + "}",
                        keepAlive);
    } else {
      answer = response(404, "Not Found", R"({"error":"not found"})", keepAlive);
    }
    if (!sendAll(conn.fd(), answer) || !keepAlive) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!tamlo::bench::parseFlags(argc, argv,
                                {{"--port", &options.port, 65535},
                                 {"--delay-ms", &options.delayMs},
                                 {"--rate", &options.rate},
                                 {"--burst", &options.burst},
                                 {"--retry-after", &options.retryAfter}})) {
    std::cerr << "usage: fake_corpus_server [--port N] [--delay-ms N] [--rate N --burst N --retry-after N]\n";
    return 2;
  }
  tamlo::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  socklen_t length = sizeof address;
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::cerr << "fake_corpus_server: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  TokenBucket bucket(options.rate, options.burst);
  std::printf("listening 127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  // The parent stops the server by closing our standard input; connections are served until then.
  pollfd watched[2] = {{listener.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (watched[1].revents != 0) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return 0;
    }
    if (watched[0].revents & POLLIN) {
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread(serve, fd, std::cref(options), std::ref(bucket)).detach();
    }
  }
}
