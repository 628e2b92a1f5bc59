/*
 * Posts documents to a corpus's batch endpoint, either in one request or as an async job polled
 * until it ends, and turns every result into a BatchOutcome. postBatch builds the JSON body and
 * sends it through the injected BatchCalls. When async is enabled, a 202 carrying a job_id hands
 * over to followJob, which sleeps, polls and maps the job's final status through jobResult. A
 * transport failure becomes an outcome holding only an error. applianceBatchCalls binds the real
 * HTTP calls and a thread sleep.
 */
#include "cmd_answers/post_batch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "corpus/corpus_path.h"
#include "text/duration.h"
#include "text/json_untyped.h"
#include "text/json_writer.h"

namespace tamlo::answers {

namespace {

using Clock = std::chrono::steady_clock;

// The body is {"documents":[{"name":...,"text":...},...]} in vector order; an empty vector gives
// an empty array.
std::string batchBody(const std::vector<BatchDocument>& documents) {
  json::Writer w;
  w.beginObject().key("documents").beginArray();
  for (const BatchDocument& doc : documents) {
    w.beginObject().key("name").string(doc.name).key("text").string(doc.text).endObject();
  }
  w.endArray().endObject();
  return w.take();
}

BatchOutcome fromResponse(net::ApplianceResponse response) {
  BatchOutcome out;
  out.body = std::move(response.body);
  out.parsed = std::move(response.table);
  out.parsedText = std::move(response.tableText);
  out.status = response.status;
  out.headers = std::move(response.headers);
  return out;
}

// A call that failed yields an outcome with only `error` set; status, body and headers keep their
// defaults.
BatchOutcome fromCall(Result<net::ApplianceResponse> call) {
  if (!call) {
    BatchOutcome out;
    out.error = call.error();
    return out;
  }
  return fromResponse(std::move(call).value());
}

BatchOutcome failed(std::string error) {
  BatchOutcome out;
  out.error = std::move(error);
  return out;
}

// Far-off limits (a time-out of years) must not overflow the clock.
Clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
  const Clock::time_point now = Clock::now();
  // Comparing against max() - now avoids computing now + timeout, which would overflow for a
  // timeout of years.
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// A job's final answer stands in for the batch response: `result` is the response object and
// `http_status` (a number, truncated) the status.
BatchOutcome jobResult(const json::Value& status, const std::shared_ptr<const std::string>& statusText) {
  BatchOutcome out;
  const json::Value* result = status.find("result");
  if (result != nullptr && result->isObject()) {
    out.parsed = *result;
    out.parsedText = statusText;
    auto encoded = json::encodeUntyped(*result);
    out.body = encoded ? std::move(encoded).value() : "null";
  } else {
    out.body = "null";
  }
  const json::Value* httpStatus = status.find("http_status");
  if (httpStatus != nullptr && httpStatus->isNumber()) {
    // Example: an http_status of 201.9 becomes 201, 1e12 is clamped to 2147483647, and NaN becomes
    // 0.
    const double n = std::trunc(httpStatus->number());
    constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
    // A nonsensical status stays nonsensical but defined: it is reported, never judged a success.
    out.status = std::isnan(n) ? 0 : static_cast<long>(std::clamp(n, -kMax, kMax));
  }
  return out;
}

BatchOutcome followJob(const BatchCalls& calls, std::string_view corpus, const std::string& jobId,
                       const AsyncJobs& async) {
  // A zero or negative interval or timeout falls back to the defaults.
  const std::chrono::nanoseconds interval =
      async.pollInterval.count() > 0 ? async.pollInterval : std::chrono::nanoseconds(kDefaultPollInterval);
  const std::chrono::nanoseconds timeout =
      async.jobTimeout.count() > 0 ? async.jobTimeout : std::chrono::nanoseconds(kDefaultJobTimeout);
  const Clock::time_point deadline = deadlineAfter(timeout);
  // The job id stays one path segment whatever the service put in it.
  const std::string path =
      tamlo::corpus::corpusPath(corpus, "/jobs/" + tamlo::corpus::corpusSegment(jobId) + "?tier=precision");

  int failures = 0;
  for (;;) {
    // The sleep comes before every poll, so the first poll happens one interval after the submit.
    // The deadline is checked after each sleep, so a job that overruns fails without a further
    // poll.
    calls.sleep(interval);
    if (Clock::now() > deadline) {
      return failed("async job " + jobId + " did not finish within " + formatDuration(timeout));
    }
    auto polled = calls.get(path, kJobPollTimeout);
    // Only transport errors and 5xx answers count toward kMaxPollFailures, and they must come in a
    // row: any other answer resets the count.
    if (!polled || polled->status >= 500) {
      if (++failures >= kMaxPollFailures) {
        // After a 5xx the error reads "<nil>"; after a transport error the status reads 0.
        const long lastStatus = polled ? polled->status : 0;
        const std::string lastError = polled ? "<nil>" : polled.error();
        return failed("async job " + jobId + ": polling failed " + std::to_string(kMaxPollFailures) +
                      " times in a row (last status " + std::to_string(lastStatus) + ", err " + lastError + ")");
      }
      continue;
    }
    failures = 0;
    if (polled->status == 404) {
      // The service lost the job (a restart, say): reported as an edge failure so the poster resubmits.
      BatchOutcome gone = fromResponse(std::move(polled).value());
      gone.status = 502;
      return gone;
    }
    const json::Value* state = polled->table.find("status");
    const std::string_view value = state != nullptr && state->isString() ? std::string_view(state->str()) : "";
    // Any other status string, or none, keeps polling until the deadline or the failure limit ends
    // the loop.
    if (value == "done" || value == "failed") return jobResult(polled->table, polled->tableText);
  }
}

}  // namespace

BatchCalls applianceBatchCalls(const std::string& base, const std::string& apiKey) {
  return BatchCalls{
      .post =
          [base, apiKey](std::string_view path, std::string_view json, std::chrono::milliseconds timeout) {
            return net::appliancePostTimeout(base, path, apiKey, json, timeout);
          },
      .get =
          [base, apiKey](std::string_view path, std::chrono::milliseconds timeout) {
            return net::applianceGetTimeout(base, path, apiKey, timeout);
          },
      .sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
  };
}

BatchOutcome postBatch(const BatchCalls& calls, std::string_view corpus, const std::vector<BatchDocument>& documents,
                       const AsyncJobs& async) {
  const std::string body = batchBody(documents);
  if (!async.enabled)
    return fromCall(calls.post(tamlo::corpus::corpusPath(corpus, "/batch?tier=precision"), body, kBatchPostTimeout));

  auto submitted =
      calls.post(tamlo::corpus::corpusPath(corpus, "/batch?tier=precision&async=1"), body, kBatchPostTimeout);
  // A submit that failed, or any answer other than 202, is returned exactly as a synchronous post
  // would be.
  if (!submitted || submitted->status != 202) return fromCall(std::move(submitted));
  const json::Value* jobId = submitted->table.find("job_id");
  if (jobId == nullptr || !jobId->isString() || jobId->str().empty()) {
    BatchOutcome out = fromResponse(std::move(submitted).value());
    // A 202 without a usable job_id is marked 502, as a lost job is, and keeps its body and
    // headers for the report.
    out.status = 502;
    out.error = "async submit returned no job_id";
    return out;
  }
  return followJob(calls, corpus, jobId->str(), async);
}

}  // namespace tamlo::answers
