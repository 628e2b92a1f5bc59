#include "answers/local_items.h"

#include "embed/embed_texts.h"
#include "folder/collect_files.h"

namespace tamlo::answers {

Result<std::vector<ingestItem>> localIngestItems(const std::string& dir) {
  auto paths = folder::collectFiles(dir);
  if (!paths) return makeError(paths.error());
  std::vector<ingestItem> items;
  items.reserve(paths->size());
  for (const std::string& path : *paths) {
    items.push_back(ingestItem{
        .id = path,
        .name = path,
        .changeTag = folder::fileHash(path),
        .size = 0,
        .fetch = [path] { return embed::readFileText(path); },
    });
  }
  return items;
}

}  // namespace tamlo::answers
