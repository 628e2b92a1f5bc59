#include "text/json_untyped.h"

#include <map>
#include <string_view>

#include "text/json_writer.h"

namespace tamlo::json {

namespace {

void writeUntyped(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); return;
    case Kind::Bool: w.boolean(v.boolean()); return;
    case Kind::Number: w.float64(v.number()); return;
    case Kind::String: w.string(v.str()); return;
    case Kind::Array:
      w.beginArray();
      for (const Value& item : v.items()) writeUntyped(w, item);
      w.endArray();
      return;
    case Kind::Object: {
      // A map keeps the last of duplicate names and iterates in byte order (char_traits compares bytes
      // as unsigned).
      std::map<std::string_view, const Value*> members;
      for (const auto& [name, member] : v.members()) members.insert_or_assign(name, &member);
      w.beginObject();
      for (const auto& [name, member] : members) {
        w.key(name);
        writeUntyped(w, *member);
      }
      w.endObject();
      return;
    }
  }
}

}  // namespace

Result<std::string> encodeUntyped(const Value& value) {
  Writer w;
  writeUntyped(w, value);
  if (!w.error().empty()) return makeError(w.error());
  return w.take();
}

}  // namespace tamlo::json
