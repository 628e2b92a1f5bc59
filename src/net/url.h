// Absolute http(s) URLs as the HTTP client sends them: parsed once, with the forgiving rules callers rely
// on (a space or a non-ASCII byte in a path is percent-encoded rather than refused), and resolved against
// a Location header.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::net {

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // "user:password" as written, percent-encoded; empty when absent
  std::string host;      // as written, without the brackets of an IPv6 literal
  std::string port;      // as written; empty when the URL names none
  std::string path;      // begins with "/"
  std::string query;     // without the "?"; `hasQuery` tells an empty query from none
  bool hasQuery = false;

  int portNumber() const;         // the written port, else the scheme's default
  std::string hostForm() const;   // the host with brackets around an IPv6 literal
  std::string authority() const;  // hostForm() and ":port" when a port was written
  std::string target() const;     // path and query: what the request line names
  std::string text() const;       // the whole URL again, without credentials or fragment
  // Scheme, host and port: credentials may only travel to the exact origin they were given for.
  std::string origin() const;
};

// Parses an absolute URL. With `pathAsIs` the "." and ".." segments of the path stay as written; otherwise
// they are resolved. Errors are the bare reason ("invalid port \":80x\" after host").
Result<Url> parseUrl(std::string_view text, bool pathAsIs = false);

// The URL a Location value names, absolute or relative to `base`.
Result<Url> resolveReference(const Url& base, std::string_view reference);

// Whether `host` (as a URL holds it) is this machine's own loopback interface.
bool isLoopbackHost(std::string_view host);

}  // namespace tamlo::net
