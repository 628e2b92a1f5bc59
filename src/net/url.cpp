/*
 * Parses absolute http(s) URLs into Url and rebuilds the text a request needs. parseUrl rejects
 * control bytes, lower-cases the scheme, drops the fragment, and has parseAuthority check the
 * userinfo, host and port. It then escapes the path and query with encodeLoose and, unless
 * `pathAsIs` is set, resolves dot segments. resolveReference joins a base Url and a Location value
 * into absolute text and sends it through parseUrl again, so relative references meet the same
 * checks.
 */
#include "net/url.h"

#include <algorithm>
#include <cctype>

#include "net/address.h"

namespace tamlo::net {

namespace {

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The length of a leading "scheme:", 0 when the text does not begin with one.
size_t schemeLength(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// A space or a byte outside ASCII cannot go on the request line as it is: it is escaped, a space in the
// query as "+" the way forms write it. Everything else, "%" included, is the caller's own encoding.
std::string encodeLoose(std::string_view s, bool inQuery) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += inQuery ? "+" : "%20";
    } else if (byte >= 0x80) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// "." and ".." segments resolved as for a relative reference; the result still begins with "/".
std::string removeDotSegments(std::string_view in) {
  std::string out;
  // Each round consumes a prefix of `in`, and segments are copied with their leading slash.
  // Tracing "/a/b/../c": "/a" and "/b" are copied, then "/../c" becomes "/c" and cuts `out` back
  // to "/a", and "/c" gives "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const auto next = in.find('/', 1);
      out += in.substr(0, next);
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  // A path whose segments all cancel, such as "..", leaves `out` empty, and callers still need a
  // leading "/".
  return out.empty() ? "/" : out;
}

bool validHost(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("\"<>\\^`{|}[]").find(c) != std::string_view::npos;
  });
}

Result<Url> parseAuthority(std::string_view authority, Url url) {
  // The last "@" ends the userinfo, so "a@b@host" keeps "a@b" as its userinfo.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view portPart;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return makeError("Bad IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    const auto ip = parseIp(url.host);
    if (!ip || !ip->v6) return makeError("Bad IPv6 address");
    portPart = authority.substr(close + 1);
    if (!portPart.empty() && portPart.front() != ':') return makeError("Bad IPv6 address");
  } else {
    // Without brackets the host ends at the first colon, so a stored host that holds a colon can
    // only be an IPv6 literal, which is what hostForm relies on.
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portPart = authority.substr(colon);
    if (url.host.empty()) return makeError("No host part in the URL");
    if (!validHost(url.host)) return makeError("Bad hostname");
  }
  if (!portPart.empty()) {
    const std::string_view digits = portPart.substr(1);
    const bool numeric = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The length test comes first, so stoi never sees more than five digits. ":65536" fails the
    // range check and ":80x" fails as not numeric. A bare ":" leaves no digits, passes, and stores
    // an empty port, so the scheme's default applies.
    if (!numeric || digits.size() > 5 || (!digits.empty() && std::stoi(std::string(digits)) > 65535)) {
      return makeError("invalid port \"" + std::string(portPart) + "\" after host");
    }
    url.port = std::string(digits);
  }
  return url;
}

}  // namespace

int Url::portNumber() const {
  if (!port.empty()) return std::stoi(port);
  return scheme == "https" ? 443 : 80;
}

std::string Url::hostForm() const { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

std::string Url::authority() const { return port.empty() ? hostForm() : hostForm() + ":" + port; }

std::string Url::target() const { return hasQuery ? path + "?" + query : path; }

std::string Url::text() const { return scheme + "://" + authority() + target(); }

std::string Url::origin() const { return scheme + "://" + lower(host) + ":" + std::to_string(portNumber()); }

Result<Url> parseUrl(std::string_view text, bool pathAsIs) {
  if (std::any_of(text.begin(), text.end(), isControl)) return makeError("net/url: invalid control character in URL");
  const size_t schemeEnd = schemeLength(text);
  if (schemeEnd == 0 || text.substr(schemeEnd, 3) != "://") return makeError("missing protocol scheme");
  Url url;
  url.scheme = lower(text.substr(0, schemeEnd));
  std::string_view rest = text.substr(schemeEnd + 3);
  // The fragment is cut before the authority is searched, so a "#" never reaches the host, path or
  // query.
  rest = rest.substr(0, rest.find('#'));
  const auto authorityEnd = rest.find_first_of("/?");
  auto parsed = parseAuthority(rest.substr(0, authorityEnd), std::move(url));
  if (!parsed) return parsed;
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

  const auto question = rest.find('?');
  std::string path = encodeLoose(rest.substr(0, question), false);
  // Built front to back: inserting at the front compiles to code that g++ 12 wrongly flags under -Wrestrict.
  if (path.empty() || path.front() != '/') path = std::string("/") + path;
  parsed->path = pathAsIs ? std::move(path) : removeDotSegments(path);
  if (question != std::string_view::npos) {
    parsed->hasQuery = true;
    parsed->query = encodeLoose(rest.substr(question + 1), true);
  }
  return parsed;
}

Result<Url> resolveReference(const Url& base, std::string_view reference) {
  if (std::any_of(reference.begin(), reference.end(), isControl)) {
    return makeError("net/url: invalid control character in URL");
  }
  if (schemeLength(reference) != 0) return parseUrl(reference);
  const std::string prefix = base.scheme + "://" + (base.userinfo.empty() ? "" : base.userinfo + "@");
  // A network-path reference ("//host/p") keeps only the base's scheme; the base's userinfo in
  // `prefix` is not added to it.
  if (reference.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(reference));

  std::string_view ref = reference.substr(0, reference.find('#'));
  const auto question = ref.find('?');
  const std::string_view refPath = ref.substr(0, question);
  std::string path;
  if (refPath.empty()) {
    path = base.path;
  } else if (refPath.front() == '/') {
    path = std::string(refPath);
  } else {
    // A relative path replaces the base's last segment. With base "/a/b", "c" gives "/a/c" and
    // "../d" gives "/a/../d", which parseUrl below resolves to "/d".
    path = base.path.substr(0, base.path.rfind('/') + 1) + std::string(refPath);
  }
  std::string text = prefix + base.authority() + path;
  if (question != std::string_view::npos) {
    text += ref.substr(question);
  } else if (refPath.empty() && base.hasQuery) {
    text += "?" + base.query;
  }
  return parseUrl(text);
}

bool isLoopbackHost(std::string_view host) {
  const std::string h = lower(host);
  if (h == "localhost" || h == "localhost.") return true;
  const auto ip = parseIp(h);
  return ip && ip->loopback;
}

}  // namespace tamlo::net
