// Posting one document of bulk ingest: retries of transient edge answers with growing waits, the JSON
// line of its result, its progress entry and its status line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cmd_answers/post_batch.h"
#include "core/io.h"
#include "core/result.h"
#include "pace/paced_calls.h"
#include "resumable/hand_out_limit.h"
#include "resumable/progress_map.h"
#include "source/ingest_item.h"

namespace tamlo::answers {

// Answers of the edge proxy in front of the service that say "try again later", not "no".
bool isEdgeStatus(long status);

// Shared by the documents in flight, so each one counts atomically.
struct IngestCounters {
  std::atomic<int64_t> queued = 0;    // handed to the poster, whatever became of them
  std::atomic<int64_t> ingested = 0;  // accepted by the service
  std::atomic<int64_t> stripped = 0;  // had NUL bytes removed
};

// How the error that a failed progress save ends the run with begins.
inline constexpr std::string_view kSaveProgressFailed = "save progress: ";

class BatchPoster {
 public:
  BatchPoster(const BatchCalls& calls, std::string corpus, AsyncJobs async, bool quiet,
              resumable::ProgressMap& progress, IngestCounters& counters, Io io,
              pace::PaceClock paceClock = pace::steadyClock());

  // Sends `text` as a batch of one, up to 5 attempts with waits of 2, 4, 8 and 16 s after an error or an
  // edge status, or longer when the answer says when to come back (Retry-After, a rate-limit reset: at most
  // 5 minutes). A refusal holds every document of the run until then, and teaches the run's pace. A 2xx answer writes
  // the document's result as one line on standard output (flushed before the item is marked done) and saves the
  // progress file. A persisting error or edge status skips the document; both leave the run going. Any other status
  // saves progress and returns the error that ends the run ("appliance returned %d: %s"), for the command to report. So
  // does a result line that cannot be written to standard output ("write stdout: REASON"; the document is not marked
  // done) and a progress save that fails ("save progress: REASON"): every further post would be repeated by --resume.
  // Safe to call from several threads at once: every line goes out whole.
  Status post(const source::IngestItem& item, std::string_view text);

  // From now on the number of documents in hand (`handOut`, the run's limit) is found from the answers'
  // latency and refusals, up to `most` (--jobs auto), instead of being the number of workers. The latency
  // counted includes the wait for the pace: documents queued there are more than the service can take.
  void findConcurrency(resumable::HandOutLimit& handOut, int most);

  // Writes one status text to standard error whole, never cut by another document's line.
  void say(const std::string& text);

 private:
  Status accept(const source::IngestItem& item, const BatchOutcome& outcome, size_t batchSize);
  const BatchCalls& calls_;
  std::string corpus_;
  AsyncJobs async_;
  bool quiet_;
  resumable::ProgressMap& progress_;
  IngestCounters& counters_;
  Io io_;
  pace::PacedCalls paced_;  // one for all workers: the service limits the key, not the worker
  std::mutex streams_;      // one writer at a time on either stream
};

}  // namespace tamlo::answers
