// Embedding vectors as JSON arrays. Vectors are nearly all of what embedding writes (the result document
// and every folder-embed line), so both writers share this one formatting loop.
#pragma once

#include <google/protobuf/repeated_field.h>

#include <cmath>
#include <cstddef>
#include <span>
#include <string>

#include "core/result.h"
#include "embedding/embed_wire.h"
#include "text/json_writer.h"

namespace tamlo::embedding {

// The values of a response's Embedding, without copying them.
inline std::span<const float> vectorValues(const google::protobuf::RepeatedField<float>& values) {
  return {values.data(), static_cast<std::size_t>(values.size())};
}

// Values are a std::span<const float> or a FloatRun (values as received, read in place).

// Success when every value has a JSON form; else the writer's reason ("json: unsupported value: NaN").
// Checked before anything is written, so that a bad vector never leaves half a document behind.
template <typename Values>
Status checkFinite(const Values& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const float v = values[i]; !std::isfinite(v)) {
      json::Writer w;
      w.float32(v);
      return makeError(w.error());
    }
  }
  return Status::success();
}

// Room writeVector needs at its write position for `count` values: each value's text and a comma, the
// brackets, and the writer's own room at the last value.
constexpr std::size_t vectorWriteRoom(std::size_t count) {
  return 2 + count * (json::kMaxFloat32Text + 1) + json::kFloat32WriteRoom;
}

// Writes "[v1,v2,...]" at `out`, which must have vectorWriteRoom(values.size()) characters of room, and
// returns the end: each value the shortest float32 text, written in place, with no append per value.
// The values must be finite (checkFinite).
template <typename Values>
char* writeVector(char* out, const Values& values) {
  *out++ = '[';
  const std::size_t n = values.size();
  if (n > 0) {
    out = json::writeFloat32(out, values[0]);
    for (std::size_t i = 1; i < n; ++i) {
      *out++ = ',';
      out = json::writeFloat32(out, values[i]);
    }
  }
  *out++ = ']';
  return out;
}

// The same, appended to `buf`.
inline void appendVector(std::string& buf, std::span<const float> values) {
  const std::size_t start = buf.size();
  buf.resize(start + vectorWriteRoom(values.size()));
  char* const end = writeVector(buf.data() + start, values);
  buf.resize(static_cast<std::size_t>(end - buf.data()));
}

}  // namespace tamlo::embedding
