#include "text/shortest_float.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tamlo {
namespace {

// ---- float32 digits ----
//
// The search follows the Schubfach method (R. Giulietti, "The Schubfach way to render doubles", 2020):
// scale the value and its rounding interval by 10^-k so that the interval is between 1 and 10 units wide,
// then at most two integers (and at most one multiple of ten) can lie inside it. The scaling uses a
// 64-bit approximation of 10^-k and rounding to odd, which the method proves precise enough for float32.
// Checked against std::to_chars for every finite float32.

// Digits of a float32 fit 32 bits, which keeps the divisions of the hot path narrow.
struct Decimal32 {
  uint32_t digits;  // no trailing zeros; 0 only for zero
  int exponent;     // the value is digits x 10^exponent
};

constexpr int kPrecision = 24;      // significand bits, hidden bit included
constexpr int kMinExponent = -149;  // q of subnormals and of the smallest normals
constexpr uint32_t kMinSignificand = 1u << (kPrecision - 1);
constexpr int kMinK = -45;

// floor(10^-k * 2^(62 - floor(log2(10^-k)))) for k = -45 ... 31: 10^-k normalised to 63 bits, rounded down.
// Generated with exact rational arithmetic.
constexpr uint64_t kPow10Normalised[] = {
    0x59AEDFC10D7279C5, 0x47BF19673DF52E37, 0x72CB5BD86321E38C, 0x5BD5E313828182D6, 0x4977E8DC68679BDF,
    0x758CA7C70D7292FE, 0x5E0A1FD271287598, 0x4B3B4CA85A86C47A, 0x785EE10D5DA46D90, 0x604BE73DE4838AD9,
    0x4D0985CB1D3608AE, 0x7B426FAB61F00DE3, 0x629B8C891B267182, 0x4EE2D6D415B85ACE, 0x7E37BE2022C0914B,
    0x64F964E68233A76F, 0x50C783EB9B5C85F2, 0x409F9CBC7C4A04C2, 0x6765C793FA10079D, 0x52B7D2DCC80CD2E4,
    0x422CA8B0A00A4250, 0x69E10DE76676D080, 0x54B40B1F852BDA00, 0x43C33C1937564800, 0x6C6B935B8BBD4000,
    0x56BC75E2D6310000, 0x4563918244F40000, 0x6F05B59D3B200000, 0x58D15E1762800000, 0x470DE4DF82000000,
    0x71AFD498D0000000, 0x5AF3107A40000000, 0x48C2739500000000, 0x746A528800000000, 0x5D21DBA000000000,
    0x4A817C8000000000, 0x7735940000000000, 0x5F5E100000000000, 0x4C4B400000000000, 0x7A12000000000000,
    0x61A8000000000000, 0x4E20000000000000, 0x7D00000000000000, 0x6400000000000000, 0x5000000000000000,
    0x4000000000000000, 0x6666666666666666, 0x51EB851EB851EB85, 0x4189374BC6A7EF9D, 0x68DB8BAC710CB295,
    0x53E2D6238DA3C211, 0x431BDE82D7B634DA, 0x6B5FCA6AF2BD215E, 0x55E63B88C230E77E, 0x44B82FA09B5A52CB,
    0x6DF37F675EF6EADF, 0x57F5FF85E592557F, 0x465E6604B7A84465, 0x709709A125DA0709, 0x5A126E1A84AE6C07,
    0x480EBE7B9D58566C, 0x734ACA5F6226F0AD, 0x5C3BD5191B525A24, 0x49C97747490EAE83, 0x760F253EDB4AB0D2,
    0x5E72843249088D75, 0x4B8ED0283A6D3DF7, 0x78E480405D7B9658, 0x60B6CD004AC94513, 0x4D5F0A66A23A9DA9,
    0x7BCB43D769F762A8, 0x63090312BB2C4EED, 0x4F3A68DBC8F03F24, 0x7EC3DAF941806506, 0x65697BFA9ACD1D9F,
    0x51212FFBAF0A7E18, 0x40E7599625A1FE7A,
};

// floor(q * log10(2)), floor(log10(3/4 * 2^q)) and floor(e * log2(10)), exact in the ranges used here.
constexpr int floorLog10Pow2(int q) { return static_cast<int>((q * int64_t{661971961083}) >> 41); }
constexpr int floorLog10ThreeQuartersPow2(int q) {
  return static_cast<int>((q * int64_t{661971961083} - int64_t{274743187321}) >> 41);
}
constexpr int floorLog2Pow10(int e) { return static_cast<int>((e * int64_t{913124641741}) >> 38); }

// g * cp / 2^95 rounded to odd: the low bit records whether anything was cut off, which keeps the
// comparisons below exact.
uint32_t roundToOdd(uint64_t g, uint64_t cp) {
  const uint64_t high = static_cast<uint64_t>((static_cast<unsigned __int128>(g) * cp) >> 64);
  const uint64_t kept = high >> 31;
  const uint64_t sticky = (high & ((uint64_t{1} << 31) - 1)) != 0;
  return static_cast<uint32_t>(kept | sticky);
}

Decimal32 withoutTrailingZeros(uint32_t digits, int exponent) {
  if (digits == 0) return {0, 0};
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  return {digits, exponent};
}

// v = c * 2^q.
Decimal32 search(int q, uint32_t c) {
  const uint32_t out = c & 1;  // an even significand owns the ends of its rounding interval
  const uint64_t cb = uint64_t{c} << 2;
  const uint64_t cbr = cb + 2;
  uint64_t cbl;
  int k;
  if (c != kMinSignificand || q == kMinExponent) {
    cbl = cb - 2;
    k = floorLog10Pow2(q);
  } else {
    // At the bottom of a binade the gap below is half the gap above.
    cbl = cb - 1;
    k = floorLog10ThreeQuartersPow2(q);
  }
  const int h = q + floorLog2Pow10(-k) + 33;
  const uint64_t g = kPow10Normalised[k - kMinK] + 1;

  const uint32_t vb = roundToOdd(g, cb << h);
  const uint32_t vbl = roundToOdd(g, cbl << h);
  const uint32_t vbr = roundToOdd(g, cbr << h);

  const uint32_t s = vb >> 2;
  // A candidate one digit shorter. (The published method skips this below three digits because it always
  // wants two; the shortest form of a subnormal can have one.)
  if (s >= 10) {
    const uint32_t sp10 = 10 * static_cast<uint32_t>((uint64_t{s} * 1717986919) >> 34);  // 10 * (s / 10)
    const uint32_t tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) return withoutTrailingZeros(upin ? sp10 : tp10, k);
  }
  const uint32_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  if (uin != win) return withoutTrailingZeros(uin ? s : t, k);
  // Both neighbours read back correctly: take the nearer one, the even one on a tie.
  const int64_t cmp = int64_t{vb} - (int64_t{s + t} << 1);
  return withoutTrailingZeros(cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k);
}

