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
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* curl);
  void (*easy_reset)(CURL* curl);
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  void (*free)(void* p);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* url);
  CURLU* (*url_dup)(const CURLU* url);
  CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** out, unsigned int flags);
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* text, unsigned int flags);
  const char* (*url_strerror)(CURLUcode code);
};

// Loads the library and initialises it once per process; later calls return the same table.
Result<const CurlApi*> loadCurl();

}  // namespace tamlo::net
