// What `embed` was asked to do. Its flags fill this value directly, so each flag is defined once; the
// command then settles the model and the address, and hands the same value to whichever path serves the
// address: HTTP, a gRPC call, or the folder run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/flags.h"

namespace tamlo::embed {

// The values --input-type is meant for; the service judges what is sent.
inline constexpr std::array<std::string_view, 2> kInputTypes = {"query", "document"};

struct EmbedRequest {
  // Where the texts come from: --text, --json, --file, or the folder mode's --dir.
  std::string text;
  std::string json;
  std::string file;
  std::string dir;

  std::string model;    // --model; the effective tier once the command settled it
  std::string target;   // --target
  std::string address;  // the target resolved by the command
  int64_t dim = 0;      // sent as its low 32 bits, as the wire field holds
  std::string inputType;
  bool timing = false;
  bool quiet = false;

  // Folder mode only.
  std::string output;  // empty: "embeddings.jsonl"
  bool resume = false;
  int64_t maxTokens = 0;        // 0 or less: no cap
  std::string shard;            // "I/N" or empty
  std::string jobs = "1";       // files in flight at once (1-64, or auto), checked by the command
  bool retryThrottled = false;  // retry a call the service turned away for now, instead of stopping
};

// Binds every flag of `embed` to its field of `request`, which must outlive `fs`.
void defineEmbedFlags(cli::FlagSet& fs, EmbedRequest& request);

}  // namespace tamlo::embed
