#include "s3/renewing_credentials.h"

#include <utility>

namespace tamlo::s3 {

RenewingCredentials::RenewingCredentials(Fetch fetch, std::chrono::seconds margin, Clock clock)
    : fetch_(std::move(fetch)), margin_(margin), clock_(std::move(clock)) {}

Result<AwsCredentials> RenewingCredentials::current() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto now = clock_();
  if (held_ && (!held_->expiration || now + margin_ < *held_->expiration)) return *held_;
  Result<AwsCredentials> fresh = fetch_();
  if (fresh) {
    held_ = *fresh;
    return fresh;
  }
  if (held_ && held_->expiration && now < *held_->expiration) return *held_;
  return fresh;
}

}  // namespace tamlo::s3
