// What a tool call in flight shares with the session: whether the client cancelled it, and how to stop
// the work it is waiting for. A cancelled call's result is never sent, so a tool that cannot interrupt
// its work (an HTTP call) still frees the client at once; a gRPC call is cancelled through its context.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace tamlo::mcp {

class CallControl {
 public:
  bool cancelled() const;
  // Marks the call cancelled and runs the hook in place, if any.
  void cancel();

 private:
  friend class CancelHook;
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::function<void()> hook_;
};

// Runs `onCancel` if the call is cancelled while this object lives (at once when it already is). Once the
// destructor returns the hook never runs, so it may refer to locals of the scope that made it.
class CancelHook {
 public:
  CancelHook(CallControl& control, std::function<void()> onCancel);
  ~CancelHook();
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  CallControl& control_;
};

}  // namespace tamlo::mcp
