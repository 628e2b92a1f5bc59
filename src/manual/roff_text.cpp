#include "manual/roff_text.h"

#include <cstdio>

#include "text/utf8.h"

namespace tamlo::manual {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    i += d.width;
    if (d.rune == '\\') {
      out += "\\e";
    } else if (d.rune == '-') {
      // A plain "-" is a hyphen that may be typeset as one; flags and commands need the minus sign that
      // copies and searches as "-".
      out += "\\-";
    } else if (d.rune < 0x80) {
      out += static_cast<char>(d.rune);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(d.rune));
      out += buf;
    }
  }
}

// A line that roff would take for a request is shielded by a zero-width character.
std::string shielded(std::string line) {
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
  return line;
}

}  // namespace

std::string roffLine(std::string_view text) {
  std::string out;
  bool bold = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '`') continue;
    appendEscaped(out, text.substr(start, i - start));
    if (i < text.size()) {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    }
    start = i + 1;
  }
  if (bold) out += "\\fR";
  return shielded(std::move(out));
}

std::string roffWord(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return shielded(std::move(out));
}

}  // namespace tamlo::manual
