// Sharding lets several processes share one long run (a corpus ingest, a folder embedding): each takes the
// items whose id hashes to its index, so the slices never overlap and need no coordination.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace tamlo::resumable {

struct Shard {
  int64_t index = 0;
  int64_t count = 0;  // 0: no sharding
};

// "I/N" with 0 <= I < N, both signed decimal integers; the empty text means no sharding; "auto" the shard
// of the scheduler's task (folder/scheduler_shard.h).
// Errors: --shard wants I/N, e.g. 0/2, got "1"  /  --shard wants I/N with 0 <= I < N, got "2/2"
Result<Shard> parseShard(std::string_view text);

// With more than one shard, an item belongs to the one whose index is the CRC-32 (IEEE) of its id's
// bytes modulo the count; with 0 or 1 every item belongs.
bool inShard(std::string_view id, const Shard& shard);

}  // namespace tamlo::resumable
