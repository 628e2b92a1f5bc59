#include "text/json_writer.h"

#include <charconv>
#include <cmath>

#include "text/json_escape.h"
#include "text/json_reformat.h"
#include "text/shortest_float.h"

namespace tamlo::json {
namespace {

// Plain notation for 1e-6 <= |x| < 1e21 and zero, judged in the value's own precision (float32(1e-6) is
// written 0.000001), else exponent form with as few exponent digits as it takes ("1e-7", "1e+21").
constexpr FloatLayout kJsonFloat{-6, 21, 1};

// Text of a non-finite value as the error message spells it.
template <class F>
const char* nonFiniteName(F v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

bool appendFloat32(std::string& out, float v) {
  if (!std::isfinite(v)) return false;
  appendShortest(out, v, kJsonFloat);
  return true;
}

char* writeFloat32(char* out, float v) {
  static_assert(kFloat32WriteRoom >= kShortestTextRoom);
  return writeShortest(out, v, kJsonFloat);
}

bool appendFloat64(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  appendShortest(out, v, kJsonFloat);
  return true;
}

Writer::Writer(std::string indent) : indent_(std::move(indent)) {}

void Writer::newline() {
  out_.push_back('\n');
  for (std::size_t i = 0; i < nonEmpty_.size(); ++i) out_.append(indent_);
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (nonEmpty_.empty()) return;
  if (nonEmpty_.back()) {
    out_.push_back(',');
  } else {
    nonEmpty_.back() = true;
  }
  if (!indent_.empty()) newline();
}

Writer& Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  nonEmpty_.push_back(false);
  return *this;
}

Writer& Writer::endObject() {
  const bool hadMembers = !nonEmpty_.empty() && nonEmpty_.back();
  if (!nonEmpty_.empty()) nonEmpty_.pop_back();
  if (hadMembers && !indent_.empty()) newline();
  out_.push_back('}');
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  nonEmpty_.push_back(false);
  return *this;
}

Writer& Writer::endArray() {
  const bool hadItems = !nonEmpty_.empty() && nonEmpty_.back();
  if (!nonEmpty_.empty()) nonEmpty_.pop_back();
  if (hadItems && !indent_.empty()) newline();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  beforeValue();
  appendString(out_, k);
  out_.push_back(':');
  if (!indent_.empty()) out_.push_back(' ');
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  beforeValue();
  appendString(out_, s);
  return *this;
}

Writer& Writer::int64(int64_t v) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::uint64(uint64_t v) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::boolean(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

// A non-finite value leaves "null" in its place so the text stays well formed, but the document as a
// whole is refused through error(): the first such value is the one reported.
Writer& Writer::float32(float v) {
  beforeValue();
  if (!appendFloat32(out_, v)) {
    if (error_.empty()) error_ = std::string("json: unsupported value: ") + nonFiniteName(v);
    out_.append("null");
  }
  return *this;
}

Writer& Writer::float64(double v) {
  beforeValue();
  if (!appendFloat64(out_, v)) {
    if (error_.empty()) error_ = std::string("json: unsupported value: ") + nonFiniteName(v);
    out_.append("null");
  }
  return *this;
}

Writer& Writer::raw(std::string_view validJson) {
  beforeValue();
  appendReformatted(out_, validJson, indent_, nonEmpty_.size());
  return *this;
}

}  // namespace tamlo::json
