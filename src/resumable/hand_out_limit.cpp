/*
 * Counts items in hand under one mutex and lets waiting workers through with one condition
 * variable, notified outside the lock.
 */
#include "resumable/hand_out_limit.h"

#include <algorithm>

namespace tamlo::resumable {

HandOutLimit::HandOutLimit(int limit) : limit_(std::max(1, limit)) {}

void HandOutLimit::set(int limit) {
  limit = std::max(1, limit);
  bool raised = false;
  {
    std::lock_guard lock(mutex_);
    // Only a raise can let a waiter through at once, so lowering the limit notifies nobody.
    raised = limit > limit_;
    limit_ = limit;
  }
  if (raised) changed_.notify_all();
}

int HandOutLimit::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

int HandOutLimit::inHand() const {
  std::lock_guard lock(mutex_);
  return inHand_;
}

int HandOutLimit::mostInHand() const {
  std::lock_guard lock(mutex_);
  return mostInHand_;
}

bool HandOutLimit::enter() {
  std::unique_lock lock(mutex_);
  // The predicate is checked again after every wake. A worker woken for a freed place that another
  // worker took keeps waiting, and a closed limit wins over a free place.
  changed_.wait(lock, [this] { return closed_ || inHand_ < limit_; });
  if (closed_) return false;
  mostInHand_ = std::max(mostInHand_, ++inHand_);
  return true;
}

void HandOutLimit::leave() {
  {
    std::lock_guard lock(mutex_);
    --inHand_;
  }
  // One place freed is one worker let go; more only when the limit was raised, which wakes them all.
  changed_.notify_one();
}

void HandOutLimit::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace tamlo::resumable
