// Objects under a bucket prefix as bulk-ingest items, listed a page at a time and fetched only when their
// turn comes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "resumable/resumable_run.h"
#include "s3/list_bucket_result.h"
#include "s3/s3_client.h"
#include "s3/s3_uri.h"
#include "source/ingest_item.h"

namespace tamlo::s3 {

// The objects under the location's prefix, one item per object in listing order, folder placeholders (size
// 0, key ending in "/") left out; id and name are the key, the change tag is the ETag as listed. A page is
// listed only once every item of the page before has been handed out, so a run can post its first
// document while the rest of the bucket is still unlisted, and no more than one page is held at a time.
// Nothing is requested before the first call to `next`.
class S3ItemPages final : public resumable::ItemSource<source::IngestItem> {
 public:
  S3ItemPages(std::shared_ptr<const S3Client> client, S3Location location);

  // The next item, or nothing after the last page. A page that cannot be listed gives the listing error as
  // it is; asking again asks for that page again.
  Result<std::optional<source::IngestItem>> next() override;

 private:
  source::IngestItem itemFor(S3Object object) const;

  std::shared_ptr<const S3Client> client_;
  S3Location location_;
  std::vector<S3Object> page_;
  std::size_t nextInPage_ = 0;
  std::string continuationToken_;  // of the page to list next
  bool listedAll_ = false;         // the page held is the last one
};

// An item's fetch: PDFs and binary formats are refused by their key alone, before any request; any other
// object is returned byte for byte.
Result<std::string> fetchObjectText(const S3Client& client, std::string_view bucket, std::string_view key);

}  // namespace tamlo::s3
