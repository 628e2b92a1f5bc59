/*
 * Percent-encodes every byte outside letters, digits and a caller-chosen set, and decodes %XX
 * escapes back to raw bytes; malformed escapes come back as errors.
 */
#include "text/percent_escape.h"

#include "text/quote.h"

namespace tamlo {

namespace {

bool isAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentEscape(std::string_view s, std::string_view keep) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // A NUL byte is escaped even when `keep` contains one.
    if (isAlnum(c) || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble then low: byte 0xE9 becomes "%E9".
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0f];
    }
  }
  return out;
}

Result<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A cut-off escape such as a trailing "%4" reads as -1 and fails.
      const int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      // substr stops at the string's end, so the message shows at most three bytes.
      if (hi < 0 || lo < 0) return makeError("invalid URL escape " + quote(s.substr(i, 3)));
      out += static_cast<char>(hi * 16 + lo);
      // Skips both hex digits together with the loop's own increment.
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tamlo
