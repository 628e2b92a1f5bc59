#include "source/local_items.h"

#include "source/collect_files.h"
#include "source/read_text.h"

namespace tamlo::source {

Result<std::vector<IngestItem>> localIngestItems(const std::string& dir) {
  auto paths = source::collectFiles(dir);
  if (!paths) return propagate(paths.failure());
  std::vector<IngestItem> items;
  items.reserve(paths->size());
  for (const std::string& path : *paths) {
    items.push_back(IngestItem{
        .id = path,
        .name = path,
        .changeTag = source::fileHash(path),
        .fetch = [path] { return readFileText(path); },
    });
  }
  return items;
}

}  // namespace tamlo::source
