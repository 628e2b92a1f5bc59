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
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_reset, "curl_easy_reset");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  bind(api.free, "curl_free");
  bind(api.url, "curl_url");
  bind(api.url_cleanup, "curl_url_cleanup");
  bind(api.url_dup, "curl_url_dup");
  bind(api.url_get, "curl_url_get");
  bind(api.url_set, "curl_url_set");
  bind(api.url_strerror, "curl_url_strerror");
  if (!missing.empty()) return makeError("load HTTP client: " + std::string(kLibrary) + " lacks " + missing);
  if (const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return makeError("load HTTP client: " + std::string(api.easy_strerror(rc)));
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
