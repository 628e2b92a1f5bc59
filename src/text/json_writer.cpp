#include "text/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "text/shortest_float.h"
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

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the nd decimal digits of v so that they end just before `end`. Digits go straight to their
// final place: assembling them elsewhere and copying would stall on reading back the narrow stores.
template <class U>
void writeDigits(char* end, U v, int nd) {
  for (; nd >= 2; nd -= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (nd == 1) end[-1] = static_cast<char>('0' + v);
}

// Float32 digits (at most nine): the low four are split off first so that fewer divisions wait on each
// other.
void writeDigits(char* end, uint32_t v, int nd) {
  if (nd > 4) {
    const uint32_t low = v % 10000;
    v /= 10000;
    std::memcpy(end - 4, kDigitPairs + 2 * (low / 100), 2);
    std::memcpy(end - 2, kDigitPairs + 2 * (low % 100), 2);
    end -= 4;
    nd -= 4;
  }
  writeDigits<uint32_t>(end, v, nd);
}

// The number of decimal digits of v, from its bit length rather than a division loop.
int digitCount(uint32_t v) {
  static constexpr uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};
  // Zero has one digit; or-ing in the low bit gives it one without changing the count of any other value.
  v |= 1;
  const int n = (std::bit_width(v) * 1233) >> 12;  // floor(log10(2^bits)): one short at most
  return n + (v >= kPow10[n] ? 1 : 0);
}

// Room for the laid-out text and the fixed-size stores that fill zeros; the longest text is 25 characters.
constexpr std::size_t kFloatTextRoom = 64;

// Lays out the significant digits of `digits` (nd of them, no trailing zeros), the value being
// d1.d2...dn x 10^exp10, the way readers of this program's output have always seen numbers: plain
// decimals in the middle range, else exponent form with the exponent's sign, at least two digits when
// positive ("1e+21") and no leading zero when negative ("1e-7"). Returns the end of the text; w needs
// kFloatTextRoom characters.
template <class U>
char* layOut(char* w, bool negative, U digits, int nd, int exp10, bool exponentForm) {
  if (negative) *w++ = '-';
  if (exponentForm) {
    writeDigits(w + 1 + nd, digits, nd);
    w[0] = w[1];
    if (nd > 1) {
      w[1] = '.';
      w += nd + 1;
    } else {
      w += 1;
    }
    *w++ = 'e';
    *w++ = exp10 < 0 ? '-' : '+';
    unsigned e = static_cast<unsigned>(exp10 < 0 ? -exp10 : exp10);
    if (e >= 100) {
      *w++ = static_cast<char>('0' + e / 100);
      e %= 100;
      *w++ = static_cast<char>('0' + e / 10);
    } else if (e >= 10 || exp10 >= 0) {
      *w++ = static_cast<char>('0' + e / 10);
    }
    *w++ = static_cast<char>('0' + e % 10);
    return w;
  }
  if (exp10 < 0) {
    // exp10 >= -6 here, so at most five zeros follow the point; the digits overwrite the rest.
    std::memcpy(w, "0.000000", 8);
    w += 1 - exp10;
    writeDigits(w + nd, digits, nd);
    return w + nd;
  }
  // Digits beyond the significant ones are zeros: 123456790, not the binary value's exact 123456792.
  const int intDigits = exp10 + 1;
  if (nd <= intDigits) {
    writeDigits(w + nd, digits, nd);
    std::memcpy(w + nd, "000000000000000000000000", 24);  // intDigits - nd <= 20
    return w + intDigits;
  }
  writeDigits(w + 1 + nd, digits, nd);
  for (int i = 0; i < intDigits; ++i) w[i] = w[i + 1];
  w[intDigits] = '.';
  return w + nd + 1;
}

// Both thresholds are compared in the value's own precision: float(1e-6) is below 1e-6 as a double, yet
// it is the float written as 0.000001.
template <class F>
bool needsExponent(F v) {
  const F a = std::fabs(v);
  return a != 0 && (a < F(1e-6) || a >= F(1e21));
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

// Called for every vector component of a result document, so it works in a stack buffer and finds the
// digits directly instead of formatting and re-reading text.
bool appendFloat32(std::string& out, float v) {
  if (!std::isfinite(v)) return false;
  const ShortestDecimal d = shortestDecimal(v);
  const int nd = digitCount(d.digits);
  char buf[kFloatTextRoom];
  const char* const end = layOut(buf, std::signbit(v), d.digits, nd, d.exponent + nd - 1, needsExponent(v));
  out.append(buf, static_cast<std::size_t>(end - buf));
  return true;
}

bool appendFloat64(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // The library finds the shortest digits; only its layout ("-d.ddde+XX") is replaced.
  char sci[48];
  const char* const end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci + (std::signbit(v) ? 1 : 0);
  uint64_t digits = 0;
  int nd = 0;
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    ++nd;
  }
  ++p;
  const bool expNegative = *p++ == '-';
  int exp10 = 0;
  for (; p < end; ++p) exp10 = exp10 * 10 + (*p - '0');
  if (expNegative) exp10 = -exp10;
  char buf[kFloatTextRoom];
  const char* const w = layOut(buf, std::signbit(v), digits, nd, exp10, needsExponent(v));
  out.append(buf, static_cast<std::size_t>(w - buf));
  return true;
}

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
