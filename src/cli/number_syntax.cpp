#include "cli/number_syntax.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "text/shortest_float.h"

namespace tamlo::cli {

namespace {

// Lower-cases ASCII letters; digits are unaffected, which the callers rely on.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits (a base prefix counts as a digit), never lead, trail or double.
bool underscoreOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Unsigned magnitude with the base taken from the prefix ("0b", "0o", "0x", a lone leading "0" for
// octal). Overflow is reported as soon as it happens, before any later syntax fault.
NumberError parseUnsigned(std::string_view s, uint64_t& out) {
  if (s.empty()) return NumberError::Syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return NumberError::Syntax;
    }
    if (digit >= base) return NumberError::Syntax;
    if (n >= cutoff) return NumberError::Range;
    n *= base;
    const uint64_t next = n + digit;
    if (next < n) return NumberError::Range;
    n = next;
  }
  if (underscores && !underscoreOk(whole)) return NumberError::Syntax;
  out = n;
  return NumberError::None;
}

// Case-insensitive "inf", "infinity" (either with a sign) and "nan" (without one).
bool parseSpecialFloat(std::string_view s, double& out) {
  auto equalsIgnoreCase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != b[i]) return false;
    }
    return true;
  };
  if (equalsIgnoreCase(s, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') sign = -1;
    s.remove_prefix(1);
  }
  if (equalsIgnoreCase(s, "inf") || equalsIgnoreCase(s, "infinity")) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// True when all of `s` is one decimal or hexadecimal floating-point literal: optional sign, digits with
// an optional point, then an exponent ("e" for decimal, mandatory "p" for hexadecimal), "_" between
// digits.
bool isFloatLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  char expChar = 'e';
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    expChar = 'p';
    i += 2;
  }
  bool underscores = false;
  bool sawDot = false;
  bool sawDigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return false;
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (underscores && !underscoreOk(s.substr(0, i))) return false;
  return i == s.size();
}

}  // namespace

NumberError parseInteger(std::string_view s, int64_t& out) {
  if (s.empty()) return NumberError::Syntax;
  bool negative = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  const NumberError e = parseUnsigned(s, magnitude);
  if (e != NumberError::None) return e;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && magnitude >= kLimit) return NumberError::Range;
  if (negative && magnitude > kLimit) return NumberError::Range;
  if (negative) {
    out = magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    out = static_cast<int64_t>(magnitude);
  }
  return NumberError::None;
}

NumberError parseFloat(std::string_view s, double& out) {
  if (parseSpecialFloat(s, out)) return NumberError::None;
  if (!isFloatLiteral(s)) return NumberError::Syntax;
  // The literal is known to be well formed, so strtod only has to do the correctly rounded conversion.
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  const double value = std::strtod(digits.c_str(), nullptr);
  // Underflow quietly becomes zero or a subnormal; only overflow is an error.
  if (std::isinf(value)) return NumberError::Range;
  out = value;
  return NumberError::None;
}

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::string formatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // %g with the shortest digits: exponent form below 1e-4 and from 1e6 on, with at least two exponent
  // digits ("1e-05", "1e+06").
  static constexpr FloatLayout kClassic{-4, 6, 2};
  std::string out;
  appendShortest(out, v, kClassic);
  return out;
}

}  // namespace tamlo::cli
