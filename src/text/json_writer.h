// JSON as this program writes it. Scripts compare these bytes, so the rules are fixed: compact output,
// strings escaped as appendString does (json_escape.h), floats as the shortest text that reads back as
// the same value (exponent form below 1e-6 and from 1e21 on). Keys are written in the order the caller
// gives them: callers building from a map sort first, records keep their field order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamlo::json {

// Appends the shortest decimal that reads back as the same float32 / float64. NaN and infinities have no
// JSON form: these return false and append nothing.
bool appendFloat32(std::string& out, float v);
bool appendFloat64(std::string& out, double v);

// The most characters a float32's JSON text takes: a sign and the 21 digits of a plain value below 1e21.
inline constexpr std::size_t kMaxFloat32Text = 22;
// Room writeFloat32 needs at its write position, for the fixed-size stores that fill zeros.
inline constexpr std::size_t kFloat32WriteRoom = 64;

// Writes the text appendFloat32 appends for the finite value `v` at `out`, which must have
// kFloat32WriteRoom characters of room, and returns its end (at most kMaxFloat32Text further on).
char* writeFloat32(char* out, float v);

// Streams one JSON document into a growing buffer. Commas are placed automatically. With a non-empty
// indent each element goes on its own line, as an indented encoder would lay it out; empty objects and
// arrays stay "{}" and "[]".
class Writer {
 public:
  explicit Writer(std::string indent = "");

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& int64(int64_t v);
  Writer& uint64(uint64_t v);
  Writer& boolean(bool v);
  Writer& null();
  // Non-finite values make the document unencodable: the writer records the error (see error()).
  Writer& float32(float v);
  Writer& float64(double v);
  // Writes an already valid JSON text as the next value, re-formatted to the writer's layout
  // (json_reformat.h).
  Writer& raw(std::string_view validJson);

  // The finished text, without a trailing line feed.
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // Empty when the document is encodable, else the reason ("json: unsupported value: NaN").
  const std::string& error() const { return error_; }

 private:
  void beforeValue();
  void newline();

  std::string out_;
  std::string indent_;
  std::string error_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> nonEmpty_;
  bool afterKey_ = false;
};

}  // namespace tamlo::json
