// One document for bulk ingest, whatever its source (a local file or an object in a bucket).
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace tamlo::source {

struct IngestItem {
  std::string id;         // progress key and shard key
  std::string name;       // document name sent to the service
  std::string changeTag;  // changes when the document changes (file fingerprint, object ETag)
  // Fetches the document's text only when its turn comes, so at most one text is held at a time.
  std::function<Result<std::string>()> fetch;
};

}  // namespace tamlo::source
