// The JSON reader takes service bodies, --json payloads and progress files. Whatever it accepts must
// survive a trip through the writer: written out and read again it is the same value, and writing that
// value gives the same bytes. The re-formatter and the untyped encoder get every accepted text too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "text/json_reformat.h"
#include "text/json_untyped.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace {

using tamlo::fuzz::check;
using tamlo::json::Kind;
using tamlo::json::Value;
using tamlo::json::Writer;

void write(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); return;
    case Kind::Bool: w.boolean(v.boolean()); return;
    case Kind::Number:
      // A number beyond a double's range has no shortest form; its source text is the only spelling.
      if (v.numberInRange()) {
        w.float64(v.number());
      } else {
        w.raw(v.numberText());
      }
      return;
    case Kind::String: w.string(v.str()); return;
    case Kind::Array:
      w.beginArray();
      for (const Value& item : v.items()) write(w, item);
      w.endArray();
      return;
    case Kind::Object:
      w.beginObject();
      for (const auto& [name, member] : v.members()) {
        w.key(name);
        write(w, member);
      }
      w.endObject();
      return;
  }
}

bool sameNumber(const Value& a, const Value& b) {
  if (a.numberInRange() != b.numberInRange()) return false;
  if (!a.numberInRange()) return a.numberText() == b.numberText();
  return a.number() == b.number() && std::signbit(a.number()) == std::signbit(b.number());
}

bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.boolean() == b.boolean();
    case Kind::Number: return sameNumber(a, b);
    case Kind::String: return a.str() == b.str();
    case Kind::Array:
      if (a.items().size() != b.items().size()) return false;
      for (size_t i = 0; i < a.items().size(); ++i) {
        if (!same(a.items()[i], b.items()[i])) return false;
      }
      return true;
    case Kind::Object:
      if (a.members().size() != b.members().size()) return false;
      for (size_t i = 0; i < a.members().size(); ++i) {
        if (a.members()[i].first != b.members()[i].first || !same(a.members()[i].second, b.members()[i].second)) {
          return false;
        }
      }
      return true;
  }
  return false;
}

std::string written(const Value& v) {
  Writer w;
  write(w, v);
  check(w.error().empty(), "a parsed value is encodable");
  return w.take();
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(tamlo::fuzz::asText(data, size));
  auto parsed = tamlo::json::parse(text);
  if (!parsed) {
    check(!parsed.error().empty(), "a refusal says why");
    return 0;
  }
  check(parsed->raw().size() <= text.size(), "the span lies inside the text");

  const std::string once = written(*parsed);
  auto again = tamlo::json::parse(once);
  check(again.ok(), "written JSON parses");
  check(same(*parsed, *again), "parse, write, parse gives the same value");
  check(written(*again) == once, "writing is stable");

  std::string compact;
  tamlo::json::appendCompact(compact, text);
  auto reformatted = tamlo::json::parse(compact);
  check(reformatted.ok(), "compacted JSON parses");
  check(same(*parsed, *reformatted), "compacting keeps the value");
  std::string indented;
  tamlo::json::appendReformatted(indented, text, "  ", 1);
  auto reindented = tamlo::json::parse(indented);
  check(reindented.ok(), "indented JSON parses");
  check(same(*parsed, *reindented), "indenting keeps the value");

  if (auto untyped = tamlo::json::encodeUntyped(*parsed)) {
    check(tamlo::json::parse(*untyped).ok(), "untyped JSON parses");
  }
  return 0;
}
