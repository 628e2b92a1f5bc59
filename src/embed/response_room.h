// Room for a response's vectors, made before the response arrives. Its bytes come in pieces of a few
// kilobytes, and a vector parsed piece by piece grows by copying, once or twice per vector; with the room
// made up front each vector is filled in storage allocated once.
#pragma once

#include <google/protobuf/arena.h>

#include <cstddef>
#include <string_view>

#include "core/huge_page_buffer.h"
#include "tamlo/v1/embed.pb.h"

namespace tamlo::embed {

// The number of values each vector should have: `dim` when it is set, else the native length of the
// tier `model` names (turbo 1024, pro 2560, ultra 4096); 0 when neither tells.
int expectedVectorLength(std::string_view model, int dim);

// Makes `response` hold room for `count` vectors of `length` values that the next parse into it fills.
// Only a hint: a response of any other shape parses all the same. Does nothing when the room would pass
// the channel's receive limit.
void makeRoomForVectors(tamlo::v1::EmbedResponse& response, std::size_t count, int length);

// A response to receive into, with room made for `count` vectors of `length` values in memory of its
// own: an arena whose first block is a huge-page buffer of the expected size, so that the megabytes of a
// large batch cost a fault or two instead of one per 4 KiB. Without an expected length it is a plain
// response.
class ResponseWithRoom {
 public:
  ResponseWithRoom(std::size_t count, int length);
  ResponseWithRoom(const ResponseWithRoom&) = delete;
  ResponseWithRoom& operator=(const ResponseWithRoom&) = delete;

  tamlo::v1::EmbedResponse& response() { return *response_; }

 private:
  HugePageBuffer memory_;
  google::protobuf::Arena arena_;
  tamlo::v1::EmbedResponse* response_;
};

}  // namespace tamlo::embed
