// How many calls a process keeps in flight when it is left to find the number itself (--jobs auto): the
// limit grows while answers come back as fast as the fastest seen, and shrinks when they slow down (the
// service, or the pace in front of it, queues them) or are refused. The gradient rule of adaptive concurrency limiters:
// the new limit is the old one scaled by how far the latency stayed near its floor, plus a queue allowance of its
// square root.
#pragma once

#include <chrono>
#include <mutex>

namespace tamlo::pace {

class ConcurrencyLimit {
 public:
  // Between `least` and `most`, starting at `initial`.
  ConcurrencyLimit(int initial, int most, int least = 1);

  // A call ended after `latency`; `refused`: the service turned it away. Gives the new limit, which whoever
  // holds the places (a run's hand-out limit) applies.
  int learn(std::chrono::nanoseconds latency, bool refused);
  int limit() const;

 private:
  mutable std::mutex mutex_;
  const int most_;
  const int least_;
  double limit_;
  double floorSeconds_ = 0;     // the fastest answer seen
  double smoothedSeconds_ = 0;  // recent answers, smoothed
};

}  // namespace tamlo::pace
