#include "net/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tamlo::net {

namespace {

// The soname of the library the build was made against: the same ABI, whichever TLS flavour is installed.
constexpr const char* kLibrary = "libcurl.so.4";

Result<CurlApi> resolve() {
  // Never unloaded: handles and callbacks stay valid until the process ends.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return makeError("load HTTP client: " + std::string(why != nullptr ? why : kLibrary));
  }
  CurlApi api{};
  std::string missing;
  const auto bind = [&](auto& slot, const char* name) {
    void* symbol = dlsym(lib, name);
    if (symbol == nullptr && missing.empty()) missing = name;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  bind(api.globalInit, "curl_global_init");
  bind(api.easyInit, "curl_easy_init");
  bind(api.easyCleanup, "curl_easy_cleanup");
  bind(api.easyReset, "curl_easy_reset");
  bind(api.easySetopt, "curl_easy_setopt");
  bind(api.easyGetinfo, "curl_easy_getinfo");
  bind(api.easyPerform, "curl_easy_perform");
  bind(api.easyStrerror, "curl_easy_strerror");
  bind(api.slistAppend, "curl_slist_append");
  bind(api.slistFreeAll, "curl_slist_free_all");
  bind(api.free, "curl_free");
  bind(api.url, "curl_url");
  bind(api.urlCleanup, "curl_url_cleanup");
  bind(api.urlDup, "curl_url_dup");
  bind(api.urlGet, "curl_url_get");
  bind(api.urlSet, "curl_url_set");
  bind(api.urlStrerror, "curl_url_strerror");
  if (!missing.empty()) return makeError("load HTTP client: " + std::string(kLibrary) + " lacks " + missing);
  if (const CURLcode rc = api.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return makeError("load HTTP client: " + std::string(api.easyStrerror(rc)));
  }
  return api;
}

}  // namespace

Result<const CurlApi*> loadCurl() {
  static std::once_flag once;
  static Result<CurlApi> api = makeError("not loaded");
  std::call_once(once, [] { api = resolve(); });
  if (!api) return makeError(api.error());
  return &api.value();
}

}  // namespace tamlo::net