Decimal32 shortestDecimal32(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  const uint32_t fraction = bits & (kMinSignificand - 1);
  const uint32_t biased = (bits >> (kPrecision - 1)) & 0xFF;
  if (biased != 0) {
    const int mq = -kMinExponent + 1 - static_cast<int>(biased);  // -q
    const uint32_t c = kMinSignificand | fraction;
    // Integers below 2^23 are their own shortest form.
    if (mq > 0 && mq < kPrecision) {
      const uint32_t f = c >> mq;
      if (f << mq == c) return withoutTrailingZeros(f, 0);
    }
    return search(-mq, c);
  }
  if (fraction == 0) return {0, 0};
  return search(kMinExponent, fraction);
}

// ---- digits through std::to_chars ----

// The digits and the leading digit's exponent of the scientific form "-d.ddde+XX".
struct ToCharsDecimal {
  uint64_t digits;
  int count;
  int exp10;
};

template <class F>
ToCharsDecimal toCharsDecimal(F v) {
  char sci[48];
  const char* const end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci + (std::signbit(v) ? 1 : 0);
  ToCharsDecimal d{0, 0, 0};
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    d.digits = d.digits * 10 + static_cast<uint64_t>(*p - '0');
    ++d.count;
  }
  ++p;
  const bool expNegative = *p++ == '-';
  for (; p < end; ++p) d.exp10 = d.exp10 * 10 + (*p - '0');
  if (expNegative) d.exp10 = -d.exp10;
  return d;
}

