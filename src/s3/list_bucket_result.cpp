#include "s3/list_bucket_result.h"

#include <charconv>
#include <pugixml.hpp>

#include "s3/xml_text.h"
#include "text/quote.h"
#include "text/trim.h"

namespace tamlo::s3 {

namespace {

// White-space-only text is kept: a key may be nothing but spaces.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

Result<bool> parseBool(std::string_view field, const std::string& raw) {
  if (raw.empty()) return false;
  const std::string_view v = trimSpace(raw);
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return makeError(std::string(field) + ": invalid boolean " + quote(raw));
}

Result<int64_t> parseInt64(std::string_view field, const std::string& raw) {
  if (raw.empty()) return int64_t{0};
  std::string_view v = trimSpace(raw);
  if (v.starts_with('+')) v.remove_prefix(1);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
    return makeError(std::string(field) + ": invalid integer " + quote(raw));
  }
  return n;
}

Result<S3Object> decodeObject(const pugi::xml_node& contents) {
  S3Object object;
  for (const pugi::xml_node& child : contents.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = localName(child);
    if (name == "Key") {
      object.key = textOf(child);
    } else if (name == "ETag") {
      object.etag = textOf(child);
    } else if (name == "LastModified") {
      object.lastModified = textOf(child);
    } else if (name == "Size") {
      auto size = parseInt64("Size", textOf(child));
      if (!size) return propagate(size.failure());
      object.size = *size;
    }
  }
  return object;
}

}  // namespace

Result<ListBucketResult> decodeListBucketResult(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_auto);
  if (!parsed) {
    return makeError("XML syntax error at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
  }
  const pugi::xml_node root = doc.document_element();
  if (localName(root) != "ListBucketResult") {
    return makeError("expected element type <ListBucketResult> but have <" + std::string(root.name()) + ">");
  }
  ListBucketResult result;
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = localName(child);
    if (name == "IsTruncated") {
      auto truncated = parseBool("IsTruncated", textOf(child));
      if (!truncated) return propagate(truncated.failure());
      result.isTruncated = *truncated;
    } else if (name == "NextContinuationToken") {
      result.nextContinuationToken = textOf(child);
    } else if (name == "Contents") {
      auto object = decodeObject(child);
      if (!object) return propagate(object.failure());
      result.contents.push_back(std::move(*object));
    }
  }
  return result;
}

}  // namespace tamlo::s3
