// When a resumable run rewrites its progress file between the saves it must make on the way out.
//
// A save rewrites the whole map, so its cost grows with the run; saving after every document would make
// a run's total saving cost grow with the square of its length. A save is therefore due only once the
// time since the last one is at least kCostFactor times what that save took: saving then never takes
// more than about 1/(kCostFactor+1) of the run, small maps are still saved after nearly every document,
// and a hard kill loses at most the marks of the last kCostFactor save-durations.
#pragma once

#include <chrono>

namespace tamlo::resumable {

class SaveSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kCostFactor = 20;

  // Whether a save started at `now` is due. The first save always is.
  bool due(Clock::time_point now) const { return !saved_ || now - lastEnd_ >= kCostFactor * lastCost_; }

  // Records a save that ran from `start` to `end`.
  void saved(Clock::time_point start, Clock::time_point end) {
    saved_ = true;
    lastCost_ = end - start;
    lastEnd_ = end;
  }

 private:
  bool saved_ = false;
  Clock::time_point lastEnd_{};
  Clock::duration lastCost_{};
};

}  // namespace tamlo::resumable
