// A scripted HTTP peer on 127.0.0.1 for the tests of the HTTP client and the calls built on it: it shows
// what a well-behaved test service cannot (stalls, cut-off bodies, connection reuse) and keeps every
// request's raw text.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/unique_fd.h"

namespace tamlo::testing_support {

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
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// A complete 200 response with a Content-Length.
inline std::string okResponse(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace tamlo::testing_support
