// libcurl, loaded when the first HTTP request is made rather than when the program starts.
//
// The library drags in some thirty shared objects (TLS stacks, Kerberos, LDAP, IDN...) whose loading and
// constructors cost tens of milliseconds; commands that never speak HTTP (gRPC embedding, folder mode,
// config, version) should not pay that on every run.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "core/result.h"

namespace tamlo::net {

struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL* curl);
  void (*easyReset)(CURL* curl);
  CURLcode (*easySetopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easyGetinfo)(CURL* curl, CURLINFO info, ...);
  CURLcode (*easyPerform)(CURL* curl);
  const char* (*easyStrerror)(CURLcode code);
  curl_slist* (*slistAppend)(curl_slist* list, const char* line);
  void (*slistFreeAll)(curl_slist* list);
  void (*free)(void* p);
  CURLU* (*url)();
  void (*urlCleanup)(CURLU* url);
  CURLU* (*urlDup)(const CURLU* url);
  CURLUcode (*urlGet)(const CURLU* url, CURLUPart part, char** out, unsigned int flags);
  CURLUcode (*urlSet)(CURLU* url, CURLUPart part, const char* text, unsigned int flags);
  const char* (*urlStrerror)(CURLUcode code);
};

// Loads the library and initialises it once per process; later calls return the same table.
Result<const CurlApi*> loadCurl();

}  // namespace tamlo::net
