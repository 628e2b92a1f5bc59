#include "embed/response_room.h"

#include "net/grpc_dial.h"

namespace tamlo::embed {
namespace {

bool roomWithinLimit(std::size_t count, int length) {
  if (count == 0 || length <= 0) return false;
  const std::size_t bytes = count * static_cast<std::size_t>(length) * sizeof(float);
  return bytes / count / sizeof(float) == static_cast<std::size_t>(length) && bytes <= net::kMaxReceiveBytes;
}

// The vectors' values, and the messages and bookkeeping around them; 0 (no buffer of its own) when
// ordinary memory serves better.
std::size_t arenaBytes(std::size_t count, int length) {
  if (!roomWithinLimit(count, length)) return 0;
  const std::size_t bytes = count * (static_cast<std::size_t>(length) * sizeof(float) + 256) + 4096;
  return bytes >= kHugePageWorthwhile ? bytes : 0;
}

google::protobuf::ArenaOptions arenaOptions(const HugePageBuffer& memory) {
  google::protobuf::ArenaOptions options;
  if (memory.data() != nullptr) {
    options.initial_block = memory.data();
    options.initial_block_size = memory.size();
  }
  return options;
}

}  // namespace

int expectedVectorLength(std::string_view model, int dim) {
  if (dim > 0) return dim;
  if (model == "turbo") return 1024;
  if (model == "pro") return 2560;
  if (model == "ultra") return 4096;
  return 0;
}

void makeRoomForVectors(tamlo::v1::EmbedResponse& response, std::size_t count, int length) {
  if (!roomWithinLimit(count, length)) return;
  auto* vectors = response.mutable_embeddings();
  vectors->Reserve(static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) vectors->Add()->mutable_values()->Reserve(length);
  // A cleared repeated message field keeps its elements, and a cleared vector its storage: parsing
  // takes them up again in order instead of allocating new ones.
  vectors->Clear();
}

ResponseWithRoom::ResponseWithRoom(std::size_t count, int length)
    : memory_(arenaBytes(count, length)),
      arena_(arenaOptions(memory_)),
      response_(google::protobuf::Arena::CreateMessage<tamlo::v1::EmbedResponse>(&arena_)) {
  makeRoomForVectors(*response_, count, length);
}

}  // namespace tamlo::embed
