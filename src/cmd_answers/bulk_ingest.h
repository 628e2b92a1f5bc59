// Bulk ingest (--ingest-dir): every file under a local directory or every object under an S3 prefix,
// one document per batch call, resumable through .tamlo-answers-progress.json and shardable.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd_answers/post_batch.h"
#include "core/io.h"
#include "resumable/resumable_run.h"
#include "resumable/shard.h"
#include "source/ingest_item.h"

namespace tamlo::answers {

// What `answers` settled before handing the run over.
struct BulkIngestRequest {
  std::string baseUrl;  // the resolved HTTP(S) target
  std::string apiKey;
  std::string corpus;
  std::string ingestDir;   // a directory, or s3://bucket/prefix (r2:// alike)
  std::string s3Endpoint;  // --s3-endpoint; AWS_ENDPOINT_URL when empty
  std::string shard;       // "I/N" or empty
  bool resume = false;
  int64_t maxDocs = 0;
  int64_t maxDocBytes = 0;
  bool quiet = false;
  bool async = false;
  int64_t asyncPollSeconds = 15;
  int64_t asyncTimeoutMinutes = 600;
  int64_t jobs = 1;  // documents in flight at once (resumable::kAutoJobs: found at run time), set by the command
  std::string jobsText = "1";  // --jobs as given
};

// Settles the plan (--shard, and for s3:// and r2:// values the bucket's endpoint and credentials) before
// any listing, lists the items (the bucket page by page as the run goes, else the whole directory first),
// runs the ingest and returns the exit status: 0 after a complete pass or a stop at --max-docs, 1 on a
// listing failure or a fatal service answer, 2 on a bad --shard or a refused S3 preparation. An interrupt,
// termination or hang-up ends the process with 128 + the signal number (130, 143, 129) after saving
// progress.
int runBulkIngest(const BulkIngestRequest& request, Io io);

// A document larger than this is skipped: the service's own limit for one synchronous batch, and for an
// asynchronous job.
inline constexpr int64_t kSyncDocumentCap = 5'000'000;
inline constexpr int64_t kAsyncDocumentCap = 30'000'000;

inline constexpr const char* kSkippedLargeFile = "skipped-large.txt";

struct BulkOptions {
  bool resume = false;
  int64_t jobs = 1;         // documents in flight at once; resumable::kAutoJobs: found at run time
  int64_t maxDocs = 0;      // 0: no cap
  int64_t maxDocBytes = 0;  // 0: no cap
  bool quiet = false;
  AsyncJobs async;
  resumable::Shard shard;
};

// Ingests `items` in order into `corpus` and returns the exit status (0 or 1, see runBulkIngest).
int runBulkIngestWith(std::string_view baseUrl, std::string_view apiKey, std::string_view corpus,
                      const std::vector<source::IngestItem>& items, const BulkOptions& options, Io io);
// The same over the given calls and waits.
int runBulkIngestWith(const BatchCalls& calls, std::string_view corpus, const std::vector<source::IngestItem>& items,
                      const BulkOptions& options, Io io);
// The same over items pulled from `items` as the run needs them, so the total is known only at the end.
// A failure of the source reads "error: list LISTED: ERROR". When it is the first pull, nothing else has
// happened (as with a listing read whole before the run); later, the documents handed out before it
// finish, their progress is saved, and the run exits with the error's status.
int runBulkIngestFrom(const BatchCalls& calls, std::string_view corpus,
                      resumable::ItemSource<source::IngestItem>& items, std::string_view listed,
                      const BulkOptions& options, Io io);

}  // namespace tamlo::answers
