// Bulk ingest (--ingest-dir): every file under a local directory or every object under an S3 prefix.
#pragma once

#include <cstdint>
#include <string>

#include "core/io.h"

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
};

// Runs bulk ingest to its end and returns the exit status.
int runBulkIngest(const BulkIngestRequest& request, Io io);

}  // namespace tamlo::answers
