// One batch call of bulk ingest, synchronous or as an asynchronous job polled to its end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/appliance_call.h"
#include "text/json_value.h"

namespace tamlo::answers {

// The service calls bulk ingest makes and the waits between them. Bound to one target and key; tests
// substitute scripted answers and record the waits instead of sleeping through them.
struct BatchCalls {
  std::function<Result<net::ApplianceResponse>(std::string_view path, std::string_view json,
                                               std::chrono::milliseconds timeout)>
      post;
  std::function<Result<net::ApplianceResponse>(std::string_view path, std::chrono::milliseconds timeout)> get;
  std::function<void(std::chrono::nanoseconds)> sleep;
};

// The real calls: appliancePostTimeout / applianceGetTimeout against `base` with `apiKey`, and real sleeps.
BatchCalls applianceBatchCalls(const std::string& base, const std::string& apiKey);

inline constexpr std::chrono::seconds kBatchPostTimeout{600};
inline constexpr std::chrono::seconds kJobPollTimeout{60};
inline constexpr std::chrono::seconds kDefaultPollInterval{15};
inline constexpr std::chrono::hours kDefaultJobTimeout{10};
inline constexpr int kMaxPollFailures = 40;

struct BatchDocument {
  std::string name;
  std::string text;
};

struct AsyncJobs {
  bool enabled = false;
  std::chrono::nanoseconds pollInterval{};  // 15 s when not positive
  std::chrono::nanoseconds jobTimeout{};    // 10 h when not positive
};

// What a batch call yields. `error` set means the batch did not get a usable answer: a transport error,
// a job that could not be followed to its end, or a submit without a job id (status 502 then, so it is
// retried like an edge failure).
struct BatchOutcome {
  std::string body;
  json::Value parsed;  // an object, or null when the answer held none
  // Keeps the text `parsed` was read from alive (its raw() spans point into it).
  std::shared_ptr<const std::string> parsedText;
  long status = 0;
  std::optional<std::string> error;
  net::Headers headers;  // of the answer the outcome stands for, when it came straight from the service
};

// Posts {"documents":[...]} to /v1/wield/<corpus>/batch?tier=precision (600 s). With async jobs, submits
// with &async=1, expects 202 and a job_id, then polls /v1/wield/<corpus>/jobs/<id>?tier=precision (60 s):
//  - a transport error or a 5xx is a polling failure; 40 in a row end the job with an error;
//  - 404 (the job is gone) gives status 502 without an error, so the caller submits it again;
//  - "done" or "failed" give the job's `result` (its JSON as the body) and `http_status` as the status;
//  - past the job time-out: "async job ID did not finish within 10h0m0s".
BatchOutcome postBatch(const BatchCalls& calls, std::string_view corpus, const std::vector<BatchDocument>& documents,
                       const AsyncJobs& async);

}  // namespace tamlo::answers
