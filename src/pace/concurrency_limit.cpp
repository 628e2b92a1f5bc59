#include "pace/concurrency_limit.h"

#include <algorithm>
#include <cmath>

namespace tamlo::pace {

namespace {

constexpr double kTolerance = 2.0;   // answers may take twice the floor before the limit gives way
constexpr double kSmoothing = 0.1;   // weight of the newest answer in the smoothed latency
constexpr double kNewWeight = 0.2;   // weight of the new limit against the old one
constexpr double kRefusalCut = 0.9;  // a refusal: fewer calls, the pace does the rest

}  // namespace

ConcurrencyLimit::ConcurrencyLimit(int initial, int most, int least)
    : most_(std::max(1, most)), least_(std::clamp(least, 1, most_)), limit_(std::clamp(initial, least_, most_)) {}

int ConcurrencyLimit::learn(std::chrono::nanoseconds latency, bool refused) {
  std::lock_guard lock(mutex_);
  if (refused) {
    limit_ = std::max(static_cast<double>(least_), limit_ * kRefusalCut);
    return static_cast<int>(limit_);
  }
  const double seconds = std::chrono::duration<double>(latency).count();
  if (floorSeconds_ <= 0 || seconds < floorSeconds_) floorSeconds_ = seconds;
  smoothedSeconds_ = smoothedSeconds_ <= 0 ? seconds : (1 - kSmoothing) * smoothedSeconds_ + kSmoothing * seconds;
  const double gradient =
      smoothedSeconds_ > 0 ? std::clamp(kTolerance * floorSeconds_ / smoothedSeconds_, 0.5, 1.0) : 1.0;
  const double proposed = limit_ * gradient + std::sqrt(limit_);
  limit_ = std::clamp((1 - kNewWeight) * limit_ + kNewWeight * proposed, static_cast<double>(least_),
                      static_cast<double>(most_));
  return static_cast<int>(limit_);
}

int ConcurrencyLimit::limit() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(limit_);
}

}  // namespace tamlo::pace
