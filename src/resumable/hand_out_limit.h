// How many items the workers of a run may hold at once, changeable while they run. A worker takes a place
// before it pulls an item and gives it back once the item has settled, so an item is never fetched, and its
// text never held, beyond the limit. Without one, the number of workers (--jobs) is the limit.
//
// The engine takes and gives back the places; whoever learns the right number (from the service calls'
// latency and refusals, say) sets it at any time. Raising it lets waiting workers go at once; lowering it
// holds new hand-outs until enough items in hand have settled, and takes nothing away from an item already
// handed out.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tamlo::resumable {

class HandOutLimit {
 public:
  // `limit` is kept at 1 or more: a run always moves.
  explicit HandOutLimit(int limit);
  HandOutLimit(const HandOutLimit&) = delete;
  HandOutLimit& operator=(const HandOutLimit&) = delete;

  void set(int limit);
  int limit() const;
  // Items in hand now, and the most ever at once.
  int inHand() const;
  int mostInHand() const;

  // The engine's side. `enter` waits for a place; false once the run hands out nothing more (`close`),
  // which also wakes every worker waiting for one. A closed limit stays closed: one run per limit.
  bool enter();
  void leave();
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int limit_;
  int inHand_ = 0;
  int mostInHand_ = 0;
  bool closed_ = false;
};

}  // namespace tamlo::resumable
