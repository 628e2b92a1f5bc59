#include "s3/s3_items.h"

#include "source/text_rules.h"

namespace tamlo::s3 {

namespace {

bool isFolderPlaceholder(const S3Object& object) { return object.size == 0 && object.key.ends_with('/'); }

}  // namespace

Result<std::string> fetchObjectText(const S3Client& client, std::string_view bucket, std::string_view key) {
  if (source::endsWithPdf(key)) return makeError("PDF support not yet implemented — pre-convert with pdftotext first");
  if (source::hasBinaryExtension(source::lastPathElement(key)))
    return makeError("binary file type, not ingestible as text");
  return client.getObject(bucket, key);
}

Result<std::vector<source::IngestItem>> s3IngestItems(const std::shared_ptr<const S3Client>& client,
                                                      std::string_view bucket, std::string_view prefix) {
  auto objects = client->listObjectsV2(bucket, prefix);
  if (!objects) return propagate(objects.failure());
  std::vector<source::IngestItem> items;
  items.reserve(objects->size());
  for (S3Object& object : *objects) {
    if (isFolderPlaceholder(object)) continue;
    source::IngestItem item;
    item.id = object.key;
    item.name = object.key;
    item.changeTag = std::move(object.etag);
    item.fetch = [client, bucket = std::string(bucket), key = std::move(object.key)] {
      return fetchObjectText(*client, bucket, key);
    };
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace tamlo::s3
