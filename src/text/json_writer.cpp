#include "text/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "text/utf8.h"

namespace tamlo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  const char esc[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
                       kHex[code & 0xF]};
  out.append(esc, sizeof esc);
}

// Bytes that go out unchanged without a closer look: printable ASCII other than the quote, the
// backslash and the three characters that would let a string end an HTML script block.
constexpr bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Writes the shortest round-trip digits of v in the layout readers of this program's output have always
// seen: plain decimals in the middle range, exponent form outside it with the exponent's leading zero
// dropped. The standard library's own fixed form is not used because it spells large values with their
// exact binary digits (123456792 for the float nearest 123456789) instead of the shortest ones padded
// with zeros (123456790).
template <class F>
bool appendFloat(std::string& out, F v) {
  if (!std::isfinite(v)) return false;
  // Both thresholds are compared in the value's own precision: float(1e-6) is below 1e-6 as a double,
  // yet it is the float written as 0.000001.
  const F a = std::fabs(v);
  const bool exponentForm = a != 0 && (a < F(1e-6) || a >= F(1e21));

  char sci[48];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  char* end = res.ptr;

  if (exponentForm) {
    // "1e-07" -> "1e-7"; positive exponents keep their sign and both digits ("1e+21").
    if (end - sci >= 4 && end[-4] == 'e' && end[-3] == '-' && end[-2] == '0') {
      end[-2] = end[-1];
      --end;
    }
    out.append(sci, end);
    return true;
  }

  // Split "-d.ddde+XX" into sign, significant digits and decimal exponent.
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int nd = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  ++p;  // 'e'
  const bool expNegative = *p == '-';
  ++p;  // sign
  int exp = 0;
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (expNegative) exp = -exp;

  // |v| < 1e21 and >= 1e-6 (or zero), so the plain form is at most ~45 characters.
  char buf[64];
  char* w = buf;
  if (negative) *w++ = '-';
  if (exp < 0) {
    *w++ = '0';
    *w++ = '.';
    for (int i = -1; i > exp; --i) *w++ = '0';
    std::memcpy(w, digits, static_cast<std::size_t>(nd));
    w += nd;
  } else {
    const int intDigits = exp + 1;
    for (int i = 0; i < intDigits; ++i) *w++ = i < nd ? digits[i] : '0';
    if (nd > intDigits) {
      *w++ = '.';
      std::memcpy(w, digits + intDigits, static_cast<std::size_t>(nd - intDigits));
      w += nd - intDigits;
    }
  }
  out.append(buf, w);
  return true;
}

// Text of a non-finite value as the error message spells it.
template <class F>
const char* nonFiniteName(F v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// Copies valid JSON text, dropping insignificant white space and escaping what appendString would
// escape but JSON allows raw. With a non-empty indent the text is laid out like an indented encoder
// does it, nested `depth` levels deep; empty containers stay "{}" and "[]".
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
      default:
        out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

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

bool appendFloat32(std::string& out, float v) { return appendFloat(out, v); }
bool appendFloat64(std::string& out, double v) { return appendFloat(out, v); }

void appendCompact(std::string& out, std::string_view validJson) { appendReformatted(out, validJson, {}, 0); }

Writer::Writer(std::string indent) : indent_(std::move(indent)) {}

void Writer::newline() {
  out_.push_back('\n');
  for (std::size_t i = 0; i < nonEmpty_.size(); ++i) out_.append(indent_);
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (nonEmpty_.empty()) return;
  if (nonEmpty_.back()) {
    out_.push_back(',');
  } else {
    nonEmpty_.back() = true;
  }
  if (!indent_.empty()) newline();
}

Writer& Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  nonEmpty_.push_back(false);
  return *this;
}

Writer& Writer::endObject() {
  const bool hadMembers = !nonEmpty_.empty() && nonEmpty_.back();
  if (!nonEmpty_.empty()) nonEmpty_.pop_back();
  if (hadMembers && !indent_.empty()) newline();
  out_.push_back('}');
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  nonEmpty_.push_back(false);
  return *this;
}

Writer& Writer::endArray() {
  const bool hadItems = !nonEmpty_.empty() && nonEmpty_.back();
  if (!nonEmpty_.empty()) nonEmpty_.pop_back();
  if (hadItems && !indent_.empty()) newline();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  beforeValue();
  appendString(out_, k);
  out_.push_back(':');
  if (!indent_.empty()) out_.push_back(' ');
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  beforeValue();
  appendString(out_, s);
  return *this;
}

Writer& Writer::int64(int64_t v) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::uint64(uint64_t v) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::boolean(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

// A non-finite value leaves "null" in its place so the text stays well formed, but the document as a
// whole is refused through error(): the first such value is the one reported.
Writer& Writer::float32(float v) {
  beforeValue();
  if (!appendFloat32(out_, v)) {
    if (error_.empty()) error_ = std::string("json: unsupported value: ") + nonFiniteName(v);
    out_.append("null");
  }
  return *this;
}

Writer& Writer::float64(double v) {
  beforeValue();
  if (!appendFloat64(out_, v)) {
    if (error_.empty()) error_ = std::string("json: unsupported value: ") + nonFiniteName(v);
    out_.append("null");
  }
  return *this;
}

Writer& Writer::raw(std::string_view validJson) {
  beforeValue();
  appendReformatted(out_, validJson, indent_, nonEmpty_.size());
  return *this;
}

}  // namespace tamlo::json
