#include "s3/s3_items.h"

#include "source/text_rules.h"

namespace tamlo::s3 {

namespace {

bool isFolderPlaceholder(const s3Object& object) { return object.Size == 0 && object.Key.ends_with('/'); }

}  // namespace

Result<std::string> fetchObjectText(const s3Client& client, std::string_view bucket, std::string_view key) {
  if (source::endsWithPdf(key)) return makeError("PDF support not yet implemented — pre-convert with pdftotext first");
  if (source::hasBinaryExtension(source::lastPathElement(key))) return makeError("binary file type, not ingestible as text");
  return client.GetObject(bucket, key);
}

Result<std::vector<source::IngestItem>> s3IngestItems(std::shared_ptr<const s3Client> client,
                                                       std::string_view bucket, std::string_view prefix) {
  auto objects = client->ListObjectsV2(bucket, prefix);
  if (!objects) return makeError(objects.error());
  std::vector<source::IngestItem> items;
  items.reserve(objects->size());
  for (s3Object& object : *objects) {
    if (isFolderPlaceholder(object)) continue;
    source::IngestItem item;
    item.id = object.Key;
    item.name = object.Key;
    item.changeTag = std::move(object.ETag);
    item.size = 0;
    item.fetch = [client, bucket = std::string(bucket), key = std::move(object.Key)] {
      return fetchObjectText(*client, bucket, key);
    };
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace tamlo::s3
