// What a tool call in flight shares with the session: whether the client cancelled it, how to stop the
// work it is waiting for, and how far it has got. A cancelled call's result is never sent; its HTTP
// request is aborted through the worker thread's binding to http(), a gRPC call through its context.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "net/http_cancel.h"

namespace tamlo::mcp {

class CallControl {
 public:
  bool cancelled() const;
  // Marks the call cancelled, aborts its HTTP request and runs the hook in place, if any.
  void cancel();
  net::HttpCancel& http() { return http_; }

  // How much of the work is done, out of `total` when that is known (texts embedded, rows scored).
  void setProgress(double done, std::optional<double> total);
  std::pair<double, std::optional<double>> progress() const;

 private:
  friend class CancelHook;
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::function<void()> hook_;
  net::HttpCancel http_;
  double done_ = 0;
  std::optional<double> total_;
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
