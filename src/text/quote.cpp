#include "text/quote.h"

#include "text/code_point_ranges.h"
#include "text/utf8.h"

namespace tamlo {
namespace {

// Characters that are not shown raw: everything outside the letter, mark, number, punctuation and symbol
// categories, except the ASCII space. That is the C0 and C1 controls, the space separators other than
// U+0020 (no-break and typographic spaces would be invisible inside quotes), the line and paragraph
// separators, the format characters (soft hyphen, zero-width and bidirectional controls, the byte order
// mark, tag characters), surrogates, private use and noncharacters. Unassigned code points are listed
// only where whole planes are unassigned, so that characters added in a newer Unicode version than this
// table still come out as themselves. Sorted, non-overlapping.
constexpr CodePointRange kNotPrintable[] = {
    {0x0000, 0x001F},    {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},  {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0xDFFFF}, {0xE0000, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};

bool isPrintable(char32_t r) { return !inRanges(kNotPrintable, r); }

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid) {
      out.append("\\x");
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrintable(r)) {
      out.append(s.data() + i, d.width);
    } else {
      switch (r) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          if (r < ' ' || r == 0x7F) {
            out.append("\\x");
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            appendHex(out, r, 4);
          } else {
            out.append("\\U");
            appendHex(out, r, 8);
          }
      }
    }
    i += d.width;
  }
  out.push_back('"');
  return out;
}

}  // namespace tamlo
