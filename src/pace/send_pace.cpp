#include "pace/send_pace.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace tamlo::pace {

namespace {

using std::chrono::nanoseconds;
using Seconds = std::chrono::duration<double>;

constexpr std::chrono::milliseconds kDoublingTime{200};
constexpr double kKeptShare = 0.98;  // of the estimate, so the service's bucket is not drained again
constexpr double kGrowthPerSecond = 0.002;
constexpr Seconds kProbeAfter{30};    // without a refusal, look for a higher limit
constexpr double kFallbackCut = 0.7;  // when the refusals fit no estimate
// A refusal met while holding a learned pace cuts it by at most this: one right after a pause leaves too
// short a span for the tight bound, and the loose ones alone can fall far below the rate.
constexpr double kSteadyCut = 0.9;
constexpr double kSlowest = 0.2;       // requests per second: a pace never stops a run outright
constexpr double kFastest = 1e6;       // beyond this the pace holds nobody back
constexpr Seconds kShortestSpan{0.1};  // shorter spans say more about jitter than about the rate
constexpr size_t kRememberedAnswers = 4096;

nanoseconds intervalOf(double rate) { return std::chrono::round<nanoseconds>(Seconds(1.0 / rate)); }

}  // namespace

PaceClock steadyClock() {
  return PaceClock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleepUntil = [](TimePoint at) { std::this_thread::sleep_until(at); },
  };
}

SendPace::SendPace(PaceClock clock) : clock_(std::move(clock)) {}

double SendPace::rateLocked(TimePoint at) {
  const double elapsed = std::max(0.0, Seconds(at - phaseStart_).count());
  double rate = 0;
  switch (phase_) {
    case Phase::Unpaced: return ceiling_;
    case Phase::Probing:
      // The first probe starts from the burst, whose answers may still be on their way when it begins.
      rate = std::min(kFastest, (base_ > 0 ? base_ : std::max(1.0, burst_)) *
                                    std::exp2(elapsed / Seconds(kDoublingTime).count()));
      break;
    case Phase::Steady:
      if (elapsed > kProbeAfter.count()) {
        phase_ = Phase::Probing;
        base_ *= 1 + kGrowthPerSecond * kProbeAfter.count();
        phaseStart_ = at;
        return rateLocked(at);
      }
      rate = base_ * (1 + kGrowthPerSecond * elapsed);
      break;
  }
  return ceiling_ > 0 ? std::min(rate, ceiling_) : rate;
}

double SendPace::rateAt(TimePoint at) {
  std::lock_guard lock(mutex_);
  return rateLocked(at);
}

TimePoint SendPace::pausedUntil() const {
  std::lock_guard lock(mutex_);
  return pausedUntil_;
}

TimePoint SendPace::acquire() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const TimePoint now = clock_.now();
    if (now < pausedUntil_) {
      // Places are taken only once the pause is over, at the pace known then: what is learned during the
      // pause (the answers still coming in) must not be frozen into the queue.
      const TimePoint until = pausedUntil_;
      lock.unlock();
      clock_.sleepUntil(until);
      lock.lock();
      continue;
    }
    TimePoint slot = now;
    if (rateLocked(now) > 0) {
      slot = std::max(now, nextSlot_);
      const double rate = rateLocked(slot);
      // A probe's first rate may rest on a burst whose answers are still coming: a place taken at it must
      // not hold the queue longer than the probe takes to double.
      nextSlot_ =
          slot + (phase_ == Phase::Probing ? std::min<nanoseconds>(intervalOf(rate), kDoublingTime) : intervalOf(rate));
    }
    if (!firstSent_) firstSent_ = slot;
    if (slot <= now) {
      inFlight_.insert(now);
      return now;
    }
    const TimePoint pauseSeen = pausedUntil_;
    lock.unlock();
    clock_.sleepUntil(slot);
    lock.lock();
    // A refusal met while this caller slept moves it behind the new pause.
    if (pausedUntil_ == pauseSeen || pausedUntil_ <= slot) {
      const TimePoint sent = std::max(slot, clock_.now());
      inFlight_.insert(sent);
      return sent;
    }
  }
}

void SendPace::finishEstimateLocked() {
  const std::optional<double> estimate = estimateLocked(pendingFrom_, *pendingEmpty_);
  base_ = std::max({kSlowest, pendingFloor_,
                    estimate && *estimate < pendingCurrent_ ? kKeptShare * *estimate : kFallbackCut * pendingCurrent_});
  pendingEmpty_.reset();
}

