#include "text/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace std::string_literals;
using tamlo::json::appendFloat32;
using tamlo::json::appendFloat64;
using tamlo::json::kFloat32WriteRoom;
using tamlo::json::kMaxFloat32Text;
using tamlo::json::writeFloat32;
using tamlo::json::Writer;

std::string float32Text(float v) {
  std::string out;
  EXPECT_TRUE(appendFloat32(out, v));
  return out;
}

std::string float64Text(double v) {
  std::string out;
  EXPECT_TRUE(appendFloat64(out, v));
  return out;
}

TEST(JsonWriter, Float32) {
  const struct {
    float in;
    const char* want;
  } cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {-1.5f, "-1.5"},
      {3e-5f, "0.00003"},
      {1e-6f, "0.000001"},  // float32(1e-6) is below 1e-6 as a double, yet plain
      {std::nextafter(1e-6f, 0.0f), "9.999999e-7"},
      {1e-7f, "1e-7"},
      {1e-10f, "1e-10"},
      {123456789.0f, "123456790"},  // shortest digits padded with zeros, not the exact 123456792
      {16777216.0f, "16777216"},
      {1e20f, "100000000000000000000"},
      {std::nextafter(1e21f, 0.0f), "999999950000000000000"},
      {1e21f, "1e+21"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::bit_cast<float>(uint32_t{0x15}), "3e-44"},  // subnormals whose shortest form has one digit
      {std::bit_cast<float>(uint32_t{0x47}), "1e-43"},
      // The thresholds hold for negative values alike.
      {-1e-6f, "-0.000001"},
      {-1e-7f, "-1e-7"},
      {-std::nextafter(1e21f, 0.0f), "-999999950000000000000"},
      {-1e21f, "-1e+21"},
      {1e-5f, "0.00001"},
      {1e22f, "1e+22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float32Text(c.in), c.want) << c.want;
    // Written in place: the same text, within the promised length.
    char room[kFloat32WriteRoom];
    const char* end = writeFloat32(room, c.in);
    EXPECT_EQ(std::string(static_cast<const char*>(room), end), c.want);
    EXPECT_LE(static_cast<std::size_t>(end - room), kMaxFloat32Text) << c.want;
  }
}

TEST(JsonWriter, Float64) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {12345.678, "12345.678"},
      {1.234e-6, "0.000001234"},
      {1e-6, "0.000001"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {static_cast<double>(1e-6f), "9.999999974752427e-7"},  // a float32 value judged as a float64
      {1e-7, "1e-7"},
      {123456789.0, "123456789"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e20, "100000000000000000000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-1e-7, "-1e-7"},
      {-1e21, "-1e+21"},
      {-std::nextafter(1e21, 0.0), "-999999999999999900000"},
      {1e100, "1e+100"},
      {1.5e-10, "1.5e-10"},
      {static_cast<double>(1e21f), "1.0000000200408773e+21"},  // float32 1e21 as a float64
  };
  for (const auto& c : cases) EXPECT_EQ(float64Text(c.in), c.want) << c.want;
}

TEST(JsonWriter, NonFiniteFloatsAreRefused) {
  std::string out = "x";
  EXPECT_FALSE(appendFloat32(out, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(appendFloat32(out, std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(appendFloat64(out, -std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "x");

  Writer w;
  w.beginArray().float64(1).float32(-std::numeric_limits<float>::infinity()).float64(std::nan("")).endArray();
  EXPECT_EQ(w.error(), "json: unsupported value: -Inf");  // the first one is reported
  Writer nan;
  nan.float64(std::nan(""));
  EXPECT_EQ(nan.error(), "json: unsupported value: NaN");
  Writer inf;
  inf.float32(std::numeric_limits<float>::infinity());
  EXPECT_EQ(inf.error(), "json: unsupported value: +Inf");
}

TEST(JsonWriter, CompactDocument) {
  Writer w;
  // One member per line, nested containers indented: the shape of the expected document.
  // clang-format off
  w.beginObject()
      .key("dim").int64(-3)
      .key("big").uint64(18446744073709551615ull)
      .key("ok").boolean(true)
      .key("none").null()
      .key("v").beginArray().float32(0.1f).float64(1e21).endArray()
      .key("empty").beginObject().endObject()
      .key("raw").raw(" { \"x\" : [ 1 , \"<\" ] } ")
      .key("s").string("a<b")
      .endObject();
  // clang-format on
  EXPECT_EQ(w.str(), R"({"dim":-3,"big":18446744073709551615,"ok":true,"none":null,"v":[0.1,1e+21],"empty":{},)"
                     R"("raw":{"x":[1,"\u003c"]},"s":"a\u003cb"})");
  EXPECT_TRUE(w.error().empty());
}

TEST(JsonWriter, IndentedDocument) {
  Writer w("  ");
  // One member per line, nested containers indented: the shape of the expected document.
  // clang-format off
  w.beginObject()
      .key("completed").beginObject()
          .key("a.txt").string("h1")
          .key("b.txt").beginArray().int64(1).beginArray().endArray().endArray()
      .endObject()
      .key("none").beginObject().endObject()
      .key("raw").raw(R"({"k":[1,{}],"e":[ ]})")
      .endObject();
  // clang-format on
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"completed\": {\n"
            "    \"a.txt\": \"h1\",\n"
            "    \"b.txt\": [\n"
            "      1,\n"
            "      []\n"
            "    ]\n"
            "  },\n"
            "  \"none\": {},\n"
            "  \"raw\": {\n"
            "    \"k\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"e\": []\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, IndentedEmptyMapStaysOnItsLine) {
  Writer w("  ");
  w.beginObject().key("completed").beginObject().endObject().endObject();
  EXPECT_EQ(w.take(), "{\n  \"completed\": {}\n}");
}

TEST(JsonWriter, TopLevelScalars) {
  Writer s;
  s.string("x\ty");
  EXPECT_EQ(s.str(), R"("x\ty")");
  Writer a;
  a.beginArray().endArray();
  EXPECT_EQ(a.str(), "[]");
}

}  // namespace
