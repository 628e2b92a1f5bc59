#include "service/service_body.h"

#include <map>

#include "text/json_escape.h"
#include "text/json_reformat.h"
#include "text/json_value.h"

namespace tamlo::service {

std::string withRequestedModel(std::string_view body, std::string_view model) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->isObject() || !parsed->find("model")) return std::string(body);

  // Later duplicates replace earlier ones, as decoding into a map keeps them.
  std::map<std::string, std::string_view> members;
  for (const auto& [key, value] : parsed->members()) members[key] = value.raw();

  std::string out;
  out.reserve(body.size() + model.size());
  out += '{';
  bool first = true;
  for (const auto& [key, raw] : members) {
    if (!first) out += ',';
    first = false;
    json::appendString(out, key);
    out += ':';
    if (key == "model") {
      json::appendString(out, model);
    } else {
      json::appendCompact(out, raw);
    }
  }
  out += '}';
  return out;
}

void writeBody(std::ostream& out, std::string_view body) {
  if (body.empty()) return;
  out << body;
  if (body.back() != '\n') out << '\n';
}

}  // namespace tamlo::service
