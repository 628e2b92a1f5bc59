// UTF-8 decoding with the recovery rule every text routine here shares: a byte that does not start a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF included) decodes as one
// U+FFFD of width 1, so the next byte gets its own chance. Escaping, quoting and column counting all
// depend on agreeing about where one character ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamlo::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;
  std::size_t width;  // bytes consumed, at least 1
  bool valid;         // false for an invalid byte (rune is then U+FFFD, width 1)
};

// Decodes the character starting at s[i]; i must be inside s.
inline Decoded decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1, true};
  const Decoded bad{kReplacement, 1, false};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t r;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return bad;
  }
  if (s.size() - i <= need) return bad;
  const unsigned char c1 = b(i + 1);
  if (c1 < lo || c1 > hi) return bad;
  r = (r << 6) | (c1 & 0x3F);
  for (std::size_t k = 2; k <= need; ++k) {
    const unsigned char ck = b(i + k);
    if (ck < 0x80 || ck > 0xBF) return bad;
    r = (r << 6) | (ck & 0x3F);
  }
  return {r, need + 1, true};
}

// Appends the UTF-8 form of r; surrogates and values past U+10FFFF are written as U+FFFD.
inline void append(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Whether every byte of s belongs to a well-formed character (the rule decode() applies).
inline bool isValid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.width;
  }
  return true;
}

}  // namespace tamlo::utf8
