// What `answers` was asked to do. Its flags fill this value directly, each flag defined once; the
// --ingest-dir flags fill the bulk-ingest request itself, which the command completes with the target, the
// key and the corpus before handing it over.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/flags.h"
#include "cmd_answers/bulk_ingest.h"

namespace tamlo::answers {

// The values --mode accepts.
inline constexpr std::array<std::string_view, 2> kQueryModes = {"vectors", "answer"};

struct WieldRequest {
  std::string query;
  std::string mode;
  int64_t topK = 0;
  bool addQueryInstruction = true;
  std::string ingest;
  std::string ingestFile;
  std::string name;
  std::string target;
  bool quiet = false;
  BulkIngestRequest bulk;
};

// Binds every flag of `answers` to its field of `request`, which must outlive `fs`.
void defineWieldFlags(cli::FlagSet& fs, WieldRequest& request);

}  // namespace tamlo::answers
