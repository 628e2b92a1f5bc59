/*
 * Sits between the callers and one SendPace. acquire waits for the pace and records when the wait
 * began, and ended reports the verdict and hint back to the pace. Once findConcurrency has run,
 * every ended call and every change in retrying items recomputes the in-hand count under
 * `resizing_` and passes it to the run.
 */
#include "pace/paced_calls.h"

#include <algorithm>
#include <utility>

namespace tamlo::pace {

PacedCalls::PacedCalls(PaceClock clock) : pace_(std::move(clock)) {}

void PacedCalls::findConcurrency(int most, std::function<void(int)> setInHand) {
  std::lock_guard lock(resizing_);
  concurrency_.emplace(kFirstInHand, most, std::min(kLeastInHand, most));
  setInHand_ = std::move(setInHand);
  resizeLocked();
}

PacedCalls::Ticket PacedCalls::acquire() {
  const auto queued = std::chrono::steady_clock::now();
  return Ticket{queued, pace_.acquire()};
}

void PacedCalls::ended(const Ticket& ticket, CallVerdict verdict, bool overLimit, const RetryHint& hint) {
  {
    std::lock_guard lock(resizing_);
    if (concurrency_) {
      concurrency_->learn(std::chrono::steady_clock::now() - ticket.queued, overLimit);
      resizeLocked();
    }
  }
  if (hint.ratePerSecond) pace_.limitTo(*hint.ratePerSecond);
  switch (verdict) {
    case CallVerdict::Accepted:
      pace_.accepted(ticket.sentAt);
      if (hint.exhausted && hint.wait) pace_.pauseFor(*hint.wait);
      break;
    case CallVerdict::HoldEveryone: pace_.refused(ticket.sentAt, hint.wait); break;
    case CallVerdict::Unjudged: pace_.settled(ticket.sentAt); break;
  }
}

void PacedCalls::waitingOutRetry(int change) {
  std::lock_guard lock(resizing_);
  retrying_ += change;
  resizeLocked();
}

void PacedCalls::resizeLocked() {
  // Items waiting out a retry are added on top of the limit, so a limit of 10 with 3 items
  // retrying gives 13.
  if (concurrency_) setInHand_(concurrency_->limit() + retrying_);
}

}  // namespace tamlo::pace
