// Test helper: signs one request the way the S3 client does and prints the result, so an end-to-end test
// can recompute the signature with an independent implementation.
//
//   sigv4_sign METHOD URL AMZ_DATE ACCESS_KEY_ID SECRET_KEY REGION [OBJECT_KEY]
//
// With OBJECT_KEY, "/" and its path encoding are appended to URL first. Prints "url: URL", then one
// "Name: value" line per request header after signing.
#include <time.h>

#include <chrono>
#include <iostream>
#include <string>

#include "s3/sigv4.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::cerr << "usage: sigv4_sign METHOD URL AMZ_DATE ACCESS_KEY_ID SECRET_KEY REGION [OBJECT_KEY]\n";
    return 2;
  }
  std::tm tm{};
  const char* end = strptime(argv[3], "%Y%m%dT%H%M%SZ", &tm);
  if (end == nullptr || *end != '\0') {
    std::cerr << "bad AMZ_DATE: " << argv[3] << '\n';
    return 2;
  }
  const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));

  tamlo::net::HttpRequest request;
  request.method = argv[1];
  request.url = argv[2];
  if (argc == 8) {
    request.url += '/';
    request.url += tamlo::s3::encodeS3Path(argv[7]);
  }
  const tamlo::s3::SigningIdentity who{argv[4], argv[5], argv[6], "s3"};
  tamlo::s3::signAt(request, who, tamlo::s3::kEmptyPayloadHash, when);

  std::cout << "url: " << request.url << '\n';
  for (const auto& [name, value] : request.headers) std::cout << name << ": " << value << '\n';
  return 0;
}
