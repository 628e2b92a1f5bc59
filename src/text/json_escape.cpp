#include "text/json_escape.h"

#include "text/utf8.h"

namespace tamlo::json {

namespace {

// Bytes that go out unchanged without a closer look: printable ASCII other than the quote, the
// backslash and the three characters that would let a string end an HTML script block.
constexpr bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendUnicodeEscape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {
      '\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(esc, sizeof esc);
}

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (isPlainAscii(c)) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: appendUnicodeEscape(out, c);  // other controls and < > &
      }
      start = ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // JavaScript treats these two as line ends, so a JSON string carrying them raw breaks script embedding.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.data() + start, i - start);
      appendUnicodeEscape(out, d.rune);
      i += d.width;
      start = i;
      continue;
    }
    i += d.width;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

}  // namespace tamlo::json
