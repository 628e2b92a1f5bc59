// A ListObjectsV2 page comes from whatever store AWS_ENDPOINT_URL names. Any page that decodes must
// decode to the same listing after being written out again as a plain page.
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "s3/list_bucket_result.h"

namespace {

using tamlo::fuzz::check;
using tamlo::s3::ListBucketResult;
using tamlo::s3::S3Object;

// Adds an element holding one text node; every field is written even when it is empty, so each
// written page carries the same set of elements whatever the decoder filled in.
void addText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

// Builds a page from the decoded listing alone, in a fixed order, with format_raw so no
// indentation or line breaks become text between elements.
std::string writePage(const ListBucketResult& page) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("ListBucketResult");
  // The namespace S3 puts on its pages, so the written page has the shape of one the store would
  // send.
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  addText(root, "IsTruncated", page.isTruncated ? "true" : "false");
  addText(root, "NextContinuationToken", page.nextContinuationToken);
  for (const S3Object& object : page.contents) {
    pugi::xml_node contents = root.append_child("Contents");
    addText(contents, "Key", object.key);
    addText(contents, "LastModified", object.lastModified);
    addText(contents, "ETag", object.etag);
    // Written as decimal text; samePage compares the number, so spellings in the input that give
    // the same size need not survive.
    addText(contents, "Size", std::to_string(object.size));
  }
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

// Compares every field writePage writes, with contents in order, so a reordered or dropped object
// breaks the property.
bool samePage(const ListBucketResult& a, const ListBucketResult& b) {
  if (a.isTruncated != b.isTruncated || a.nextContinuationToken != b.nextContinuationToken ||
      a.contents.size() != b.contents.size()) {
    return false;
  }
  for (size_t i = 0; i < a.contents.size(); ++i) {
    const S3Object& x = a.contents[i];
    const S3Object& y = b.contents[i];
    if (x.key != y.key || x.size != y.size || x.etag != y.etag || x.lastModified != y.lastModified) return false;
  }
  return true;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A refused page ends the run once its refusal carries a message; only accepted pages go on to
  // the round trip.
  auto page = tamlo::s3::decodeListBucketResult(tamlo::fuzz::asText(data, size));
  if (!page) {
    check(!page.error().empty(), "a refusal says why");
    return 0;
  }
  const std::string written = writePage(*page);
  auto again = tamlo::s3::decodeListBucketResult(written);
  check(again.ok(), "a written page decodes");
  check(samePage(*page, *again), "decode, write, decode gives the same listing");
  return 0;
}
