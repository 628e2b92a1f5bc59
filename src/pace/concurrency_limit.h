// How many calls a process keeps in flight when it is left to find the number itself (--jobs auto): the
// limit grows while answers come back as fast as the fastest seen, and shrinks when they slow down (the
// service, or the pace in front of it, queues them) or are refused. The gradient rule of adaptive concurrency limiters:
// the new limit is the old one scaled by how far the latency stayed near its floor, plus a queue allowance of its
// square root.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tamlo::pace {

class ConcurrencyLimit {
 public:
  // Between `least` and `most`, starting at `initial`.
  ConcurrencyLimit(int initial, int most, int least = 1);

  // Waits for a place among the calls in flight.
  void acquire();
  // The call that held a place ended after `latency`; `refused`: the service turned it away.
  void release(std::chrono::nanoseconds latency, bool refused);
  // What a call that ended teaches, when the places are held elsewhere (a run's hand-out limit, say); gives
  // the new limit.
  int learn(std::chrono::nanoseconds latency, bool refused);
  int limit() const;

 private:
  void learnLocked(std::chrono::nanoseconds latency, bool refused);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  const int most_;
  const int least_;
  double limit_;
  int inFlight_ = 0;
  double floorSeconds_ = 0;     // the fastest answer seen
  double smoothedSeconds_ = 0;  // recent answers, smoothed
};

}  // namespace tamlo::pace