template <class F>
ShortestDecimal shortestDecimalThroughToChars(F v) {
  const ToCharsDecimal d = toCharsDecimal(v);
  return {d.digits, d.exp10 - (d.count - 1)};
}

// ---- layout ----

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
  static constexpr uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // Zero has one digit; or-ing in the low bit gives it one without changing the count of any other value.
  v |= 1;
  const int n = (std::bit_width(v) * 1233) >> 12;  // floor(log10(2^bits)): one short at most
  return n + (v >= kPow10[n] ? 1 : 0);
}

// Within the layout bounds of the header the longest text is 59 characters, zero-filling stores included.
constexpr std::size_t kFloatTextRoom = kShortestTextRoom;

// Lays out `digits` (nd of them, no trailing zeros), the value being d1.d2...dn x 10^exp10, and returns
// the end of the text; w needs kFloatTextRoom characters.
template <class U>
char* layOut(char* w, bool negative, U digits, int nd, int exp10, const FloatLayout& layout) {
  if (negative) *w++ = '-';
  if (exp10 < layout.minPlainExponent || exp10 >= layout.plainExponentLimit) {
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
    const int width = std::max(e >= 100 ? 3 : e >= 10 ? 2 : 1, layout.minExponentDigits);
    for (int i = width - 1; i >= 0; --i) {
      w[i] = static_cast<char>('0' + e % 10);
      e /= 10;
    }
    return w + width;
  }
  if (exp10 < 0) {
    // Up to six zeros after the point come from one fixed-size store; the digits overwrite the rest.
    std::memcpy(w, "0.000000", 8);
    if (exp10 < -7) std::memset(w + 2, '0', static_cast<std::size_t>(-exp10 - 1));
    w += 1 - exp10;
    writeDigits(w + nd, digits, nd);
    return w + nd;
  }
  // Digits beyond the significant ones are zeros: 123456790, not the binary value's exact 123456792.
  const int intDigits = exp10 + 1;
  if (nd <= intDigits) {
    writeDigits(w + nd, digits, nd);
    std::memcpy(w + nd, "000000000000000000000000", 24);  // enough for JSON: intDigits - nd <= 20
    if (intDigits - nd > 24) std::memset(w + nd, '0', static_cast<std::size_t>(intDigits - nd));
    return w + intDigits;
  }
  writeDigits(w + 1 + nd, digits, nd);
  for (int i = 0; i < intDigits; ++i) w[i] = w[i + 1];
  w[intDigits] = '.';
  return w + nd + 1;
}

template <class U>
void appendLaidOut(std::string& out, bool negative, U digits, int nd, int exp10, const FloatLayout& layout) {
  char buf[kFloatTextRoom];
  const char* const end = layOut(buf, negative, digits, nd, exp10, layout);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

ShortestDecimal shortestDecimal(float v) {
  const Decimal32 d = shortestDecimal32(v);
  return {d.digits, d.exponent};
}

ShortestDecimal shortestDecimal(double v) { return shortestDecimalThroughToChars(v); }

ShortestDecimal shortestDecimalToChars(float v) { return shortestDecimalThroughToChars(v); }

// Called for every vector component of a result document, so it finds the digits directly instead of
// formatting and re-reading text.
char* writeShortest(char* out, float v, const FloatLayout& layout) {
  const Decimal32 d = shortestDecimal32(v);
  const int nd = digitCount(d.digits);
  return layOut(out, std::signbit(v), d.digits, nd, d.exponent + nd - 1, layout);
}

void appendShortest(std::string& out, float v, const FloatLayout& layout) {
  char buf[kFloatTextRoom];
  out.append(buf, static_cast<std::size_t>(writeShortest(buf, v, layout) - buf));
}

// The library finds the shortest digits; only its layout is replaced.
void appendShortest(std::string& out, double v, const FloatLayout& layout) {
  const ToCharsDecimal d = toCharsDecimal(v);
  appendLaidOut(out, std::signbit(v), d.digits, d.count, d.exp10, layout);
}

}  // namespace tamlo
