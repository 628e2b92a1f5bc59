#include "s3/s3_items.h"

#include <utility>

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

S3ItemPages::S3ItemPages(std::shared_ptr<const S3Client> client, S3Location location)
    : client_(std::move(client)), location_(std::move(location)) {}

Result<std::optional<source::IngestItem>> S3ItemPages::next() {
  for (;;) {
    while (nextInPage_ < page_.size()) {
      S3Object& object = page_[nextInPage_++];
      if (!isFolderPlaceholder(object)) return std::optional<source::IngestItem>(itemFor(std::move(object)));
    }
    if (listedAll_) return std::optional<source::IngestItem>();
    auto page = client_->listObjectsPage(location_.bucket, location_.prefix, continuationToken_);
    if (!page) return propagate(page.failure());
    page_ = std::move(page->contents);
    nextInPage_ = 0;
    // A truncated page without a token ends the listing: there is no way to ask for the rest.
    listedAll_ = !page->isTruncated || page->nextContinuationToken.empty();
    continuationToken_ = std::move(page->nextContinuationToken);
  }
}

source::IngestItem S3ItemPages::itemFor(S3Object object) const {
  source::IngestItem item;
  item.id = object.key;
  item.name = object.key;
  item.changeTag = std::move(object.etag);
  item.fetch = [client = client_, bucket = location_.bucket, key = std::move(object.key)] {
    return fetchObjectText(*client, bucket, key);
  };
  return item;
}

}  // namespace tamlo::s3