void SendPace::settleLocked(TimePoint sentAt) {
  if (auto it = inFlight_.find(sentAt); it != inFlight_.end()) inFlight_.erase(it);
  if (pendingEmpty_ && (inFlight_.empty() || *inFlight_.begin() > *pendingEmpty_)) finishEstimateLocked();
}

void SendPace::settled(TimePoint sentAt) {
  std::lock_guard lock(mutex_);
  settleLocked(sentAt);
}

void SendPace::accepted(TimePoint sentAt) {
  std::lock_guard lock(mutex_);
  if (burstEnd_ && sentAt < *burstEnd_) ++burst_;
  acceptedSent_.push_back(sentAt);
  if (acceptedSent_.size() > kRememberedAnswers) acceptedSent_.pop_front();
  settleLocked(sentAt);
}

std::optional<double> SendPace::estimateLocked(std::optional<TimePoint> from, TimePoint emptyAt) const {
  if (!from || emptyAt <= *from) return std::nullopt;
  std::vector<TimePoint> sent;
  for (TimePoint t : acceptedSent_) {
    if (t > *from && t <= emptyAt) sent.push_back(t);
  }
  std::sort(sent.begin(), sent.end());
  std::optional<double> best;
  auto consider = [&best](double rate) {
    if (rate > 0 && std::isfinite(rate) && (!best || rate > *best)) best = rate;
  };
  // Empty at both refusals: what it took between them, it made.
  if (const Seconds between = emptyAt - *from; between >= kShortestSpan) {
    consider(static_cast<double>(sent.size()) / between.count());
  }
  // Full at the run's start, it let the burst through until the first refusal: burst = bucket + rate × that
  // time. In a span since it was last full it took bucket + rate × span.
  if (firstSent_ && firstEmpty_) {
    const Seconds burstTime = *firstEmpty_ - *firstSent_;
    for (size_t i = 0; i < sent.size(); ++i) {
      const Seconds span = Seconds(emptyAt - sent[i]) - burstTime;
      if (span < kShortestSpan) break;
      // Refused means less than one token was left, not none: half a request on average.
      consider((static_cast<double>(sent.size() - i) - burst_ + 0.5) / span.count());
    }
  }
  return best;
}

void SendPace::holdLocked(TimePoint until) {
  if (until <= pausedUntil_) return;
  pausedUntil_ = until;
  // A pace grows while requests go out, not while everyone waits.
  if (phase_ != Phase::Unpaced && phaseStart_ < until) phaseStart_ = until;
  // Those waiting line up again behind the pause instead of keeping places taken before it.
  nextSlot_ = until;
}

void SendPace::refused(TimePoint sentAt, std::optional<nanoseconds> wait) {
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_.now();
  if (sentAt >= lastRefusal_) {
    lastRefusal_ = now;
    if (phase_ == Phase::Unpaced) {
      // The first refusal: the requests sent before it that the service takes are its burst; their
      // answers may come after this one.
      firstEmpty_ = sentAt;
      burstEnd_ = now;
      burst_ = static_cast<double>(
          std::count_if(acceptedSent_.begin(), acceptedSent_.end(), [&](TimePoint t) { return t < now; }));
      base_ = 0;
      phase_ = Phase::Probing;
    } else {
      // Estimated at once from the answers in, a bound from below since the missing ones only add; made
      // again when every request sent before this one is answered.
      if (pendingEmpty_) finishEstimateLocked();
      pendingCurrent_ = rateLocked(now);
      pendingFloor_ = phase_ == Phase::Steady ? kSteadyCut * pendingCurrent_ : 0;
      pendingFrom_ = lastEmpty_;
      pendingEmpty_ = sentAt;
      finishEstimateLocked();
      pendingEmpty_ = sentAt;
      phase_ = Phase::Steady;
    }
    lastEmpty_ = sentAt;
    phaseStart_ = now;
    nextSlot_ = std::max(nextSlot_, now);
  }
  // Refusals of requests sent before the last one counted belong to the same overload: they only lengthen
  // the pause.
  if (wait) holdLocked(now + *wait);
  settleLocked(sentAt);
}

void SendPace::pauseFor(nanoseconds wait) {
  std::lock_guard lock(mutex_);
  holdLocked(clock_.now() + wait);
}

void SendPace::limitTo(double perSecond) {
  std::lock_guard lock(mutex_);
  ceiling_ = perSecond > 0 ? perSecond : 0;
}

}  // namespace tamlo::pace
