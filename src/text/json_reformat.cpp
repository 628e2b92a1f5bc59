#include "text/json_reformat.h"

#include <algorithm>

#include "text/json_escape.h"

namespace tamlo::json {

void appendReformatted(std::string& out, std::string_view src, std::string_view indent, std::size_t depth) {
  const bool pretty = !indent.empty();
  auto newline = [&](std::size_t d) {
    out.push_back('\n');
    for (std::size_t i = 0; i < d; ++i) out.append(indent);
  };
  bool inString = false;
  bool pendingIndent = false;  // an opening bracket waits to see whether its container is empty
  std::size_t i = 0;
  const std::size_t n = src.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (inString) {
      // Copy the run of bytes that need no attention in one go.
      std::size_t j = i;
      while (j < n) {
        const unsigned char b = static_cast<unsigned char>(src[j]);
        if (b == '"' || b == '\\' || b == '<' || b == '>' || b == '&' || b == 0xE2) break;
        ++j;
      }
      out.append(src.data() + i, j - i);
      i = j;
      if (i >= n) break;
      const unsigned char b = static_cast<unsigned char>(src[i]);
      if (b == '"') {
        out.push_back('"');
        inString = false;
        ++i;
      } else if (b == '\\') {
        out.append(src.data() + i, std::min<std::size_t>(2, n - i));
        i += 2;
      } else if (b == 0xE2) {
        if (i + 2 < n && static_cast<unsigned char>(src[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(src[i + 2]) & ~1u) == 0xA8) {
          appendUnicodeEscape(out, 0x2000u | (static_cast<unsigned char>(src[i + 2]) == 0xA8 ? 0x28u : 0x29u));
          i += 3;
        } else {
          out.push_back(static_cast<char>(b));
          ++i;
        }
      } else {
        appendUnicodeEscape(out, b);
        ++i;
      }
      continue;
    }
    ++i;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (pretty && pendingIndent && c != '}' && c != ']') {
      pendingIndent = false;
      newline(++depth);
    }
    switch (c) {
      case '"':
        inString = true;
        out.push_back('"');
        break;
      case '{':
      case '[':
        out.push_back(static_cast<char>(c));
        pendingIndent = true;
        break;
      case '}':
      case ']':
        if (pretty) {
          if (pendingIndent) {
            pendingIndent = false;
          } else {
            newline(--depth);
          }
        }
        out.push_back(static_cast<char>(c));
        break;
      case ',':
        out.push_back(',');
        if (pretty) newline(depth);
        break;
      case ':':
        out.push_back(':');
        if (pretty) out.push_back(' ');
        break;
      default: out.push_back(static_cast<char>(c));
    }
  }
}

void appendCompact(std::string& out, std::string_view validJson) { appendReformatted(out, validJson, {}, 0); }

}  // namespace tamlo::json
