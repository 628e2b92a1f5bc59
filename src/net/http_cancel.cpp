#include "net/http_cancel.h"

#include <sys/socket.h>

namespace tamlo::net {

namespace {

thread_local HttpCancel* bound = nullptr;

}  // namespace

void HttpCancel::cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  // The descriptor stays open until detach(), so it cannot be another file's by now.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool HttpCancel::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

bool HttpCancel::attach(int fd) {
  std::lock_guard lock(mu_);
  if (cancelled_) return false;
  fd_ = fd;
  return true;
}

void HttpCancel::detach() {
  std::lock_guard lock(mu_);
  fd_ = -1;
}

HttpCancelScope::HttpCancelScope(HttpCancel& cancel) : previous_(bound) { bound = &cancel; }

HttpCancelScope::~HttpCancelScope() { bound = previous_; }

HttpCancel* boundHttpCancel() { return bound; }

}  // namespace tamlo::net
