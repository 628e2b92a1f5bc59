#include "answers/bulk_ingest.h"

namespace tamlo::answers {

int runBulkIngest(const BulkIngestRequest& /*request*/, Io io) {
  io.err << "error: --ingest-dir (bulk ingest) is not available in this build yet\n";
  return 1;
}

}  // namespace tamlo::answers
