// Object keys and continuation tokens come from the store and the user, and each one is escaped into a
// signed request. An escape must decode to exactly what was escaped, and a canonical query must read back
// as the query it was made from, or the store's signature check and ours part ways. The input is a raw
// query, an object key and a header value, separated by NUL bytes.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "net/http.h"
#include "s3/sigv4.h"
#include "text/percent_escape.h"

namespace {

using tamlo::fuzz::check;
using tamlo::s3::QueryValues;

bool isUnreservedOrEscape(std::string_view escaped) {
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '%') {
      if (i + 2 >= escaped.size()) return false;
      for (const char digit : escaped.substr(i + 1, 2)) {
        if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) return false;
      }
      i += 2;
    } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~')) {
      return false;
    }
  }
  return true;
}

void checkEscape(std::string_view s) {
  const std::string escaped = tamlo::s3::sigv4Escape(s);
  check(isUnreservedOrEscape(escaped), "an escape holds unreserved bytes and upper-case %XX only");
  for (const bool plusIsSpace : {false, true}) {
    auto decoded = tamlo::percentDecode(escaped, plusIsSpace);
    check(decoded.ok() && *decoded == s, "an escaped text decodes to itself");
  }
}

void checkPath(std::string_view key) {
  const std::string path = tamlo::s3::encodeS3Path(key);
  check(std::count(path.begin(), path.end(), '/') == std::count(key.begin(), key.end(), '/'),
        "a path keeps the key's slashes and adds none");
  check(path.find_first_of("?# ") == std::string::npos, "a path holds nothing that ends or splits it");
  auto decoded = tamlo::percentDecode(path, false);
  check(decoded.ok() && *decoded == key, "a path decodes to its key");
}

// The canonical form orders values by their escaped text; the parsed form keeps arrival order.
QueryValues sortedByEscape(QueryValues query) {
  for (auto& [name, values] : query) {
    std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
      return tamlo::s3::sigv4Escape(a) < tamlo::s3::sigv4Escape(b);
    });
  }
  return query;
}

void checkQuery(std::string_view rawQuery) {
  const QueryValues query = tamlo::s3::parseQuery(rawQuery);
  const std::string canonical = tamlo::s3::canonicalQueryString(query);
  const QueryValues again = tamlo::s3::parseQuery(canonical);
  check(again == sortedByEscape(query), "a canonical query reads back as its query");
  check(tamlo::s3::canonicalQueryString(again) == canonical, "a canonical query is its own canonical form");
  for (const auto& [name, values] : query) {
    checkEscape(name);
    for (const std::string& value : values) checkEscape(value);
  }
}

void checkRequest(std::string_view rawQuery, std::string_view key, std::string_view headerValue) {
  tamlo::net::HttpRequest request;
  request.url = "http://127.0.0.1:9000/bucket/" + tamlo::s3::encodeS3Path(key) + "?" + std::string(rawQuery);
  request.headers.emplace_back("X-Amz-Meta-Note", std::string(headerValue));
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1440938160));
  const tamlo::s3::SigningIdentity who{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1"};
  tamlo::s3::signAt(request, who, tamlo::s3::kEmptyPayloadHash, when);

  const std::string canonical = tamlo::s3::canonicalRequest(request, tamlo::s3::kEmptyPayloadHash);
  const std::string expectedQuery =
      tamlo::s3::canonicalQueryString(tamlo::s3::parseQuery(rawQuery.substr(0, rawQuery.find('#'))));
  check(canonical.starts_with("GET\n/bucket/" + tamlo::s3::encodeS3Path(key) + "\n" + expectedQuery + "\n"),
        "the canonical request holds the path as sent and the canonical query");
  const auto authorization = std::find_if(request.headers.begin(), request.headers.end(),
                                          [](const auto& header) { return header.first == "Authorization"; });
  check(authorization != request.headers.end() &&
            authorization->second.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/s3/"),
        "a signed request carries its Authorization");
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = tamlo::fuzz::splitInput(tamlo::fuzz::asText(data, size), '\0');
  parts.resize(std::max<size_t>(parts.size(), 3));
  for (const std::string& part : parts) {
    checkEscape(part);
    checkPath(part);
    checkQuery(part);
  }
  checkRequest(parts[0], parts[1], parts[2]);
  return 0;
}
