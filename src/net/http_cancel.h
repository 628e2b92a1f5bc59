// Stopping a thread's HTTP requests from another thread. A caller that may give up on a request (an agent
// client cancels a tool call) binds its thread to an HttpCancel for as long as it waits; cancel() then
// marks it and shuts the socket in use down, so a blocked connect, write or read ends at once instead of
// at the time-out, and the request fails with "context canceled". Requests on unbound threads are as
// before.
#pragma once

#include <mutex>

namespace tamlo::net {

class HttpCancel {
 public:
  // Any thread; later requests on the bound thread fail before they start.
  void cancel();
  bool cancelled() const;

  // For the exchange: the socket a request is using, shut down by cancel(). attach() refuses (false)
  // once cancelled; detach() must come before the socket is closed.
  bool attach(int fd);
  void detach();

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  int fd_ = -1;
};

// Binds the calling thread's requests to `cancel` while it lives.
class HttpCancelScope {
 public:
  explicit HttpCancelScope(HttpCancel& cancel);
  ~HttpCancelScope();
  HttpCancelScope(const HttpCancelScope&) = delete;
  HttpCancelScope& operator=(const HttpCancelScope&) = delete;

 private:
  HttpCancel* previous_;
};

// The calling thread's binding, or null.
HttpCancel* boundHttpCancel();

// The reason a cancelled request fails with.
inline constexpr const char* kCancelledReason = "context canceled";

}  // namespace tamlo::net
