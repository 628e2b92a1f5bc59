#include "embed/response_room.h"

#include <gtest/gtest.h>

#include <string>

#include "net/grpc_dial.h"

namespace tamlo::embed {
namespace {

TEST(ResponseRoom, ExpectedVectorLength) {
  const struct {
    const char* model;
    int dim, want;
  } cases[] = {
      {"turbo", 0, 1024}, {"pro", 0, 2560}, {"ultra", 0, 4096}, {"ultra", 256, 256},
      {"other", 0, 0},    {"other", 8, 8},  {"", -3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(expectedVectorLength(c.model, c.dim), c.want) << c.model << " " << c.dim;
}

std::string wire(int vectors, int length) {
  tamlo::v1::EmbedResponse r;
  for (int i = 0; i < vectors; ++i) {
    auto* values = r.add_embeddings()->mutable_values();
    for (int j = 0; j < length; ++j) values->Add(static_cast<float>(i * 100 + j));
  }
  r.set_dim(length);
  return r.SerializeAsString();
}

// The room made is the storage the parse fills; a response of another shape parses all the same.
TEST(ResponseRoom, ParseFillsTheRoomMade) {
  const struct {
    int roomVectors, roomLength, vectors, length;
    bool filledInRoom;
  } cases[] = {
      {2, 4096, 2, 3, true},
      {2, 4096, 3, 3, true},  // the third vector has none made for it
      {2, 0, 2, 3, false},
      {64, net::kMaxReceiveBytes / 64, 2, 3, false},  // room past the receive limit is not made
  };
  for (const auto& c : cases) {
    tamlo::v1::EmbedResponse response;
    makeRoomForVectors(response, c.roomVectors, c.roomLength);
    const std::string bytes = wire(c.vectors, c.length);
    ASSERT_TRUE(response.ParseFromString(bytes));
    EXPECT_EQ(response.SerializeAsString(), bytes);
    EXPECT_EQ(response.embeddings(0).values().Capacity() >= 4096, c.filledInRoom) << c.roomLength;
    EXPECT_EQ(response.embeddings(c.vectors - 1).values().Capacity() >= 4096,
              c.filledInRoom && c.vectors <= c.roomVectors);
  }
}

}  // namespace
}  // namespace tamlo::embed
