// One pace for every worker of a process that calls a rate-limited service. A refusal that one worker
// meets holds all of them until the moment the service named, and the refusals teach the pace the rate the
// service sustains, so that after them the process sends at about that rate instead of in bursts of
// --jobs requests that the service turns away.
//
// How the rate is learned. Until the first refusal nothing is paced. A refusal opens a probe: the pace
// starts at the number of requests the service let through before it (its burst) and doubles every 200 ms.
// The next refusal ends the probe with an estimate of the rate the service sustains, taken as a token
// bucket would: its bucket is empty at each refusal, so it accepted at most rate × span between two of them;
// and it accepted at most burst + rate × span in any span ending at a refusal, exactly that in the span
// since the bucket was last full. Each gives a lower bound of the rate, one of them tight, so the estimate
// is the largest. Times are those the requests were sent at, the nearest the client knows of the moment
// the service counted them. The pace then holds 98% of the estimate, growing by 0.2% a second; after 30 s
// without a refusal it probes again, so a limit that was raised is found. A refusal met while holding it
// cuts it by a tenth at most: right after a pause, the span since the bucket was full is too short to say
// more.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace tamlo::pace {

using TimePoint = std::chrono::steady_clock::time_point;

// Where the pace reads the time and how it waits; tests move a clock by hand.
struct PaceClock {
  std::function<TimePoint()> now;
  std::function<void(TimePoint)> sleepUntil;
};

PaceClock steadyClock();

class SendPace {
 public:
  explicit SendPace(PaceClock clock = steadyClock());

  // Waits until this caller may send: past the shared pause and at the learned pace. Gives the moment of
  // sending, which a refusal of this request reports back.
  TimePoint acquire();

  // The service took the request sent at `sentAt`.
  void accepted(TimePoint sentAt);

  // The request sent at `sentAt` ended without the service judging it (a transport error, say).
  void settled(TimePoint sentAt);

  // The service refused a request sent at `sentAt`, asking callers to hold off `wait` (nothing: it did not
  // say). Refusals of requests sent before the last one was counted belong to the same overload and only
  // lengthen the pause.
  void refused(TimePoint sentAt, std::optional<std::chrono::nanoseconds> wait);

  // The service said its quota is spent until `wait` has passed: every caller holds off, nothing is learned.
  void pauseFor(std::chrono::nanoseconds wait);

  // The service published its rate: the pace never goes above it.
  void limitTo(double perSecond);

  // Requests per second at `at`; 0 when nothing holds the callers back.
  double rateAt(TimePoint at);
  TimePoint pausedUntil() const;

 private:
  enum class Phase { Unpaced, Probing, Steady };

  double rateLocked(TimePoint at);
  std::optional<double> estimateLocked(std::optional<TimePoint> from, TimePoint emptyAt) const;
  void finishEstimateLocked();
  void holdLocked(TimePoint until);
  void settleLocked(TimePoint sentAt);

  PaceClock clock_;
  mutable std::mutex mutex_;
  Phase phase_ = Phase::Unpaced;
  double base_ = 0;          // the rate the current phase began at (a probe after the first refusal: the burst)
  TimePoint phaseStart_{};   // when it began (sending resumes then)
  double ceiling_ = 0;       // published by the service; 0: none
  TimePoint pausedUntil_{};  // nobody sends before this
  TimePoint nextSlot_{};     // the earliest moment the next paced request may go
  TimePoint lastRefusal_{};  // requests sent before it are part of that overload
  std::optional<TimePoint> firstSent_;   // the run's first request: the service's bucket was full then
  std::optional<TimePoint> firstEmpty_;  // the first refused request was sent then
  std::optional<TimePoint> lastEmpty_;   // the last refused request that counted was sent then
  std::optional<TimePoint> burstEnd_;    // the first refusal came back then
  double burst_ = 0;                     // requests sent before that which were accepted
  std::deque<TimePoint> acceptedSent_;   // when the accepted requests were sent, for the estimate
  std::multiset<TimePoint> inFlight_;    // sent, not answered yet
  // A refusal whose estimate waits for the answers to the requests sent before it: the service counted
  // them before it refused, so an estimate made without them would come out low.
  std::optional<TimePoint> pendingEmpty_;
  std::optional<TimePoint> pendingFrom_;  // the refusal before it
  double pendingCurrent_ = 0;
  double pendingFloor_ = 0;  // the least the new pace may be
};

}  // namespace tamlo::pace
