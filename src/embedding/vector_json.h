// Embedding vectors as JSON arrays. Vectors are nearly all of what embedding writes (the result document
// and every folder-embed line), so both writers share this one formatting loop.
#pragma once

#include <google/protobuf/repeated_field.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "core/result.h"
#include "text/json_writer.h"

namespace tamlo::embedding {

// The values of a response's Embedding, without copying them.
inline std::span<const float> vectorValues(const google::protobuf::RepeatedField<float>& values) {
  return {values.data(), static_cast<std::size_t>(values.size())};
}

// Success when every value has a JSON form; else the writer's reason ("json: unsupported value: NaN").
// Checked before anything is written, so that a bad vector never leaves half a document behind.
inline Status checkFinite(std::span<const float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) {
      json::Writer w;
      w.float32(v);
      return makeError(w.error());
    }
  }
  return Status::success();
}

// Appends "[v1,v2,...]", each value the shortest float32 text. Each time `buf` reaches `flushAt` bytes
// it is handed to `flush`, which must empty it, so a long vector can stream through a small reused buffer.
// The values must be finite (checkFinite).
template <class Flush>
void appendVector(std::string& buf, std::span<const float> values, std::size_t flushAt, Flush&& flush) {
  buf.push_back('[');
  bool first = true;
  for (float v : values) {
    if (!first) buf.push_back(',');
    first = false;
    json::appendFloat32(buf, v);
    if (buf.size() >= flushAt) flush(buf);
  }
  buf.push_back(']');
}

// The same, the whole array into `buf`.
inline void appendVector(std::string& buf, std::span<const float> values) {
  appendVector(buf, values, std::numeric_limits<std::size_t>::max(), [](std::string&) {});
}

}  // namespace tamlo::embedding
