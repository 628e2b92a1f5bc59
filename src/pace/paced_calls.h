// The service calls of one process, paced together: every call waits for the shared pace before it goes,
// and what its answer says (accepted, refused with a time to come back, a published rate, a quota spent)
// is told back to that pace in one place. With --jobs auto, the same answers set how many items the run
// keeps in hand. Both long-running modes call the service through this, so they slow down alike.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "pace/concurrency_limit.h"
#include "pace/retry_hint.h"
#include "pace/send_pace.h"

namespace tamlo::pace {

// How the service judged one call.
enum class CallVerdict {
  Accepted,
  // It asked every caller to hold off (a refusal for the key's limit, or a transient answer naming a time):
  // the whole process pauses, and the pace learns from it.
  HoldEveryone,
  // Nothing to learn about the limit: a transport error, or a failure that ends the run anyway.
  Unjudged,
};

class PacedCalls {
 public:
  explicit PacedCalls(PaceClock clock = steadyClock());

  // --jobs auto: from now on the calls' latency and refusals set the number of items the run keeps in hand,
  // up to `most`; `setInHand` passes each new number to the run.
  void findConcurrency(int most, std::function<void(int)> setInHand);

  struct Ticket {
    std::chrono::steady_clock::time_point queued;  // when the caller began to wait for the pace
    TimePoint sentAt;                              // when the pace let it go
  };
  // Waits for the pace; the call is made right after.
  Ticket acquire();

  // The call of `ticket` ended. `overLimit`: the service turned it away for the key's limit (what --jobs
  // auto shrinks on), whatever the verdict. The wait --jobs auto learns from includes the wait for the pace:
  // items queued there are more than the service takes.
  void ended(const Ticket& ticket, CallVerdict verdict, bool overLimit, const RetryHint& hint);

  // An item waiting out its retry holds no call, so it does not take the place of one that could be sent:
  // call with +1 when the wait begins and -1 when it ends.
  void waitingOutRetry(int change);

 private:
  // --jobs auto starts where a fixed --jobs is usually set, and moves from there.
  static constexpr int kFirstInHand = 16;
  // However long the pace makes them wait, so many items stay in hand: one whose answer is held up (a
  // progress save, a slow read) must not leave the pace without a call to send.
  static constexpr int kLeastInHand = 8;

  void resizeLocked();

  SendPace pace_;  // one for all workers: the service limits the key, not the worker
  std::mutex resizing_;
  std::optional<ConcurrencyLimit> concurrency_;
  std::function<void(int)> setInHand_;
  int retrying_ = 0;
};

}  // namespace tamlo::pace
