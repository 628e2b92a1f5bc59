#include "s3/s3_source.h"

namespace tamlo::s3 {

S3Listing prepareS3Source(std::string_view /*ingestDir*/, std::string_view /*s3Endpoint*/, Io io) {
  io.err << "error: --ingest-dir s3://... is not available in this build yet\n";
  return S3Listing{1, std::vector<answers::ingestItem>{}};
}

}  // namespace tamlo::s3
