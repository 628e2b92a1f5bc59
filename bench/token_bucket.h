// The service's limit per key, as the bench fakes keep it: one bucket of `burst` tokens for every connection,
// refilled at `rate` per second; a request that finds less than one token is refused.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tamlo::bench {

class TokenBucket {
 public:
  // A rate of 0 or less: no limit.
  TokenBucket(int rate, int burst) : rate_(rate), burst_(burst), tokens_(burst) {}

  bool take() {
    if (rate_ <= 0) return true;
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    tokens_ = std::min<double>(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
    last_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  std::mutex mutex_;
  const double rate_;
  const double burst_;
  double tokens_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace tamlo::bench
