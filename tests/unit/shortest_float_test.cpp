#include "text/shortest_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tamlo {
namespace {

constexpr FloatLayout kJsonLike{-6, 21, 1};

// The significant digits of a number's text: no sign, point, exponent, leading or trailing zeros.
std::string significantDigits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// A spread of bit patterns over the whole float32 range, both signs, subnormals included: the text must
// read back to the same float and carry exactly the digits of the library's shortest form. Every one of
// the smallest subnormals is included: their shortest forms can have a single digit.
TEST(ShortestFloat, Float32AgreesWithShortestRoundTrip) {
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += bits < 0x10000 ? 1 : 4093) {
    const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
    if (!std::isfinite(f)) continue;
    std::string text;
    appendShortest(text, f, kJsonLike);
    float back = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(parsed.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<uint32_t>(back), static_cast<uint32_t>(bits)) << text;
    char lib[64];
    const auto r = std::to_chars(lib, lib + sizeof lib, f, std::chars_format::scientific);
    ASSERT_EQ(significantDigits(text), significantDigits(std::string_view(lib, r.ptr - lib))) << text;
    const ShortestDecimal own = shortestDecimal(f);
    const ShortestDecimal library = shortestDecimalToChars(f);
    ASSERT_EQ(own.digits, library.digits) << text;
    ASSERT_EQ(own.exponent, library.exponent) << text;
  }
}

TEST(ShortestFloat, DigitsAndExponent) {
  const struct {
    double in;
    uint64_t digits;
    int exponent;
  } cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {1.0, 1, 0},
      {-2.5, 25, -1},
      {1200.0, 12, 2},
      {0.1, 1, -1},
      {123456789.0, 123456789, 0},
      {std::numeric_limits<double>::max(), 17976931348623157, 292},
      {std::numeric_limits<double>::denorm_min(), 5, -324},
  };
  for (const auto& c : cases) {
    const ShortestDecimal d = shortestDecimal(c.in);
    EXPECT_EQ(d.digits, c.digits) << c.in;
    EXPECT_EQ(d.exponent, c.exponent) << c.in;
  }
  const ShortestDecimal f = shortestDecimal(123456789.0f);  // float32 123456792
  EXPECT_EQ(f.digits, 12345679u);
  EXPECT_EQ(f.exponent, 1);
}

// Layouts other than JSON's: the exponent padded to a width, and plain text reaching further than the
// fixed-size stores that fill zeros.
TEST(ShortestFloat, LayoutBoundsAndExponentWidth) {
  constexpr FloatLayout kClassic{-4, 6, 2};
  constexpr FloatLayout kWide{-30, 30, 3};
  const struct {
    double in;
    FloatLayout layout;
    const char* want;
  } cases[] = {
      {0.0001, kClassic, "0.0001"},
      {0.00001, kClassic, "1e-05"},
      {-123456.0, kClassic, "-123456"},
      {1e6, kClassic, "1e+06"},
      {1234567.0, kClassic, "1.234567e+06"},
      {1.5e-300, kClassic, "1.5e-300"},
      {-0.0, kClassic, "-0"},
      {1e-8, kWide, "0.00000001"},
      {-2.5e-20, kWide, "-0.000000000000000000025"},
      {1.5e28, kWide, "15000000000000000000000000000"},
      {1e30, kWide, "1e+030"},
      {1e-31, kWide, "1e-031"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    appendShortest(out, c.in, c.layout);
    EXPECT_EQ(out, std::string("x") + c.want) << c.want;
  }
  std::string out;
  appendShortest(out, 1e-7f, kJsonLike);
  EXPECT_EQ(out, "1e-7");
}

}  // namespace
}  // namespace tamlo
