#include "embedding/embed_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "embedding/result_document.h"
#include "tamlo/v1/embed.pb.h"

namespace tamlo::embedding {
namespace {

// The document from the wire bytes, or "refused" where the decoder refuses them.
std::string documentFromWire(const std::string& wire) {
  EmbedReply reply;
  if (!decodeEmbedResponse(wire, reply)) return "refused";
  std::ostringstream out;
  EXPECT_TRUE(writeResultDocument(out, reply, "pro", 5, std::nullopt).ok());
  return out.str();
}

// The document the message classes give for the same bytes, or "refused" where they refuse them.
std::string documentFromMessage(const std::string& wire) {
  tamlo::v1::EmbedResponse response;
  if (!response.ParseFromString(wire)) return "refused";
  std::ostringstream out;
  EXPECT_TRUE(writeResultDocument(out, response, "pro", 5, std::nullopt).ok());
  return out.str();
}

TEST(EmbedWire, RequestBytesAreTheMessageClassesBytes) {
  const std::vector<std::string> none, one{"hi"}, several{"", "caf\xc3\xa9", std::string(300, 'x')};
  struct Case {
    const std::vector<std::string>& texts;
    std::string model;
    int32_t dim;
    std::string requestId, inputType;
  };
  const Case cases[] = {
      {none, "", 0, "", ""},
      {one, "turbo", 0, "1881a2b3c4d5e6f7", ""},
      {several, "ultra", 256, "ff", "query"},
      {one, "pro", -1, "", "document"},  // a negative int32 travels as ten bytes
      {one, "pro", INT32_MIN, "x", ""},
  };
  for (const Case& c : cases) {
    tamlo::v1::EmbedRequest message;
    for (const std::string& t : c.texts) message.add_texts(t);
    message.set_model(c.model);
    message.set_dim(c.dim);
    message.set_request_id(c.requestId);
    message.set_input_type(c.inputType);
    EXPECT_EQ(encodeEmbedRequest({c.texts, c.model, c.dim, c.requestId, c.inputType}), message.SerializeAsString())
        << c.model << " " << c.dim;
  }
}

// Answers the way a server may encode them, hand-built where the message classes would not write them so.
TEST(EmbedWire, DecodesAsTheMessageClassesParse) {
  const std::string floats12 = std::string("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);  // 1, 2
  const std::string cases[] = {
      "",
      // packed values, then the scalars
      std::string("\x0a\x0a\x0a\x08", 4) + floats12 + "\x10\x09\x18\x02pm\x20\x02\x28\x04\x32\x02id",
      // unpacked values (one fixed32 each) and a packed run after them, in one vector
      std::string("\x0a\x14\x0d\x00\x00\x80\x3f\x0a\x08", 9) + floats12 + std::string("\x0d\x00\x00\x40\x40", 5),
      // an empty vector, then two packed runs of one vector
      std::string("\x0a\x00\x0a\x14\x0a\x08", 6) + floats12 + std::string("\x0a\x08", 2) + floats12 +
          std::string("\x0a\x00", 2),
      // unknown fields of every wire type, a known number with another type, a group
      std::string("\x38\x96\x01\x41\x01\x02\x03\x04\x05\x06\x07\x08\x4a\x01z\x55\x01\x02\x03\x04\x5b\x08\x01\x5c"
                  "\x12\x01q\x22\x00\x20\x07",
                  31),
      // negative tokens and dim, ten-byte varints; the last of a repeated scalar wins
      std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x20\x05\x20\x80\x80\x80\x80\xf8\xff\xff\xff\xff\x01",
                  24),
      // refused: a packed run that is not whole floats
      std::string("\x0a\x05\x0a\x03\x00\x00\x00", 7),
      // refused: a length past the end
      std::string("\x0a\x09\x0a\x08", 4) + floats12,
      // refused: a model that is not UTF-8
      std::string("\x1a\x02\xc3\x28", 4),
      // refused: an end tag with no group open; field number 0; a varint of eleven bytes
      std::string("\x0c", 1),
      std::string("\x00\x01", 2),
      std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12),
      // refused: a cut fixed64
      std::string("\x41\x01\x02", 3),
  };
  int refused = 0;
  for (const std::string& wire : cases) {
    const std::string want = documentFromMessage(wire);
    refused += want == "refused";
    EXPECT_EQ(documentFromWire(wire), want) << testing::PrintToString(wire);
  }
  EXPECT_EQ(refused, 7);  // the table holds both kinds
}

// Whatever the message classes write for random answers reads back to the same document.
TEST(EmbedWire, RandomAnswersGiveTheParsedDocument) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> bits;
  for (int round = 0; round < 50; ++round) {
    tamlo::v1::EmbedResponse response;
    const int vectors = static_cast<int>(bits(rng) % 5);
    for (int v = 0; v < vectors; ++v) {
      auto* values = response.add_embeddings()->mutable_values();
      const int n = static_cast<int>(bits(rng) % 40);
      for (int i = 0; i < n; ++i) {
        float f;
        do {
          const uint32_t b = bits(rng);
          std::memcpy(&f, &b, sizeof f);
        } while (!std::isfinite(f));
        values->Add(f);
      }
    }
    response.set_dim(static_cast<int32_t>(bits(rng)));
    response.set_total_tokens(static_cast<int32_t>(bits(rng)));
    response.set_latency_ms(static_cast<int64_t>(bits(rng)) << 20);
    response.set_model("m");
    const std::string wire = response.SerializeAsString();
    EXPECT_EQ(documentFromWire(wire), documentFromMessage(wire));
  }
}

}  // namespace
}  // namespace tamlo::embedding
