// Test helper: prepares an s3:// (or r2://) source exactly as bulk ingest does and prints its items, so
// end-to-end tests can check listing and fetching without posting anything.
//
//   s3_probe INGEST_DIR S3_ENDPOINT [--fetch]
//
// Credentials and region come from the AWS_* environment like the program's. Prints one JSON line per item
// in listing order: {"id", "name", "change_tag"}, and with --fetch also either "error" or "bytes", "sha256"
// and "text" of the fetched object, each printed as soon as its page is listed. Preparation errors and a
// listing error go to standard error with the program's words and exit statuses.
#include <iostream>
#include <string>
#include <string_view>

#include "core/exit_status.h"
#include "crypto/sha256.h"
#include "s3/s3_source.h"
#include "text/json_writer.h"

int main(int argc, char** argv) {
  const bool fetch = argc == 4 && std::string_view(argv[3]) == "--fetch";
  if (argc != 3 && !fetch) {
    std::cerr << "usage: s3_probe INGEST_DIR S3_ENDPOINT [--fetch]\n";
    return tamlo::kExitUsage;
  }
  auto source = tamlo::s3::prepareS3Source(argv[1], argv[2]);
  if (!source) {
    std::cerr << "error: " << source.error() << '\n';
    return tamlo::exitStatusFor(source.failure());
  }
  tamlo::s3::S3ItemPages items = tamlo::s3::s3Items(*source);
  for (;;) {
    auto next = items.next();
    if (!next) {
      std::cerr << "error: list " << argv[1] << ": " << next.error() << '\n';
      return tamlo::exitStatusFor(next.failure());
    }
    if (!*next) break;
    const tamlo::source::IngestItem& item = **next;
    tamlo::json::Writer w;
    w.beginObject().key("id").string(item.id).key("name").string(item.name).key("change_tag").string(item.changeTag);
    if (fetch) {
      auto text = item.fetch();
      if (text) {
        w.key("bytes").int64(static_cast<int64_t>(text->size()));
        w.key("sha256").string(tamlo::crypto::sha256Hex(*text));
        w.key("text").string(*text);
      } else {
        w.key("error").string(text.error());
      }
    }
    w.endObject();
    std::cout << w.str() << '\n';
  }
  return tamlo::kExitSuccess;
}
