// Floats as the shortest decimal text that reads back as the same value: the digits and their layout.
// Vector components are written by the hundreds of thousands per document, so the float32 digits are
// found directly from the binary value, in less than half the time of reading them off std::to_chars
// (bench/json_float_bench.cpp shows both); float64 digits, off the hot path, come from std::to_chars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamlo {

struct ShortestDecimal {
  uint64_t digits;  // no trailing zeros; 0 only for zero
  int exponent;     // the value is digits x 10^exponent
};

// For finite values; the sign is ignored. Among the shortest candidates the one nearest the exact binary
// value is chosen, ties to an even last digit: the digits std::to_chars gives.
ShortestDecimal shortestDecimal(float v);
ShortestDecimal shortestDecimal(double v);
// The same digits read off std::to_chars's text, as a reference for the direct float32 search.
ShortestDecimal shortestDecimalToChars(float v);

// Where plain notation gives way to exponent form, and how the exponent is spelled. The decision is made
// on the decimal exponent of the shortest digits' leading digit. Those digits read back as the value, so
// for a power of ten that is not a rounding boundary between two values (10^-6, 10^-4, 10^6 and 10^21
// are none, in either precision) this is the same as comparing the value itself with that power in its
// own precision.
struct FloatLayout {
  int minPlainExponent;    // leading-digit exponents from here...
  int plainExponentLimit;  // ...up to, not including, this one are written plain ("0.001", "1200")
  int minExponentDigits;   // the exponent is padded with zeros to this many digits ("1e-7" vs "1e-07")
};
// Plain text is built in a stack buffer: layouts keep it within -40 < minPlainExponent and
// plainExponentLimit < 40.

// Room a float's text may use at the write position, zero-filling stores included.
inline constexpr std::size_t kShortestTextRoom = 64;

// Writes the text appendShortest appends at `out`, which must have kShortestTextRoom characters of room,
// and returns its end. Writers of many values use this to fill their own buffer without an append each.
char* writeShortest(char* out, float v, const FloatLayout& layout);

// Appends the shortest text of the finite value `v` in `layout`: "-" for a negative sign (zero included),
// then either plain digits, zeros filling up to the point ("123456790", not the exact 123456792), or
// "d.ddde+X" / "de-X".
void appendShortest(std::string& out, float v, const FloatLayout& layout);
void appendShortest(std::string& out, double v, const FloatLayout& layout);

}  // namespace tamlo
