// The local source of bulk ingest: every file under a directory that the folder walk selects.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "source/ingest_item.h"

namespace tamlo::source {

// One item per file of collectFiles, in walk order: id and name are the walked path, the change tag is
// its fingerprint (size and modification time), and the text is read only when fetched (PDF refused).
// The walk's error is returned as it is.
Result<std::vector<IngestItem>> localIngestItems(const std::string& dir);

}  // namespace tamlo::source
